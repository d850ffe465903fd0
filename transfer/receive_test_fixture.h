#pragma once
// Shared pieces of the file transfer tests: a sender that records the packets
// (and can refuse them), a display that records what it is shown, a file
// system that fails the k-th write or chosen deletions, a station with its own
// receive folder in a temporary folder, and a scripted master that answers a
// request with a begin and data chunks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "log/event_log.h"
#include "platform/station_time_zone.h"
#include "platform/thread_annotations.h"
#include "link/packet.h"
#include "link/wire_coding.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_clock.h"
#include "tests/support/fake_system.h"
#include "tests/support/log_capture.h"
#include "transfer/file_dir_entry.h"
#include "transfer/file_messages.h"
#include "transfer/file_receiver.h"
#include "transfer/transfers.h"

namespace veltra {

// Failure messages show a status by its number.
inline void PrintTo(FileStatus status, std::ostream* out) { *out << static_cast<int>(status); }

}  // namespace veltra

namespace veltra::test {

using Bytes = std::vector<uint8_t>;

inline constexpr int32_t kListedDate = 1699990000;
// The flags of a file the station fetches by itself, plain or as gzip.
inline constexpr FileFlags kAuto = FF_AUTO;
inline constexpr FileFlags kAutoGzip = FF_AUTO | FF_GZIP;

class RecordingSender : public PacketSender {
 public:
  bool SendPacket(const void* packet, int length, bool /*no_wait*/) override {
    if (refuse) return false;
    const auto* bytes = static_cast<const uint8_t*>(packet);
    sent.emplace_back(bytes, bytes + length);
    return true;
  }
  std::vector<Bytes> OfType(PacketType type) const {
    std::vector<Bytes> found;
    for (const Bytes& packet : sent) {
      if (packet[0] == TypeByte(type)) found.push_back(packet);
    }
    return found;
  }
  std::vector<Bytes> sent;
  bool refuse = false;
};

class RecordingDisplay : public TransferDisplay {
 public:
  void SetReceiveProgress(std::string_view text) override { receive_progress.emplace_back(text); }
  void SetSendProgress(std::string_view text) override { send_progress.emplace_back(text); }
  void AddReceivedFile(std::string_view name) override { received.emplace_back(name); }
  void AddSentFile(std::string_view name) override { sent.emplace_back(name); }
  std::vector<std::string> receive_progress, send_progress, received, sent;
};

// Writes can fail from a chosen one on: the k-th Append over all files writes
// only its first half_written bytes and fails; with fail_writes_after, every
// later one fails too (a full disk).
class FaultyFileSystem : public ForwardingFileSystem {
 public:
  FaultyFileSystem() : ForwardingFileSystem(LocalFileSystem()) {}

  int fail_write_at = 0;  // 1-based; 0 never
  size_t half_written = 0;
  bool fail_writes_after = false;
  bool fail_close = false;
  bool fail_set_times = false;  // on open files
  bool fail_sync = false;       // of files and folders
  bool fail_folder_sync = false;
  // Every sync, in order: "file PATH" or "folder PATH", with the packets
  // sent before it (sent_before), to show that data reach the disk before
  // the master hears of them.
  struct Sync {
    std::string what;
    size_t sent_before;
  };
  std::vector<Sync> syncs;
  const std::vector<std::vector<uint8_t>>* sent = nullptr;
  std::set<std::string> undeletable;
  std::set<std::string> unreadable;  // OpenForRead fails
  // Reads of files opened by OpenForRead, and what to do after each (with
  // its number, from 1): a test changes the file between a read and what
  // follows it.
  int reads = 0;
  std::function<void(int read)> after_read;
  int writes = 0;
  int failed_writes = 0;
  // Called before every write of a file opened for writing, with its path
  // (a test holds up a write of the file-work thread).
  std::function<void(const std::string& path)> before_append;

  bool Remove(const std::string& path) override {
    if (undeletable.count(path) != 0) return false;
    return ForwardingFileSystem::Remove(path);
  }
  std::unique_ptr<WritableFile> OpenForAppend(const std::string& path, OpenFailure& failure) override {
    return Wrap(ForwardingFileSystem::OpenForAppend(path, failure));
  }
  std::unique_ptr<WritableFile> Create(const std::string& path) override {
    return Wrap(ForwardingFileSystem::Create(path));
  }
  std::unique_ptr<ReadableFile> OpenForRead(const std::string& path) override {
    if (unreadable.count(path) != 0) return nullptr;
    std::unique_ptr<ReadableFile> file = ForwardingFileSystem::OpenForRead(path);
    if (!file) return nullptr;
    return std::make_unique<CountedReads>(std::move(file), *this);
  }

  bool SyncFolder(const std::string& path) override {
    Record("folder " + path);
    return !fail_sync && !fail_folder_sync && ForwardingFileSystem::SyncFolder(path);
  }
  // Renames are listed among the syncs ("rename TO"); rename_error fails them.
  int rename_error = 0;
  int Rename(const std::string& from, const std::string& to) override {
    Record("rename " + to);
    return rename_error != 0 ? rename_error : ForwardingFileSystem::Rename(from, to);
  }
  std::unique_ptr<WritableFile> OpenEntryForAppend(const std::string& path, OpenFailure& failure) override {
    return Wrap(ForwardingFileSystem::OpenEntryForAppend(path, failure));
  }
  std::unique_ptr<WritableFile> CreateEntry(const std::string& path) override {
    return Wrap(ForwardingFileSystem::CreateEntry(path));
  }
  void Record(std::string what) { syncs.push_back({std::move(what), sent != nullptr ? sent->size() : 0}); }

  // Counts one write; true when it is to fail.
  bool WriteFails() {
    ++writes;
    const bool fails = fail_write_at > 0 && (writes == fail_write_at || (fail_writes_after && writes > fail_write_at));
    if (fails) ++failed_writes;
    return fails;
  }

 private:
  class FaultyFile : public WritableFile {
   public:
    FaultyFile(std::unique_ptr<WritableFile> inner, FaultyFileSystem& fs)
        : WritableFile(inner->path()), inner_(std::move(inner)), fs_(fs) {}
    bool Append(std::span<const uint8_t> bytes) override {
      if (fs_.before_append) fs_.before_append(path());
      if (!fs_.WriteFails()) return inner_->Append(bytes);
      inner_->Append(bytes.first(std::min(fs_.half_written, bytes.size())));
      return false;
    }
    std::optional<int64_t> Length() override { return inner_->Length(); }
    bool Truncate(int64_t length) override { return inner_->Truncate(length); }
    bool SetTimes(int64_t seconds) override { return !fs_.fail_set_times && inner_->SetTimes(seconds); }
    bool Sync() override {
      fs_.Record("file " + path());
      return !fs_.fail_sync && inner_->Sync();
    }
    bool Close() override { return inner_->Close() && !fs_.fail_close; }
    bool IsOpen() const override { return inner_->IsOpen(); }

   private:
    std::unique_ptr<WritableFile> inner_;
    FaultyFileSystem& fs_;
  };

  class CountedReads : public ReadableFile {
   public:
    CountedReads(std::unique_ptr<ReadableFile> inner, FaultyFileSystem& fs)
        : ReadableFile(inner->path()), inner_(std::move(inner)), fs_(fs) {}
    std::optional<size_t> ReadAt(int64_t offset, std::span<uint8_t> out) override {
      const std::optional<size_t> n = inner_->ReadAt(offset, out);
      ++fs_.reads;
      if (fs_.after_read) fs_.after_read(fs_.reads);
      return n;
    }
    std::optional<int64_t> Length() override { return inner_->Length(); }
    bool Close() override { return inner_->Close(); }

   private:
    std::unique_ptr<ReadableFile> inner_;
    FaultyFileSystem& fs_;
  };

  std::unique_ptr<WritableFile> Wrap(std::unique_ptr<WritableFile> file) {
    if (!file) return nullptr;
    return std::make_unique<FaultyFile>(std::move(file), *this);
  }
};


inline FileDirEntry Entry(std::string_view gbk_name, uint16_t id, FileFlags flags, uint32_t size,
                          uint32_t gzip_size = 0, int32_t date = kListedDate, uint8_t attributes = 0) {
  FileDirEntry entry = MakeFileDirEntry(gbk_name, flags, id, size, gzip_size, date);
  entry.attributes = attributes;
  return entry;
}

inline Bytes DirPayload(const std::vector<FileDirEntry>& entries) {
  Bytes payload(entries.size() * kFileDirEntrySize);
  for (size_t i = 0; i < entries.size(); ++i) {
    EncodeFileDirEntry(entries[i], std::span<uint8_t>(payload).subspan(i * kFileDirEntrySize));
  }
  return payload;
}

inline Bytes BeginPayload(uint16_t id, uint8_t present) {
  Bytes payload(3);
  EncodeFixed16(payload.data(), id);
  payload[2] = present;
  return payload;
}

inline Bytes DataPayload(uint16_t id, uint32_t offset, std::span<const uint8_t> data) {
  Bytes payload(6 + data.size());
  EncodeFixed16(payload.data(), id);
  EncodeFixed32(payload.data() + 2, offset);
  std::copy(data.begin(), data.end(), payload.begin() + 6);
  return payload;
}

inline Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

inline Bytes TextBytes(size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) text += "20071012|000" + std::to_string(line % 977) + "|申购|1000.00\r\n";
  return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

// The gzip form of the bytes, made with zlib's gzip file functions.
inline Bytes GzipBytes(const Bytes& plain, const std::filesystem::path& scratch) {
  gzFile out = gzopen(scratch.c_str(), "wb");
  if (!plain.empty()) gzwrite(out, plain.data(), static_cast<unsigned>(plain.size()));
  gzclose(out);
  const std::string text = ReadFile(scratch);
  std::filesystem::remove(scratch);
  return Bytes(text.begin(), text.end());
}

inline std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline std::optional<int64_t> MTime(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return static_cast<int64_t>(status.st_mtim.tv_sec);
}

// A station's file work over a fresh receive folder.
class ReceiveStation {
 public:
  ReceiveStation() {
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_directories(dir_ / "log");
    std::filesystem::create_directories(recv_);
    log_.FixLogDir((dir_ / "bin").string());
    if (!FixStationTimeZone()) ADD_FAILURE() << "the station zone cannot be set";
    conf_.receive_folder = recv_.string() + "/";
    fs_.sent = &sender_.sent;
    // Each chunk written as it comes, so a test sees each on disk; the
    // batches have tests of their own.
    receiver_.SetWriteBatchBytes(0);
  }

  std::filesystem::path Recv(std::string_view name) const { return recv_ / name; }
  // The station's own copy of the gzip bytes of a transfer of name.
  std::filesystem::path GzipCopy(std::string_view name) const { return Recv(TempCopyName(name, true)); }

  void Dir(const std::vector<FileDirEntry>& entries) {
    const Bytes payload = DirPayload(entries);
    receiver_.OnFileDir(Decoded(PKT_FILE_DIR, payload));
  }
  void Begin(uint16_t id, uint8_t present = 1) {
    const Bytes payload = BeginPayload(id, present);
    receiver_.OnFileBegin(Decoded(PKT_FILE_BEGIN, payload));
  }
  void Data(uint16_t id, uint32_t offset, std::span<const uint8_t> data) {
    const Bytes payload = DataPayload(id, offset, data);
    receiver_.OnFileData(Decoded(PKT_FILE_DATA, payload));
  }
  static DecodedPacket Decoded(PacketType type, const Bytes& payload) {
    PacketHeader header;
    header.Type = type;
    header.Flags = kSinglePacketFlags;
    header.OrgLen = static_cast<uint16_t>(payload.size());
    return DecodedPacket{header, payload};
  }

  // The master's side of one request: a begin and the file's bytes from the
  // requested offset, in chunks.
  void Serve(uint16_t id, const Bytes& file, uint32_t offset, size_t chunk = 1000) {
    Begin(id);
    for (size_t at = offset; at < file.size(); at += chunk) {
      const size_t n = std::min(chunk, file.size() - at);
      Data(id, static_cast<uint32_t>(at), std::span<const uint8_t>(file).subspan(at, n));
    }
  }

  // The last request sent: id and offset.
  std::optional<FileRequest> LastRequest() const {
    const std::vector<Bytes> requests = sender_.OfType(PKT_FILE_REQUEST);
    if (requests.empty()) return std::nullopt;
    return ReadFileRequestPacket(requests.back());
  }

  // The checks run on the test's thread while no other thread touches the
  // file work, so they read its shared state without the transfer lock.
  FileList& Files() NO_THREAD_SAFETY_ANALYSIS { return transfers_.files; }
  ReceiveState& Receive() NO_THREAD_SAFETY_ANALYSIS { return transfers_.receive; }
  UploadState& Upload() NO_THREAD_SAFETY_ANALYSIS { return transfers_.upload; }
  PendingAction& Pending() NO_THREAD_SAFETY_ANALYSIS { return transfers_.pending; }
  UploadSelection& Selection() NO_THREAD_SAFETY_ANALYSIS { return transfers_.selection; }

  FileRecord* Record(uint16_t id) { return Files().FindRecordById(id); }
  // Nothing when no record has the id.
  std::optional<FileStatus> StatusOf(uint16_t id) {
    const FileRecord* record = Record(id);
    if (record == nullptr) return std::nullopt;
    return record->status;
  }

  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const auto& line : panel_.Lines()) out.push_back(line.substr(10));
    return out;
  }
  // Lines logged since the last call of NewMessages.
  std::vector<std::string> NewMessages() {
    const std::vector<std::string>& panel = panel_.Lines();
    std::vector<std::string> out;
    for (size_t i = seen_; i < panel.size(); ++i) out.push_back(panel[i].substr(10));
    seen_ = panel.size();
    return out;
  }

  TempDir dir_;
  std::filesystem::path recv_ = dir_ / "recv";
  FakeSystem host_;
  TestClock clock_;
  EventLog log_{clock_};
  PanelRecorder panel_{log_};
  StationSettings conf_;
  FaultyFileSystem fs_;
  Transfers transfers_{fs_};
  RecordingSender sender_;
  RecordingDisplay display_;
  FileReceiver receiver_{transfers_, conf_, sender_, display_, host_, log_, clock_};
  size_t seen_ = 0;
};

class ReceiveFixture : public ::testing::Test, public ReceiveStation {};

}  // namespace veltra::test
