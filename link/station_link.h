#pragma once
// The station's one connection to the master. Until the connection exists
// it only keeps its worker thread parked until it is told to stop.

#include <condition_variable>
#include <mutex>

namespace veltra {

class StationLink {
 public:
  StationLink() = default;
  StationLink(const StationLink&) = delete;
  StationLink& operator=(const StationLink&) = delete;

  // Body of the Socket Thread; returns 0 once Stop has been called.
  int Run();
  void Stop();
  void Close(bool graceful, int error);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by mutex_
};

}  // namespace veltra
