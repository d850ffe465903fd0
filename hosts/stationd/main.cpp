// veltra-stationd: the station as a service, without a window.

#include <iostream>
#include <string>
#include <vector>

#include "config/station_settings.h"
#include "platform/version.h"
#include "hosts/stationd/headless_host.h"
#include "hosts/stationd/stationd_options.h"
#include "platform/clock.h"
#include "credentials/key_store.h"
#include "credentials/scripted_credential_dialogs.h"
#include "station/station_app.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const veltra::ParsedOptions parsed = veltra::ParseStationdOptions(args);
  if (!parsed.options) {
    std::cerr << "veltra-stationd: " << parsed.error << "\n\n" << veltra::StationdUsage();
    return 2;
  }
  if (parsed.options->show_help) {
    std::cout << veltra::StationdUsage();
    return 0;
  }
  if (parsed.options->show_version) {
    std::cout << "veltra-stationd " << veltra::kVersionText << "\n";
    return 0;
  }
  const veltra::StationdOptions& options = *parsed.options;
  veltra::HeadlessHost host(options);
  veltra::SystemClock clock;
  veltra::ScriptedCredentialDialogs dialogs(veltra::CredentialChoice{options.certificate, options.pin_file}, host);
  veltra::KeyStoreSettings stores;
  if (options.pkcs11_module) stores.pkcs11_module = *options.pkcs11_module;
  if (options.personal_store) stores.personal_store = *options.personal_store;
  veltra::StationApp app(host.AsStationHost(), clock, dialogs, stores);
  return app.Run();
}
