#pragma once
// The application: makes the station object and runs it on the host's loop
// until the loop ends.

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
  [[nodiscard]] int Run();

 private:
  StationHost host_;
  Clock& clock_;
  CredentialDialogs& dialogs_;
  KeyStoreSettings stores_;
};

}  // namespace veltra
