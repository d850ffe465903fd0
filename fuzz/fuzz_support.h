#pragma once
// What the fuzz targets put around the library code they drive: collaborators
// that keep nothing between inputs (a log that drops its lines, a fixed clock,
// a display, dialogs and system that show and change nothing), a file system
// held in memory, a scratch file for readers that only take a path, and a
// reader of the input as a sequence of small records.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "log/logger.h"
#include "platform/clock.h"
#include "platform/station_dialogs.h"
#include "platform/station_display.h"
#include "platform/system_services.h"
#include "platform/file_system.h"
#include "transfer/packet_sender.h"
#include "transfer/transfer_display.h"
#include "tests/support/null_transfer_display.h"

namespace veltra::fuzz {

// Every line is formatted by the caller, as in the station, and then dropped.
class NullLogger final : public Logger {
 public:
  void Write(LogScope /*scope*/, std::string_view message) override { last_size_ = message.size(); }

 private:
  size_t last_size_ = 0;
};

// A clock that never moves and never waits.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(int64_t now = 1700000000) : now_(now) {}
  uint32_t TickCount() override { return 1000; }
  int64_t Now() override { return now_; }
  [[nodiscard]] WaitEnd WaitFor(const StopSignal& /*stop*/, uint32_t /*milliseconds*/) override {
    return WaitEnd::TimedOut;
  }

 private:
  int64_t now_;
};

class NullStationDisplay final : public StationDisplay {
 public:
  void AppendInfoLine(std::string_view /*line*/) override {}
  void DebugNote(std::string_view /*text*/) override {}
};

class NullDialogs final : public StationDialogs {
 public:
  BoxAnswer ShowMessage(std::string_view /*text*/, std::string_view /*caption*/, BoxStyle /*style*/) override {
    return BoxAnswer::Ok;
  }
  [[nodiscard]] PasswordAnswer AskSystemPassword() override { return {}; }
};

// Never touches the machine's clock: a set is reported done and not made.
class InertSystem final : public SystemServices {
 public:
  explicit InertSystem(bool clock_kept = false) : clock_kept_(clock_kept) {}
  bool IsClockKept() override { return clock_kept_; }
  [[nodiscard]] ClockSetResult SetSystemClock(int64_t /*utc_seconds*/) override { return ClockSetResult::Set; }
  [[nodiscard]] bool OpenFile(const std::string& /*path*/) override { return false; }
  bool HasOpener() const override { return false; }
  void EndProcess(int /*status*/) override {}

 private:
  bool clock_kept_;
};

using NullTransferDisplay = test::NullTransferDisplay;

// The parts of the station around the file work whose output no target
// looks at.
struct QuietParts {
  NullLogger log;
  FixedClock clock;
  InertSystem system;
  NullTransferDisplay display;
};

// Takes every packet; keeps the count and the bytes of the last one, so a
// packet the file work builds out of bounds is caught by the sanitizer.
class CountingSender final : public PacketSender {
 public:
  bool SendPacket(const void* packet, int length, bool no_wait) override;
  size_t sent = 0;

 private:
  std::vector<uint8_t> last_;
};

// Files in memory: a path is a key, a folder is any path made by MakeFolder
// (and "", the folder of relative paths). Nothing reaches the disk, so an
// input can neither leave nor find state on it.
class MemoryFileSystem final : public FileSystem {
 public:
  struct Entry {
    std::vector<uint8_t> bytes;
    int64_t mtime = 0;
    int64_t atime = 0;
  };

  void Put(const std::string& path, std::span<const uint8_t> bytes, int64_t mtime);
  void PutFolder(const std::string& path) { folders_.insert(path); }
  // From now on every path the code asks about must be one of these
  // folders, a file name directly inside one (not empty, ".", ".." or with
  // a '/' or NUL), or one of the files; any other aborts. Names from the
  // master must never reach anything else.
  void Confine(std::set<std::string> folders, std::set<std::string> files);

  std::optional<FileInfo> Stat(const std::string& path) override;
  bool Remove(const std::string& path) override;
  bool SetTimes(const std::string& path, int64_t seconds) override { return SetFileTimes(path, seconds, seconds); }
  std::unique_ptr<WritableFile> OpenForAppend(const std::string& path, OpenFailure& failure) override;
  std::unique_ptr<WritableFile> Create(const std::string& path) override;
  std::unique_ptr<ReadableFile> OpenForRead(const std::string& path) override;
  bool SetFileTimes(const std::string& path, int64_t accessed, int64_t modified) override;
  std::optional<std::vector<std::string>> ListFiles(const std::string& folder) override;
  // The files only: what a fuzz target reads has no folders inside folders.
  std::optional<std::vector<std::string>> ListEntries(const std::string& folder) override { return ListFiles(folder); }
  bool MakeFolder(const std::string& path) override;
  bool SyncFolder(const std::string& path) override;
  // No links exist here, so an entry is what its path names.
  std::optional<FileInfo> StatEntry(const std::string& path) override { return Stat(path); }
  std::unique_ptr<WritableFile> OpenEntryForAppend(const std::string& path, OpenFailure& failure) override {
    return OpenForAppend(path, failure);
  }
  std::unique_ptr<WritableFile> CreateEntry(const std::string& path) override { return Create(path); }
  std::unique_ptr<ReadableFile> OpenEntryForRead(const std::string& path) override { return OpenForRead(path); }
  bool SetEntryTimes(const std::string& path, int64_t seconds) override { return SetTimes(path, seconds); }
  [[nodiscard]] int Rename(const std::string& from, const std::string& to) override;

 private:
  bool InFolder(const std::string& path) const;
  void Check(const std::string& path) const;

  std::optional<std::set<std::string>> confined_folders_;
  std::set<std::string> confined_files_;
  std::map<std::string, std::shared_ptr<Entry>> files_;
  std::set<std::string> folders_{""};
};

// An output that only counts its bytes: what an unpacked bomb writes must not
// be held in memory.
class CountingWritableFile final : public WritableFile {
 public:
  CountingWritableFile() : WritableFile("/fuzz/output") {}
  bool Append(std::span<const uint8_t> bytes) override;
  std::optional<int64_t> Length() override { return length_; }
  bool Truncate(int64_t length) override;
  bool SetTimes(int64_t /*seconds*/) override { return open_; }
  bool Sync() override { return open_; }
  bool Close() override;
  bool IsOpen() const override { return open_; }

  int64_t length() const { return length_; }

 private:
  int64_t length_ = 0;
  uint32_t sum_ = 0;
  bool open_ = true;
};

// One file of this process under the temporary folder, rewritten for each
// input, for readers whose entry point is a path. Removed with the process's
// other scratch files at exit.
class ScratchFolder {
 public:
  // The process's own folder (made on first use).
  static const std::string& Path();
  // Writes the bytes to NAME in the folder with the mode; the full path.
  static std::string Write(std::string_view name, std::span<const uint8_t> bytes, unsigned mode = 0600);
};

// Reads an input as records: a byte, a little-endian 16-bit number, a run
// of bytes whose length comes first. Past the end, every read gives zeros or
// nothing, so every input is a valid sequence.
class InputReader {
 public:
  explicit InputReader(std::span<const uint8_t> data) : data_(data) {}
  bool empty() const { return at_ >= data_.size(); }
  uint8_t Byte();
  uint16_t U16();
  // A run of up to 255 (one length byte) or 65535 (two) bytes.
  std::span<const uint8_t> Run8();
  std::span<const uint8_t> Run16();
  std::span<const uint8_t> Rest();

 private:
  std::span<const uint8_t> Take(size_t length);

  std::span<const uint8_t> data_;
  size_t at_ = 0;
};

}  // namespace veltra::fuzz
