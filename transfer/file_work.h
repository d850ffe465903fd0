#pragma once
// Work that waits for the disk or for a child process, done on a thread of
// its own instead of the loop thread: the end of a received file (its syncs,
// stamps, unpacking and rename), the notice file's opener, the metrics file.
// The loop thread, which also runs the window, hands a job over and returns
// at once; a job that has an outcome posts it back to the loop thread.
//
// Jobs run one at a time, in the order they were handed over. A job touches
// no state that the transfer lock guards: what it needs it carries, and what
// it finds it posts back.

#include <atomic>
#include <deque>
#include <functional>
#include <thread>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace veltra {

class FileWork {
 public:
  virtual ~FileWork() = default;
  // Any thread (the transfer lock may be held): runs the job after those
  // handed over before it. Once the work has stopped a job is dropped.
  virtual void Submit(std::function<void()> job) = 0;
  // Any thread, a job's own above all: the station is on its way out, and
  // a long job ends early.
  [[nodiscard]] virtual bool Stopping() const = 0;
};

// The station's file-work thread ("File Thread"), started with the first job.
class FileWorkThread final : public FileWork {
 public:
  explicit FileWorkThread(const char* thread_name);
  ~FileWorkThread() override;
  FileWorkThread(const FileWorkThread&) = delete;
  FileWorkThread& operator=(const FileWorkThread&) = delete;

  void Submit(std::function<void()> job) override EXCLUDES(lock_);
  bool Stopping() const override { return stopping_.load(std::memory_order_relaxed); }

  // Ends the work: the job under way sees Stopping and ends early, the jobs
  // not yet begun are dropped, and the thread is joined. Later jobs are
  // dropped too.
  void Stop() EXCLUDES(lock_);
  // Blocks until every job handed over so far has run (tests).
  void WaitUntilIdle() EXCLUDES(lock_);

 private:
  void Main() EXCLUDES(lock_);

  const char* const thread_name_;
  std::atomic<bool> stopping_{false};
  // Taken under the transfer lock, and nothing is taken under it.
  Mutex lock_;
  ConditionVariable changed_;
  std::deque<std::function<void()>> jobs_ GUARDED_BY(lock_);
  bool busy_ GUARDED_BY(lock_) = false;
  bool stopped_ GUARDED_BY(lock_) = false;
  std::thread thread_;  // started by the first Submit, under lock_
};

}  // namespace veltra
