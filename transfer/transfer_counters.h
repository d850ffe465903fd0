#pragma once
// What the file work has done since the station started, for its metrics:
// files and bytes each way, failed receives and when the last file came and
// went. Kept across connections; every count only grows. Any thread, no
// lock: each value is read and written whole.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace veltra {

class TransferCounters {
 public:
  struct Totals {
    uint64_t files_received = 0;
    uint64_t bytes_received = 0;
    uint64_t failed_receives = 0;
    int64_t last_received_at = 0;  // seconds since 1970; 0: none yet
    uint64_t files_sent = 0;
    uint64_t bytes_sent = 0;
    int64_t last_sent_at = 0;
  };

  // File data written to the receive folder, and sent to the master.
  void AddBytesReceived(size_t bytes) { bytes_received_.fetch_add(bytes, std::memory_order_relaxed); }
  void AddBytesSent(size_t bytes) { bytes_sent_.fetch_add(bytes, std::memory_order_relaxed); }
  // A file arrived whole and was confirmed; the master confirmed an upload.
  void NoteFileReceived(int64_t now) {
    files_received_.fetch_add(1, std::memory_order_relaxed);
    last_received_at_.store(now, std::memory_order_relaxed);
  }
  void NoteFileSent(int64_t now) {
    files_sent_.fetch_add(1, std::memory_order_relaxed);
    last_sent_at_.store(now, std::memory_order_relaxed);
  }
  // A receive ended without the file: it is fetched again.
  void NoteReceiveFailed() { failed_receives_.fetch_add(1, std::memory_order_relaxed); }

  [[nodiscard]] Totals Read() const {
    Totals totals;
    totals.files_received = files_received_.load(std::memory_order_relaxed);
    totals.bytes_received = bytes_received_.load(std::memory_order_relaxed);
    totals.failed_receives = failed_receives_.load(std::memory_order_relaxed);
    totals.last_received_at = last_received_at_.load(std::memory_order_relaxed);
    totals.files_sent = files_sent_.load(std::memory_order_relaxed);
    totals.bytes_sent = bytes_sent_.load(std::memory_order_relaxed);
    totals.last_sent_at = last_sent_at_.load(std::memory_order_relaxed);
    return totals;
  }

 private:
  std::atomic<uint64_t> files_received_{0};
  std::atomic<uint64_t> bytes_received_{0};
  std::atomic<uint64_t> failed_receives_{0};
  std::atomic<int64_t> last_received_at_{0};
  std::atomic<uint64_t> files_sent_{0};
  std::atomic<uint64_t> bytes_sent_{0};
  std::atomic<int64_t> last_sent_at_{0};
};

}  // namespace veltra
