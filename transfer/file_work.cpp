/*
 * Queues closures and runs them one by one on a thread that the first accepted job starts. Submit,
 * Stop and Main share one mutex and one condition variable, which signals new work, idleness and
 * shutdown alike. Stopping is final.
 */
#include "transfer/file_work.h"

#include <pthread.h>

namespace veltra {

FileWorkThread::FileWorkThread(const char* thread_name) : thread_name_(thread_name) {}

FileWorkThread::~FileWorkThread() { Stop(); }

void FileWorkThread::Submit(std::function<void()> job) {
  MutexLock hold(lock_);
  // Without this check, a late job would start a new thread after Stop had taken the old handle.
  if (stopped_) return;
  jobs_.push_back(std::move(job));
  if (!thread_.joinable()) thread_ = std::thread([this] { Main(); });
  changed_.NotifyAll();
}

void FileWorkThread::Stop() {
  std::thread ending;
  std::deque<std::function<void()>> dropped;
  {
    MutexLock hold(lock_);
    stopping_.store(true, std::memory_order_relaxed);
    stopped_ = true;
    dropped.swap(jobs_);
    ending.swap(thread_);
    changed_.NotifyAll();
  }
  // Joined without the lock, since Main must take it to see stopped_ and return.
  if (ending.joinable()) ending.join();
  // Dropped here, outside the lock: a job may hold an open file.
  dropped.clear();
}

void FileWorkThread::WaitUntilIdle() {
  MutexLock hold(lock_);
  changed_.Wait(lock_, [this]() REQUIRES(lock_) { return stopped_ || (jobs_.empty() && !busy_); });
}

void FileWorkThread::Main() {
  pthread_setname_np(pthread_self(), thread_name_);
  for (;;) {
    std::function<void()> job;
    {
      MutexLock hold(lock_);
      busy_ = false;
      changed_.NotifyAll();
      changed_.Wait(lock_, [this]() REQUIRES(lock_) { return stopped_ || !jobs_.empty(); });
      if (stopped_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      // Set under the same lock as the pop, so WaitUntilIdle can't mistake an emptied queue for
      // idleness.
      busy_ = true;
    }
    job();
  }
}

}  // namespace veltra
