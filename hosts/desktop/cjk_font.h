#pragma once
// The window's font: "宋体" where it is installed, otherwise a CJK family that
// is (the project installs Noto CJK), so that Chinese texts never show as
// boxes on a fresh machine.

#include <QFont>
#include <QString>

namespace veltra::desktop {

// The first of the preferred families that the font database has; the
// preferred one itself when none is (Qt then falls back as it can).
QString ChooseCjkFamily(const QString& preferred);

// The family chosen for preferred, at the point size.
QFont CjkFont(const QString& preferred, int point_size);

}  // namespace veltra::desktop
