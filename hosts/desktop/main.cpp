// veltra-station: the station with its window.

#include <QApplication>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "credentials/key_store.h"
#include "credentials/scripted_credential_dialogs.h"
#include "hosts/desktop/desktop_host.h"
#include "hosts/desktop/dialog_actions.h"
#include "hosts/desktop/dialogs/credential_dialogs.h"
#include "hosts/desktop/dialogs/message_boxes.h"
#include "hosts/desktop/desktop_options.h"
#include "platform/clock.h"
#include "platform/version.h"
#include "station/station_app.h"

int main(int argc, char** argv) {
  veltra::desktop::DesktopHost::BlockCloseSignals();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("veltra-station"));
  std::vector<std::string> args;
  // Read after QApplication has taken out the options it handles itself, such as -style, so the
  // station's parser does not reject them as its own; mid(1) drops the program name.
  for (const QString& arg : QApplication::arguments().mid(1)) args.push_back(arg.toStdString());
  const veltra::desktop::ParsedDesktopOptions parsed = veltra::desktop::ParseDesktopOptions(args);
  if (!parsed.options) {
    std::cerr << "veltra-station: " << parsed.error << "\n\n" << veltra::desktop::DesktopUsage();
    return 2;
  }
  if (parsed.options->show_help) {
    std::cout << veltra::desktop::DesktopUsage();
    return 0;
  }
  if (parsed.options->show_version) {
    std::cout << "veltra-station " << veltra::kVersionText << "\n";
    return 0;
  }
  const veltra::desktop::DesktopOptions& options = *parsed.options;
  // Declared before the clock, the boxes, the dialogs and the station, and so destroyed after
  // them: the dialogs get the address of its window and the station gets the host.
  veltra::desktop::DesktopHost host(options);
  veltra::SystemClock clock;
  // A certificate or PIN file on the command line answers the credential
  // questions once; otherwise the window's dialogs ask.
  veltra::desktop::QtMessageBoxes boxes;
  std::unique_ptr<veltra::CredentialDialogs> dialogs;
  // Either option alone selects the scripted answers. With a PIN file but no certificate, the
  // choice falls back to kSoftwareEncryptionChoice.
  if (options.certificate || options.pin_file) {
    dialogs = std::make_unique<veltra::ScriptedCredentialDialogs>(
        veltra::CredentialChoice{options.certificate.value_or(veltra::kSoftwareEncryptionChoice), options.pin_file},
        host);
  } else {
    dialogs = std::make_unique<veltra::desktop::QtCredentialDialogs>(boxes, &host.window());
  }
  veltra::KeyStoreSettings stores;
  if (options.pkcs11_module) stores.pkcs11_module = *options.pkcs11_module;
  if (options.personal_store) stores.personal_store = *options.personal_store;
  veltra::StationApp station(host.AsStationHost(), clock, *dialogs, stores);
  return station.Run(
      [&](veltra::Station& running) {
        // The actions need a station, so they are set from this callback; until then they are
        // empty and their buttons disabled. The captured references hold because these locals of
        // main outlive Run.
        host.window().SetDialogActions(veltra::desktop::MakeDialogActions(running, clock, boxes, &host.window()));
      },
      {});
}
