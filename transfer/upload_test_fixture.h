#pragma once
// Shared pieces of the upload tests: a station with its own send folder,
// configuration file and log folder in a temporary folder, the master's side
// of an upload (listing applications back, requests, confirmations, stops and
// limits), and readers of what the station sent.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/wire_coding.h"
#include "transfer/file_uploader.h"
#include "transfer/receive_test_fixture.h"
#include "transfer/send_cycle.h"
#include "transfer/upload_pacing.h"
#include "transfer/upload_preparation.h"

namespace veltra::test {

// A data packet as the station sent it.
struct SentChunk {
  uint16_t id = 0;
  uint32_t offset = 0;
  PacketFlags flags;
  Bytes data;
};

class UploadStation : public ReceiveStation {
 public:
  static constexpr int64_t kFileTime = 1699999000;  // before the clock's now, the same local day

  UploadStation() {
    std::filesystem::create_directories(send_);
    std::filesystem::create_directories(ini_.parent_path());
    conf_.send_folder = send_.string() + "/";
    conf_.send_type = 0;
    conf_.compress = false;
    conf_.delete_ok_flag = false;
  }

  std::filesystem::path Send(std::string_view name) const { return send_ / name; }

  void PutFile(std::string_view name, const Bytes& bytes, int64_t mtime = kFileTime) {
    WriteFile(Send(name), AsText(bytes));
    SetFileTime(Send(name), mtime);
  }
  void PutFlag(std::string_view flag, int64_t mtime) {
    WriteFile(Send(flag), "");
    SetFileTime(Send(flag), mtime);
  }

  // Lets the 10 s spacing of automatic applications pass.
  void LetSpacingPass() { clock_.SetNow(clock_.Now() + kApplicationSpacingSeconds); }

  void Pass(int passes = 1) {
    for (int i = 0; i < passes; ++i) {
      SendCycle(clock_.Now(), ChunkTurn::Due, transfers_, conf_, receiver_, preparation_, uploader_);
    }
  }

  // The master lists an application back under its id.
  void ListBack(const FileDirEntry& application, uint16_t id, FileFlags master_flags = {}) {
    FileDirEntry entry = application;
    entry.id = id;
    entry.flags = entry.flags | master_flags;
    Dir({entry});
  }
  // A station item the master asks for by itself ("#LOG#", "#INI#").
  void ListItem(std::string_view name, uint16_t id, int32_t date = kListedDate) {
    Dir({Entry(name, id, FF_UPLOAD, 0, 0, date)});
  }

  void Request(uint16_t id, uint32_t offset = 0) {
    Bytes payload(kFileRequestSize, 0);
    EncodeFixed16(payload.data(), id);
    EncodeFixed32(payload.data() + 70, offset);
    uploader_.OnUploadRequest(Decoded(PKT_FILE_REQUEST, payload));
  }
  void Done(uint16_t id) { uploader_.OnUploadDone(Decoded(PKT_FILE_DONE, IdPayload(id))); }
  void Stop(uint16_t id) { uploader_.OnUploadStop(Decoded(PKT_UPLOAD_STOP, IdPayload(id))); }
  void Limit(std::string_view name, std::string_view value) {
    Bytes payload(kUploadLimitNameField, 0);
    std::copy(name.begin(), name.end(), payload.begin());
    payload.insert(payload.end(), value.begin(), value.end());
    payload.push_back(0);
    uploader_.OnUploadLimit(Decoded(PKT_UPLOAD_LIMIT, payload));
  }

  static Bytes IdPayload(uint16_t id) {
    Bytes payload(2);
    EncodeFixed16(payload.data(), id);
    return payload;
  }

  std::vector<FileDirEntry> Applications() const {
    std::vector<FileDirEntry> found;
    for (const Bytes& packet : sender_.OfType(PKT_FILE_DIR)) {
      FileDirEntry entry;
      DecodeFileDirEntry(std::span<const uint8_t>(packet).subspan(kHeaderSize), entry);
      found.push_back(entry);
    }
    return found;
  }
  std::vector<FileBegin> Begins() const {
    std::vector<FileBegin> found;
    for (const Bytes& packet : sender_.OfType(PKT_FILE_BEGIN)) {
      found.push_back(*ReadFileBegin(std::span<const uint8_t>(packet).subspan(kHeaderSize)));
    }
    return found;
  }
  std::vector<SentChunk> Chunks() const {
    std::vector<SentChunk> found;
    for (const Bytes& packet : sender_.OfType(PKT_FILE_DATA)) {
      const FileData data = *ReadFileData(std::span<const uint8_t>(packet).subspan(kHeaderSize));
      found.push_back({data.id, data.offset, DecodeHeader(packet)->Flags, Bytes(data.data.begin(), data.data.end())});
    }
    return found;
  }
  // The bytes of every chunk, in the order sent.
  Bytes SentBytes() const {
    Bytes all;
    for (const SentChunk& chunk : Chunks()) all.insert(all.end(), chunk.data.begin(), chunk.data.end());
    return all;
  }
  // Every packet type in the order sent.
  std::vector<PacketType> SentTypes() const {
    std::vector<PacketType> types;
    for (const Bytes& packet : sender_.sent) types.push_back(DecodeHeader(packet)->Type);
    return types;
  }

  std::filesystem::path send_ = dir_ / "send";
  std::filesystem::path ini_ = dir_ / "cfg" / "NOVAR.ini";
  UploadRate rate_;
  UploadPreparation preparation_{transfers_, conf_, sender_, log_, clock_};
  FileUploader uploader_{transfers_, conf_, rate_, sender_, display_, log_, clock_, [this] { return log_.DayFilePath(); },
                        ini_.string()};
};

class UploadFixture : public ::testing::Test, public UploadStation {};

}  // namespace veltra::test
