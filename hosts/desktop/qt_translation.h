#pragma once
// Qt's own texts (the edit fields' context menu, the folder picker's labels
// and buttons) in the language of the system's locale, or in Chinese, the
// language of every text of the station's own, where Qt has no translation
// for the locale (an English or a C locale included).

class QCoreApplication;

namespace veltra::desktop {

// Installs the translation of Qt's texts into the application, which owns
// it; false when not even the Chinese one is installed (qt6-translations-l10n).
bool InstallQtTranslation(QCoreApplication& app);

}  // namespace veltra::desktop
