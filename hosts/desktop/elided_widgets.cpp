/*
 * Two widgets that cut a long text in its middle, so that its start and end stay readable.
 * ElidedField keeps the whole text in full_ and puts a shortened one into the line edit, so text()
 * may return the short form. ElidedComboBox leaves its items whole and shortens during painting.
 */
#include "hosts/desktop/elided_widgets.h"

#include <QAbstractItemView>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QStylePainter>

namespace veltra::desktop {
namespace {

// Room QLineEdit keeps on either side of its text.
constexpr int kTextMargins = 6;

}  // namespace

ElidedField::ElidedField(QWidget* parent) : QLineEdit(parent) {
  setReadOnly(true);
  setFocusPolicy(Qt::NoFocus);
}

void ElidedField::SetFullText(const QString& text) {
  if (text == full_) return;
  full_ = text;
  ShowElided();
}

void ElidedField::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  // Works from full_ again, so a wider field regains the characters a narrow one dropped.
  ShowElided();
}

void ElidedField::ShowElided() {
  QStyleOptionFrame option;
  initStyleOption(&option);
  const int room = style()->subElementRect(QStyle::SE_LineEditContents, &option, this).width() - kTextMargins;
  // A very narrow field can give no room or less than none, so at least 1 pixel is asked for.
  const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(room, 1));
  setToolTip(shown == full_ ? QString() : full_);
  if (text() != shown) setText(shown);
}

ElidedComboBox::ElidedComboBox(QWidget* parent) : QComboBox(parent) {
  view()->setTextElideMode(Qt::ElideMiddle);
  connect(this, &QComboBox::currentTextChanged, this, [this](const QString& name) { setToolTip(name); });
}

void ElidedComboBox::InsertName(int at, const QString& name) {
  insertItem(at, name);
  setItemData(at, name, Qt::ToolTipRole);
}

void ElidedComboBox::paintEvent(QPaintEvent* /*event*/) {
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideMiddle, field.width());
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}  // namespace veltra::desktop
