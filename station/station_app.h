#pragma once
// The application: makes the station object and runs its window until it closes.

#include "platform/clock.h"
#include "platform/window_host.h"
#include "credentials/certificate_choice.h"
#include "credentials/key_store.h"

namespace veltra {

class StationApp {
 public:
  StationApp(WindowHost& host, Clock& clock, CredentialDialogs& dialogs, KeyStoreSettings stores)
      : host_(host), clock_(clock), dialogs_(dialogs), stores_(std::move(stores)) {}
  // Runs the whole life of the station; returns the status the process ends
  // with once the window has closed.
  [[nodiscard]] int Run();

 private:
  WindowHost& host_;
  Clock& clock_;
  CredentialDialogs& dialogs_;
  KeyStoreSettings stores_;
};

}  // namespace veltra
