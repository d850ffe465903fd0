// veltra-station-screenshots: the desktop station run from an installation
// as usual, saving pictures of its window for the documentation: before the
// master answers, once files have come and gone, and the password dialog and
// About box, each name ending in the optional SUFFIX (a scale's "-1.5x").
// scripts/screenshots.sh lays out the installation and the master.

#include <signal.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTimer>
#include <iostream>

#include "credentials/scripted_credential_dialogs.h"
#include "hosts/desktop/about_dialog.h"
#include "hosts/desktop/desktop_host.h"
#include "hosts/desktop/dialog_actions.h"
#include "hosts/desktop/dialogs/message_boxes.h"
#include "hosts/desktop/password_dialog.h"
#include "platform/clock.h"
#include "station/station_app.h"

namespace {

using veltra::desktop::MainWindow;

bool Save(QWidget& widget, const QString& path) {
  const bool saved = widget.grab().save(path);
  std::cerr << (saved ? "saved " : "cannot save ") << path.toStdString() << std::endl;
  return saved;
}

bool Connected(MainWindow& window) {
  return window.findChild<QComboBox*>(QStringLiteral("receivedFiles"))->count() > 0 &&
         window.findChild<QComboBox*>(QStringLiteral("sentFiles"))->count() > 0 &&
         window.findChild<QLineEdit*>(QStringLiteral("linkStatus"))->text() == QStringLiteral(" 正常");
}

void SaveDialogs(MainWindow& window, const QString& out, const QString& suffix) {
  veltra::desktop::PasswordDialog password(&window);
  password.show();
  auto* edit = password.findChild<QLineEdit*>(QStringLiteral("passwordEdit"));
  edit->insert(QStringLiteral("station"));
  Save(password, out + QStringLiteral("/password-dialog") + suffix + QStringLiteral(".png"));
  password.hide();
  veltra::desktop::AboutDialog about(&window);
  about.show();
  Save(about, out + QStringLiteral("/about-box") + suffix + QStringLiteral(".png"));
  about.hide();
}

}  // namespace

int main(int argc, char** argv) {
  veltra::BlockCloseSignals();
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments();
  if (args.size() != 3 && args.size() != 4) {
    std::cerr << "usage: veltra-station-screenshots PASSWORD_FILE OUTPUT_DIR [SUFFIX]\n";
    return 2;
  }
  const QString out = args[2];
  const QString suffix = args.size() == 4 ? args[3] : QString();
  QDir().mkpath(out);
  veltra::HostOptions options;
  options.password_file = args[1].toStdString();
  options.no_set_clock = true;
  veltra::desktop::DesktopHost host(options);
  veltra::SystemClock clock;
  veltra::ScriptedCredentialDialogs credentials(veltra::CredentialChoice{}, host);
  veltra::KeyStoreSettings stores;
  stores.pkcs11_module.clear();
  stores.personal_store.clear();
  veltra::StationApp station(host.AsStationHost(), clock, credentials, stores);
  MainWindow& window = host.window();

  // Before the master is up: the script starts it once this picture exists.
  QTimer::singleShot(2500, [&] {
    Save(window, out + QStringLiteral("/main-window-offline") + suffix + QStringLiteral(".png"));
    QFile marker(out + QStringLiteral("/.offline-saved"));
    static_cast<void>(marker.open(QIODevice::WriteOnly));
  });
  int connected_ticks = 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!Connected(window)) return;
    // A few seconds more, so that the light has turned and the texts settled.
    if (++connected_ticks < 3) return;
    watch.stop();
    Save(window, out + QStringLiteral("/main-window-connected") + suffix + QStringLiteral(".png"));
    SaveDialogs(window, out, suffix);
    raise(SIGTERM);  // the orderly shutdown, as from outside
  });
  watch.start(1000);
  QTimer::singleShot(90000, [] {
    std::cerr << "the exchange did not finish in time" << std::endl;
    std::_Exit(1);
  });
  veltra::desktop::QtMessageBoxes boxes;
  return station.Run(
      [&](veltra::Station& running) {
        window.SetDialogActions(veltra::desktop::MakeDialogActions(running, clock, boxes, &window));
      },
      {});
}
