#pragma once
// An event loop for tests: the test's own thread plays the loop's thread,
// runs what was posted with RunPosted, and fires timers by calling the client.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/event_loop.h"
#include "platform/mutex.h"
#include "tests/support/call_record.h"

namespace veltra::test {

class FakeLoop final : public EventLoop {
 public:
  // Timers the host has none left for.
  std::set<LoopTimer> failing_timers;
  CallRecord* record = nullptr;

  // OnStart only; returns the status given to Quit (0 without one).
  int Run(LoopClient& client) override;
  void Quit(int status) override;
  bool Post(std::function<void()> work) override;
  bool StartTimer(LoopTimer timer, std::chrono::milliseconds interval) override;
  void StopTimer(LoopTimer timer) override;

  // Runs every piece of work posted so far, and any posted while running.
  void RunPosted();
  // How many pieces of work were posted, run or not.
  size_t PostedCount() const;
  // The running timers and their intervals in milliseconds.
  std::map<LoopTimer, long> Timers() const;

  std::optional<int> quit_status;

 private:
  mutable Mutex mutex_;
  std::vector<std::function<void()>> posted_ GUARDED_BY(mutex_);
  size_t run_ GUARDED_BY(mutex_) = 0;
  std::map<LoopTimer, long> timers_ GUARDED_BY(mutex_);
};

}  // namespace veltra::test
