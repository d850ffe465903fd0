#pragma once
// The socket's receive buffer: bytes the worker has read, waiting for the
// owner. With a limit, the worker pauses reading while the buffer holds it
// (so TCP holds the peer back) and goes on once the owner has taken it down
// to half the limit: resumed just below the limit, a fast peer would wake the
// worker for one read after every packet the owner takes.

#include <cstddef>
#include <vector>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace veltra {

class ReceiveBuffer {
 public:
  static constexpr size_t kDefaultLimit = 256 * 1024;

  // 0 = no limit.
  void SetLimit(size_t bytes) EXCLUDES(mutex_);

  struct Taken {
    size_t count = 0;
    // Reading was paused and the buffer is down to half the limit: the
    // worker has to be woken to go on.
    bool resume_reading = false;
  };
  // Owner: moves up to length bytes out.
  Taken Take(void* out, size_t length) EXCLUDES(mutex_);
  size_t Size() EXCLUDES(mutex_);
  void Clear() EXCLUDES(mutex_);

  // Worker: pauses reading (and says so) while the buffer holds the limit,
  // or ends a pause once it holds less.
  bool PauseIfFull() EXCLUDES(mutex_);
  bool IsPaused() EXCLUDES(mutex_);
  // A new connection reads from the start.
  void EndPause() EXCLUDES(mutex_);
  void Append(const unsigned char* bytes, size_t count) EXCLUDES(mutex_);

 private:
  // Guards everything below. Taken alone: no other lock of the socket is
  // held with it, and no hook of the socket runs under it.
  Mutex mutex_;
  size_t limit_ GUARDED_BY(mutex_) = kDefaultLimit;
  // One contiguous block, so both sides copy with memcpy and nothing is
  // allocated per read once it has grown: the bytes not yet taken are
  // bytes_[head_, end). The taken front is dropped when it outgrows the rest.
  std::vector<unsigned char> bytes_ GUARDED_BY(mutex_);
  size_t head_ GUARDED_BY(mutex_) = 0;
  bool paused_ GUARDED_BY(mutex_) = false;  // the worker stopped reading at the limit
};

}  // namespace veltra
