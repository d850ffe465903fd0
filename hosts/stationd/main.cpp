// veltra-stationd: the station as a service, without a window.

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "config/station_settings.h"
#include "credentials/key_store.h"
#include "credentials/scripted_credential_dialogs.h"
#include "hosts/stationd/config_check.h"
#include "hosts/stationd/control_commands.h"
#include "hosts/stationd/control_socket.h"
#include "hosts/stationd/headless_host.h"
#include "hosts/stationd/init_command.h"
#include "hosts/stationd/install_root.h"
#include "hosts/stationd/instance_layout.h"
#include "hosts/stationd/journal_stream.h"
#include "hosts/stationd/service_notify.h"
#include "hosts/common/host_options.h"
#include "hosts/common/host_start.h"
#include "hosts/stationd/stationd_usage.h"
#include "platform/clock.h"
#include "station/station_app.h"

namespace {

using namespace std::chrono_literals;

// Kept apart from the 1 of a command that was refused or failed, so a script calling ctl can tell
// the two.
constexpr int kExitUnreachable = 2;

int UsageError(const std::string& error) {
  std::cerr << "veltra-stationd: " << error << "\n\n" << veltra::StationdUsage();
  return veltra::kExitUsage;
}

// Needs options.init_words to be set, which main checks before the call; the dereference below
// does not test it. Wrong words end as a usage error, a failed owner lookup or layout as a failed
// start.
int RunInit(const veltra::HostOptions& options) {
  if (!options.root) return UsageError("init needs --root DIR");
  const veltra::ParsedInit parsed = veltra::ParseInitWords(*options.init_words);
  if (!parsed.request) return UsageError(parsed.error);
  const veltra::OwnerLookup owner = veltra::InstanceOwnerFor(*parsed.request);
  const std::string root = veltra::ResolveInstallPaths(options).root;
  // A failed owner lookup is turned into a failed LayoutResult, so both failures share the branch
  // below and LayOutInstance is not called without an owner.
  const veltra::LayoutResult laid =
      owner.ok ? veltra::LayOutInstance(root, *parsed.request, owner.owner) : veltra::LayoutResult{false, owner.error};
  if (!laid.ok) {
    std::cerr << "veltra-stationd init: " << laid.error << std::endl;
    return veltra::kExitStartupFailed;
  }
  std::cout << veltra::NextSteps(root, *parsed.request, owner.owner.name) << std::flush;
  return 0;
}

int RunControlClient(const veltra::HostOptions& options) {
  const veltra::InstallPaths paths = veltra::ResolveInstallPaths(options);
  std::vector<std::string> words = *options.control_command;
  // The marker goes in front of the command: with --json, the words {"status"} are sent as
  // {kJsonRequestWord, "status"}.
  if (options.json) words.insert(words.begin(), std::string(veltra::kJsonRequestWord));
  bool reached = false;
  const veltra::ControlAnswer answer = veltra::SendControlRequest(paths.control_socket, words, reached);
  (answer.ok ? std::cout : std::cerr) << answer.text << std::flush;
  // Tested before answer.ok, or an unreachable station could end as 1, like a refused command. The
  // answer's text is already printed by then in either case.
  if (!reached) return kExitUnreachable;
  return answer.ok ? 0 : 1;
}

// Ends as the station would end on the same installation. In the journal
// the errors and warnings carry their priorities.
int RunCheck(const veltra::HostOptions& options) {
  const veltra::ConfigCheck check = veltra::CheckInstallation(options);
  // Asked of stdout because print writes there, errors and warnings included; when it is not the
  // journal, the lines go out without a priority.
  const bool journal = veltra::IsJournalStream(STDOUT_FILENO);
  const auto print = [journal](const std::string& line, veltra::LinePriority priority) {
    std::cout << (journal ? veltra::WithPriority(line, priority) : line) << "\n";
  };
  for (const veltra::ConfigProblem& problem : check.problems) {
    if (problem.fatal) {
      print("error: " + problem.text, veltra::LinePriority::Error);
    } else {
      print("warning: " + problem.text, veltra::LinePriority::Warning);
    }
  }
  // Depends on the status, not on an empty list of problems, so warnings may stand above this
  // line.
  if (check.exit_status == 0) print("the installation looks usable", veltra::LinePriority::Info);
  return check.exit_status;
}

// The switch has no default, so a compiler that checks enum switches can point out a new state
// here; an unlisted value reads as "starting".
std::string LinkWords(veltra::LinkState state) {
  switch (state) {
    case veltra::LinkState::Up:
      return "link up";
    case veltra::LinkState::Down:
      return "link down";
    case veltra::LinkState::NotStarted:
      break;
  }
  return "starting";
}

// The line `systemctl status` shows: the link and the last file each way.
std::string ServiceStatusLine(veltra::Station& station, const veltra::HeadlessHost& host) {
  // The full form is "link up (ADDRESS); last received a.txt; last sent b.txt". A part with
  // nothing to show is left out together with its separator.
  std::string line = LinkWords(station.link_state());
  if (const auto server = station.server_in_use(); server && station.link_state() == veltra::LinkState::Up) {
    line += " (" + server->address + ")";
  }
  const std::string received = host.LastFile(veltra::DisplayList::Received);
  const std::string sent = host.LastFile(veltra::DisplayList::Sent);
  if (!received.empty()) line += "; last received " + received;
  if (!sent.empty()) line += "; last sent " + sent;
  return line;
}

// A relative path names a file of the folder the station was started in, not
// of ROOT/bin, where it works.
std::optional<std::string> AbsolutePath(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  std::error_code ec;
  // The error_code form reports failure without throwing, and the path then stays as given.
  // Normalising works on the text alone: "../m/./x" from /srv/a becomes /srv/m/x, without
  // following symbolic links.
  const std::filesystem::path full = std::filesystem::absolute(*path, ec);
  return ec ? *path : full.lexically_normal().string();
}

int RunStation(const veltra::HostOptions& options) {
  // Has to come before EnterInstallRoot: once the working directory has changed, a relative path
  // would resolve against the new one.
  const std::optional<std::string> metrics_file = AbsolutePath(options.metrics_file);
  std::string error;
  if (!veltra::EnterInstallRoot(options, error)) {
    std::cerr << "veltra-stationd: " << error << std::endl;
    return veltra::kExitStartupFailed;
  }
  const veltra::InstallPaths paths = veltra::ResolveInstallPaths(options);
  // The order of these locals matters: app is built from host, clock and dialogs, and locals are
  // destroyed in reverse, so app goes before the objects it was given.
  veltra::HeadlessHost host(options);
  veltra::SystemClock clock;
  // Without --cert the service signs on with software encryption.
  veltra::ScriptedCredentialDialogs dialogs(
      veltra::CredentialChoice{options.certificate.value_or(veltra::kSoftwareEncryptionChoice), options.pin_file}, host);
  veltra::StationApp app(host.AsStationHost(), clock, dialogs, veltra::KeyStoresOf(options));
  // Declared outside the callbacks because before_loop creates it and after_loop stops it.
  // Standing after app and host, it is also destroyed before them.
  std::unique_ptr<veltra::ControlServer> control;
  const auto before_loop = [&](veltra::Station& station) {
    station.SetTrustFolder(paths.trust_folder);
    if (metrics_file) station.SetMetricsFile(*metrics_file);
    bool ready_sent = false;
    // ready_sent is captured by value and changed in the hook's own copy, hence mutable: the local
    // ends with before_loop, and a reference to it would dangle. The first tick reports ready and
    // then the status, later ticks just the status, so systemd hears of readiness once the loop
    // ticks, not during set-up.
    host.SetTickHook([&station, &host, ready_sent]() mutable {
      if (!ready_sent) veltra::NotifyServiceReady();
      ready_sent = true;
      veltra::NotifyServiceStatus(ServiceStatusLine(station, host));
    });
    // The handler hands the words to RunOnLoop rather than touching the station itself. It holds
    // references to host and station, so the server must not outlive them.
    control = std::make_unique<veltra::ControlServer>([&host, &station](const std::vector<std::string>& words) {
      return veltra::RunOnLoop(host, words, station, host, 30s);
    });
    std::string why;
    // The station runs without its commands rather than not at all.
    if (!control->Start(paths.control_socket, why)) std::cerr << "veltra-stationd: " << why << std::endl;
  };
  const auto after_loop = [&] {
    veltra::NotifyServiceStopping();
    // The pointer is still null if before_loop has not run.
    if (control) control->Stop();
  };
  return app.Run(before_loop, after_loop);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const veltra::ParsedHostOptions parsed = veltra::ParseHostOptions(args, veltra::Host::Service);
  // A value here is the final exit status. The dereference of parsed.options below relies on an
  // answer having been given whenever parsing failed.
  if (const std::optional<int> answered = veltra::AnswerCommandLine(parsed, "veltra-stationd", veltra::StationdUsage())) {
    return *answered;
  }
  const veltra::HostOptions& options = *parsed.options;
  // Checked ahead of the dispatch, so --json with init, --check-config or a plain start is refused
  // instead of being ignored.
  if (options.json && !options.control_command) return UsageError("--json goes with ctl");
  // The first match wins: init comes before ctl, ctl before --check-config, and the station runs
  // when none of them was asked for.
  if (options.init_words) return RunInit(options);
  if (options.control_command) return RunControlClient(options);
  if (options.check_config) return RunCheck(options);
  return RunStation(options);
}
