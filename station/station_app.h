#pragma once
// The application: makes the station object and runs it on the host's loop
// until the loop ends.

#include <functional>

#include "platform/clock.h"
#include "credentials/certificate_choice.h"
#include "credentials/key_store.h"
#include "station/station.h"

namespace veltra {

class StationApp {
 public:
  StationApp(StationHost host, Clock& clock, CredentialDialogs& dialogs, KeyStoreSettings stores)
      : host_(host), clock_(clock), dialogs_(dialogs), stores_(std::move(stores)) {}
  // Runs the whole life of the station; returns the status the process ends
  // with once the loop has ended.
  [[nodiscard]] int Run() { return Run({}, {}); }
  // The same, with the host's own work beside the station: before_loop once
  // the station exists, after_loop once the loop has ended, while the
  // station still exists.
  [[nodiscard]] int Run(const std::function<void(Station&)>& before_loop, const std::function<void()>& after_loop);

 private:
  StationHost host_;
  Clock& clock_;
  CredentialDialogs& dialogs_;
  KeyStoreSettings stores_;
};

}  // namespace veltra
