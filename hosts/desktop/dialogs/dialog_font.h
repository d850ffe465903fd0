#pragma once
// The fonts of the window and the dialogs: "宋体" where it is installed, else
// a CJK family that is (the project installs Noto CJK), so that the Chinese
// texts never fall back to empty boxes on a fresh machine.

#include <QFont>
#include <QString>

class QWidget;

namespace veltra::desktop {

// The first of the preferred family and the CJK families that the font
// database has; the preferred one itself when none is (Qt then falls back as
// it can).
QString ChooseCjkFamily(const QString& preferred);

// The family chosen for preferred, at the point size.
QFont CjkFont(const QString& preferred, int point_size);

// The dialogs' font: "宋体" at 9 points, or the CJK family chosen for it.
void ApplyDialogFont(QWidget& dialog);

}  // namespace veltra::desktop
