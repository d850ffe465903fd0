#pragma once
// The application: makes the station object and runs its window until it closes.

#include "platform/clock.h"
#include "platform/window_host.h"
#include "credentials/certificate_choice.h"
#include "credentials/key_store.h"

namespace veltra {

class CStationApp {
 public:
  CStationApp(WindowHost& host, Clock& clock, CredentialDialogs& dialogs, KeyStoreSettings stores)
      : host_(host), clock_(clock), dialogs_(dialogs), stores_(std::move(stores)) {}
  // Runs the whole life of the station; returns false, as the program ends
  // when the window has closed.
  bool InitInstance();
  int ExitStatus() const { return exit_status_; }

 private:
  WindowHost& host_;
  Clock& clock_;
  CredentialDialogs& dialogs_;
  KeyStoreSettings stores_;
  int exit_status_ = 0;
};

}  // namespace veltra
