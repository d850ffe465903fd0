// veltra-station: the station with its window.

#include <QApplication>
#include <memory>
#include <string>
#include <vector>

#include "credentials/scripted_credential_dialogs.h"
#include "hosts/common/host_start.h"
#include "hosts/desktop/desktop_host.h"
#include "hosts/desktop/desktop_installation.h"
#include "hosts/desktop/desktop_usage.h"
#include "hosts/desktop/dialog_actions.h"
#include "hosts/desktop/dialogs/credential_dialogs.h"
#include "hosts/desktop/qt_translation.h"
#include "platform/clock.h"
#include "station/station_app.h"

namespace {

// Starts at argv + 1 to drop the program's name: veltra-station --help gives {"--help"}. The
// braces choose the vector's range constructor, since a char** does not convert to std::string.
std::vector<std::string> Arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

// The same list from Qt's copy of the command line: mid(1) drops the program's name, and
// toStdString gives UTF-8.
std::vector<std::string> Arguments(const QStringList& arguments) {
  std::vector<std::string> args;
  for (const QString& arg : arguments.mid(1)) args.push_back(arg.toStdString());
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before QApplication exists, and so before Qt has started any thread of its own.
  veltra::BlockCloseSignals();
  // --help and --version need no display: answered before Qt looks for one.
  // A line that holds Qt's own options (-platform NAME) is read once Qt has
  // taken them out.
  if (const veltra::ParsedHostOptions early = veltra::ParseHostOptions(Arguments(argc, argv), veltra::Host::Window);
      early.options && (early.options->show_help || early.options->show_version)) {
    return *veltra::AnswerCommandLine(early, "veltra-station", veltra::desktop::DesktopUsage());
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("veltra-station"));
  QApplication::setDesktopFileName(QStringLiteral("org.veltra_station.station"));
  const veltra::ParsedHostOptions parsed =
      veltra::ParseHostOptions(Arguments(QApplication::arguments()), veltra::Host::Window);
  // An engaged result ends the program with that exit code. The code below dereferences
  // parsed.options unchecked, so a line that gave no options has to be answered here.
  if (const std::optional<int> answered =
          veltra::AnswerCommandLine(parsed, "veltra-station", veltra::desktop::DesktopUsage())) {
    return *answered;
  }
  static_cast<void>(veltra::desktop::InstallQtTranslation(app));
  const veltra::desktop::DesktopInstallation installation =
      veltra::desktop::EnterInstallation(veltra::desktop::UserInstallationRoot());
  // The host and its window do not exist yet, so the error gets message boxes of its own and no
  // parent window.
  if (!installation.ok) {
    veltra::desktop::QtMessageBoxes boxes;
    boxes.Show(nullptr, installation.error, veltra::desktop::kDefaultCaption, veltra::BoxStyle::Error);
    return 1;
  }
  const veltra::HostOptions& options = *parsed.options;
  // The station holds on to the host, the clock and the dialogs, so they are declared before it
  // and destroyed after it.
  veltra::desktop::DesktopHost host(options);
  veltra::SystemClock clock;
  // A certificate or PIN file on the command line answers the credential
  // questions once; otherwise the window's dialogs ask.
  std::unique_ptr<veltra::CredentialDialogs> dialogs;
  if (options.certificate || options.pin_file) {
    // With a PIN file alone, the certificate falls back to kSoftwareEncryptionChoice.
    dialogs = std::make_unique<veltra::ScriptedCredentialDialogs>(
        veltra::CredentialChoice{options.certificate.value_or(veltra::kSoftwareEncryptionChoice), options.pin_file},
        host);
  } else {
    dialogs = std::make_unique<veltra::desktop::QtCredentialDialogs>(host.boxes(), &host.window());
  }
  veltra::StationApp station(host.AsStationHost(), clock, *dialogs, veltra::KeyStoresOf(options));
  return station.Run(
      [&](veltra::Station& running) {
        host.window().SetDialogActions(veltra::desktop::MakeDialogActions(running, clock, host.boxes(), &host.window()));
        // The setting is read at each call, so a change made while the station runs counts at the
        // next close.
        host.SetCloseToTray([&running] { return running.settings().close_to_tray; });
        if (installation.trust_folder) running.SetTrustFolder(*installation.trust_folder);
      },
      {});
}
