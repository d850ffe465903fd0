// veltra-station: the station with its window.

#include <QApplication>
#include <memory>
#include <string>
#include <vector>

#include "credentials/scripted_credential_dialogs.h"
#include "hosts/common/host_start.h"
#include "hosts/desktop/desktop_host.h"
#include "hosts/desktop/desktop_usage.h"
#include "hosts/desktop/dialog_actions.h"
#include "hosts/desktop/dialogs/credential_dialogs.h"
#include "hosts/desktop/dialogs/message_boxes.h"
#include "platform/clock.h"
#include "station/station_app.h"

int main(int argc, char** argv) {
  veltra::BlockCloseSignals();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("veltra-station"));
  std::vector<std::string> args;
  for (const QString& arg : QApplication::arguments().mid(1)) args.push_back(arg.toStdString());
  const veltra::ParsedHostOptions parsed = veltra::ParseHostOptions(args, veltra::Host::Window);
  if (const std::optional<int> answered =
          veltra::AnswerCommandLine(parsed, "veltra-station", veltra::desktop::DesktopUsage())) {
    return *answered;
  }
  const veltra::HostOptions& options = *parsed.options;
  veltra::desktop::DesktopHost host(options);
  veltra::SystemClock clock;
  // A certificate or PIN file on the command line answers the credential
  // questions once; otherwise the window's dialogs ask.
  veltra::desktop::QtMessageBoxes boxes;
  std::unique_ptr<veltra::CredentialDialogs> dialogs;
  if (options.certificate || options.pin_file) {
    dialogs = std::make_unique<veltra::ScriptedCredentialDialogs>(
        veltra::CredentialChoice{options.certificate.value_or(veltra::kSoftwareEncryptionChoice), options.pin_file},
        host);
  } else {
    dialogs = std::make_unique<veltra::desktop::QtCredentialDialogs>(boxes, &host.window());
  }
  veltra::StationApp station(host.AsStationHost(), clock, *dialogs, veltra::KeyStoresOf(options));
  return station.Run(
      [&](veltra::Station& running) {
        host.window().SetDialogActions(veltra::desktop::MakeDialogActions(running, clock, boxes, &host.window()));
      },
      {});
}
