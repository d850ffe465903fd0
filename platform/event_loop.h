#pragma once
// The station's loop thread as a host runs it: work posted from any thread,
// the station's timers, and the requests that reach the station from outside
// (start-up, close, terminate, a device change). The loop thread is the one
// that runs Run, the main thread of either host (on the desktop also the
// window's); everything the comments of the station say happens "on the loop
// thread" happens there.

#include <chrono>
#include <functional>

namespace veltra {

// The station's timers.
enum class LoopTimer {
  Clock,       // 1000 ms: the status display's clock
  Connection,  // 100 ms: the connection's attempts and idle checks
  Token,       // 180 s: the token is still there
  HeldChunks,  // while chunks of a download are held: written once they are due
};

// The side of the station the loop drives; every call comes on the loop's thread.
class LoopClient {
 public:
  virtual ~LoopClient() = default;
  // First call of Run, before any posted work or timer.
  virtual void OnStart() = 0;
  virtual void OnTimer(LoopTimer timer) = 0;
  // The operator asks to close (the close box, the EXIT button): the station
  // asks its exit question first.
  virtual void OnCloseRequest() = 0;
  // The system asks the process to end (SIGTERM, SIGINT): the orderly
  // shutdown, without a question.
  virtual void OnTerminateRequest() = 0;
  // Devices were added or removed: a token may have come or gone.
  virtual void OnDeviceChange() = 0;
};

class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Runs the client on this thread until Quit: OnStart first, then posted
  // work, timers and requests. Returns the status given to Quit.
  virtual int Run(LoopClient& client) = 0;
  // Ends Run once the current call has returned.
  virtual void Quit(int status) = 0;

  // Any thread: work to run on the loop's thread, in the order posted.
  // False once the loop has gone (the work is dropped).
  [[nodiscard]] virtual bool Post(std::function<void()> work) = 0;

  // Loop thread. A started timer fires every interval until stopped; starting
  // it again restarts it. False when the host has no timer left.
  [[nodiscard]] virtual bool StartTimer(LoopTimer timer, std::chrono::milliseconds interval) = 0;
  virtual void StopTimer(LoopTimer timer) = 0;
};

}  // namespace veltra
