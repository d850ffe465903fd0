#pragma once
// The command line of veltra-station: the options of veltra-stationd that
// still apply to a window. The password comes from its dialog unless
// --password-file names it.

#include <optional>
#include <string>
#include <vector>

namespace veltra::desktop {

struct DesktopOptions {
  std::optional<std::string> password_file;
  // --cert: "soft" or a certificate's common name; without it (and without
  // --pin-file) the certificate and PIN dialogs ask.
  std::optional<std::string> certificate;
  std::optional<std::string> pin_file;        // --pin-file
  std::optional<std::string> pkcs11_module;   // --pkcs11-module: none = the default module
  std::optional<std::string> personal_store;  // --cert-store: none = the default folder
  bool no_set_clock = false;
  bool show_version = false;
  bool show_help = false;
};

struct ParsedDesktopOptions {
  std::optional<DesktopOptions> options;  // nothing when the line is wrong
  std::string error;
};

// Qt's own options (-platform and the like) are taken out by QApplication
// before these are parsed.
ParsedDesktopOptions ParseDesktopOptions(const std::vector<std::string>& args);
std::string DesktopUsage();

}  // namespace veltra::desktop
