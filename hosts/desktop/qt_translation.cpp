#include "hosts/desktop/qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace veltra::desktop {

bool InstallQtTranslation(QCoreApplication& app) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  auto* translator = new QTranslator(&app);
  // Qt has no English translation: an English or C locale gets Chinese.
  const bool found = translator->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"), folder) ||
                     translator->load(QStringLiteral("qtbase_zh_CN"), folder);
  if (!found) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

}  // namespace veltra::desktop
