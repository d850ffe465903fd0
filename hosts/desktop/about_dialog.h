#pragma once
// The About box: the program's icon, its full name, the version line, the
// maker's line and 确定.

#include <QDialog>

namespace veltra::desktop {

inline constexpr const char* kProductFullName = "Mordane公司Veltra程序";
inline constexpr const char* kAboutVersionLine = "Version 4.0 2006.11.07";
inline constexpr const char* kAboutMakerLine = "Mordane公司 版权所有";
inline constexpr const char* kAboutMenuText = "关于 VELT(&A)...";

class AboutDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDialog(QWidget* parent = nullptr);
};

}  // namespace veltra::desktop
