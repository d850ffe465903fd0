// veltra-stationd: the station as a service, without a window.

#include <iostream>
#include <string>
#include <vector>

#include "config/conf_str.h"
#include "hosts/stationd/headless_host.h"
#include "hosts/stationd/stationd_options.h"
#include "platform/clock.h"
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
    std::cout << "veltra-stationd " << veltra::ClientVersion << "\n";
    return 0;
  }
  veltra::HeadlessHost host(*parsed.options);
  veltra::SystemClock clock;
  veltra::CStationApp app(host, clock);
  app.InitInstance();
  return app.ExitStatus();
}
