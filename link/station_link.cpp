#include "link/station_link.h"

namespace veltra {

int StationLink::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [this] { return stop_; });
  return 0;
}

void StationLink::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
}

void StationLink::Close(bool /*graceful*/, int /*error*/) {}

}  // namespace veltra
