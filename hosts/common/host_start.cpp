/*
 * Holds the start-up steps that do not depend on which host runs. A host first lets
 * AnswerCommandLine decide whether the program goes on, and blocks the close signals before it
 * starts threads. The parsed options are then turned into key store settings, a password answer
 * and the system services. HostSystem applies the clock option in both clock calls, so that
 * callers need not know about it.
 */
#include "hosts/common/host_start.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/kernel_clock.h"
#include "platform/secret_file.h"
#include "platform/version.h"

namespace veltra {

// The parse error has to come first, since the options may be read only when they exist. Help wins
// over the version when both are given.
std::optional<int> AnswerCommandLine(const ParsedHostOptions& parsed, std::string_view program,
                                     const std::string& usage) {
  if (!parsed.options) {
    std::cerr << program << ": " << parsed.error << "\n\n" << usage;
    return kExitUsage;
  }
  if (parsed.options->show_help) {
    std::cout << usage;
    return 0;
  }
  if (parsed.options->show_version) {
    std::cout << program << " " << kVersionText << "\n";
    return 0;
  }
  return std::nullopt;
}

sigset_t CloseSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void BlockCloseSignals() {
  const sigset_t close_signals = CloseSignals();
  pthread_sigmask(SIG_BLOCK, &close_signals, nullptr);
}

KeyStoreSettings KeyStoresOf(const HostOptions& options) {
  KeyStoreSettings stores;
  // Only a given option replaces a field, so the defaults of KeyStoreSettings survive otherwise.
  if (options.pkcs11_module) stores.pkcs11_module = *options.pkcs11_module;
  if (options.personal_store) stores.personal_store = *options.personal_store;
  return stores;
}

std::optional<PasswordAnswer> PasswordFromFile(const HostOptions& options, StationDialogs& dialogs) {
  if (!options.password_file) return std::nullopt;
  SecretFileRead read = ReadSecretFile(*options.password_file);
  // An unreadable file gives Cancel, not nullopt: nullopt would make the host ask for the password
  // as if the option had not been given.
  if (!read.ok) {
    static_cast<void>(dialogs.ShowMessage(SecretFileRefusal("密码文件", *options.password_file), "错误", BoxStyle::Error));
    return PasswordAnswer{PasswordEnd::Cancel, {}};
  }
  return PasswordAnswer{PasswordEnd::Ok, std::move(read.text)};
}

// With the option set the clock counts as kept, and the kernel is not asked.
bool HostSystem::IsClockKept() { return no_set_clock_ || IsKernelClockSynchronised(); }

ClockSetResult HostSystem::SetSystemClock(int64_t utc_seconds) {
  // With the option set the call reports Set although the clock was left alone, so the caller sees
  // no failure.
  return no_set_clock_ ? ClockSetResult::Set : SetKernelClock(utc_seconds);
}

void HostSystem::EndProcess(int status) {
  // _Exit runs no destructors or exit handlers, so buffered output is flushed here first.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace veltra
