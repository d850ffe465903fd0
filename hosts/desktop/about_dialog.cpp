/*
 * Builds a dialog of fixed size from labels and one button. Positions are given in dialog units
 * derived from the dialog's font, so the layout scales with that font. The widgets are children of
 * the dialog and are deleted with it.
 */
#include "hosts/desktop/about_dialog.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "hosts/desktop/dialogs/dialog_font.h"
#include "hosts/desktop/dialogs/dialog_units.h"

namespace veltra::desktop {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("aboutDialog"));
  setWindowTitle(QStringLiteral("关于 ") + QString::fromUtf8(kProductFullName));
  setFont(CjkFont(QStringLiteral("楷体_GB2312"), 12));
  // Must follow setFont: the units are measured from the font that is set at this point.
  const DialogUnits du(font());
  setFixedSize(du.Size(243, 65));

  auto* icon = new QLabel(this);
  icon->setPixmap(QIcon(QStringLiteral(":/pictures/program.svg")).pixmap(32, 32));
  // The position is in dialog units, but the size stays 32 pixels to match the pixmap.
  icon->setGeometry(QRect(du.Point(7, 7), QSize(32, 32)));

  // Each text is a little taller than its box so that no glyph is clipped.
  auto* name = new QLabel(QString::fromUtf8(kProductFullName), this);
  name->setObjectName(QStringLiteral("aboutName"));
  name->setGeometry(du.Rect(37, 13, 107, 11).adjusted(0, -2, 0, 2));
  auto* version = new QLabel(QString::fromUtf8(kAboutVersionLine), this);
  version->setObjectName(QStringLiteral("aboutVersion"));
  version->setGeometry(du.Rect(74, 28, 89, 8).adjusted(0, -2, 0, 3));
  auto* maker = new QLabel(QString::fromUtf8(kAboutMakerLine), this);
  maker->setObjectName(QStringLiteral("aboutMaker"));
  maker->setGeometry(du.Rect(94, 44, 136, 8).adjusted(0, -2, 0, 3));

  auto* ok = new QPushButton(QStringLiteral("确定"), this);
  ok->setObjectName(QStringLiteral("okButton"));
  // Makes Enter press this button.
  ok->setDefault(true);
  ok->setGeometry(du.Rect(186, 7, 50, 14));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace veltra::desktop
