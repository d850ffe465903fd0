// The master's side of uploads, played against a station whose send folder
// holds a plain file, a gzip copy, the configuration and the day's log, all
// listed by a first directory. The input is a sequence of steps, each an op
// byte and, for the master's packets, a payload of up to 255 bytes:
//   0 a further directory   1 an upload request   2 a confirmation
//   3 a stop                4 a limit              5 a send-thread pass
//   6 a skipped pass        7 the operator saves the plain file again
// The station's state is made anew for each input in a memory file system,
// which aborts on any path outside the station's folders and own files.
// Every packet the station sends must fit the link.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "link/packet_dispatch.h"
#include "transfer/file_dir_entry.h"
#include "transfer/file_receiver.h"
#include "transfer/file_uploader.h"
#include "transfer/transfers.h"
#include "transfer/upload_pacing.h"

namespace {

using namespace veltra;

constexpr int64_t kFileDate = 1699990000;
constexpr const char* kSendFolder = "send/";
constexpr const char* kIniPath = "cfg/NOVAR.ini";
constexpr const char* kDayLogPath = "log/20231114.log";

struct Item {
  const char* name;
  FileFlags flags;
  uint16_t id;
  uint32_t size;
  uint32_t gzip_size;
};

constexpr std::array kItems{
    Item{"report.txt", FF_UPLOAD | FF_STATION, 1, 1500, 0},
    Item{"data.dbf", FF_UPLOAD | FF_STATION | FF_GZIP, 2, 900, 300},
    Item{kLogItemName, FF_UPLOAD, 3, 0, 0},
    Item{kIniItemName, FF_UPLOAD, 4, 0, 0},
    Item{"gone.txt", FF_UPLOAD | FF_STATION, 5, 10, 0},
};

std::vector<uint8_t> FirstDirectory() {
  std::vector<uint8_t> payload(kItems.size() * kFileDirEntrySize);
  for (size_t i = 0; i < kItems.size(); ++i) {
    FileDirEntry entry;
    const std::string name = kItems[i].name;
    std::copy(name.begin(), name.end(), entry.name);
    entry.flags = kItems[i].flags;
    entry.id = kItems[i].id;
    entry.size = kItems[i].size;
    entry.gzipSize = kItems[i].gzip_size;
    entry.date = static_cast<int32_t>(kFileDate);
    if (!EncodeFileDirEntry(entry, std::span(payload).subspan(i * kFileDirEntrySize))) std::abort();
  }
  return payload;
}

void LaySendFolder(fuzz::MemoryFileSystem& fs) {
  fs.PutFolder(kSendFolder);
  fs.PutFolder(std::string(kSendFolder) + "gz/");
  fs.PutFolder("cfg/");
  fs.PutFolder("log/");
  fs.PutFolder("recv/");
  const std::vector<uint8_t> plain(1500, uint8_t{'p'});
  const std::vector<uint8_t> gzip(300, uint8_t{'g'});
  const std::vector<uint8_t> text(200, uint8_t{'t'});
  fs.Put("send/report.txt", plain, kFileDate);
  fs.Put("send/report.txt.ok", {}, kFileDate);
  fs.Put("send/data.dbf", std::vector<uint8_t>(900, uint8_t{'d'}), kFileDate);
  fs.Put("send/data.dbf.OK", {}, kFileDate);
  fs.Put("send/gz/data.dbf.gz", gzip, kFileDate);
  fs.Put(kIniPath, text, kFileDate);
  fs.Put(kDayLogPath, text, kFileDate);
}

DecodedPacket Packet(PacketType type, std::span<const uint8_t> payload) {
  PacketHeader header;
  header.Type = type;
  header.Flags = PF_LAST | PF_CHECKSUM;
  header.OrgLen = static_cast<uint16_t>(payload.size());
  return DecodedPacket{header, payload};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::QuietParts quiet;
  static const std::vector<uint8_t> first_directory = FirstDirectory();
  static const StationSettings conf = [] {
    StationSettings settings;
    settings.receive_folder = "recv/";
    settings.send_folder = kSendFolder;
    settings.delete_ok_flag = true;
    return settings;
  }();

  fuzz::MemoryFileSystem fs;
  LaySendFolder(fs);
  fs.Confine({kSendFolder, std::string(kSendFolder) + "gz/", "recv/"}, {kIniPath, kDayLogPath});
  Transfers transfers(fs);
  fuzz::CountingSender sender;
  UploadRate rate;
  FileReceiver receiver(transfers, conf, sender, quiet.display, quiet.system, quiet.log, quiet.clock);
  FileUploader uploader(transfers, conf, rate, sender, quiet.display, quiet.log, quiet.clock, [] { return std::string(kDayLogPath); },
                        kIniPath);
  receiver.OnFileDir(Packet(PKT_FILE_DIR, first_directory));

  fuzz::InputReader input({data, size});
  int64_t saved = kFileDate;
  while (!input.empty()) {
    const uint8_t op = input.Byte() % 8;
    if (op == 5) {
      (void)uploader.AnswerUploadRequest();
      (void)uploader.SendNextChunk(ChunkTurn::Due);
      continue;
    }
    if (op == 6) {
      (void)uploader.SendNextChunk(ChunkTurn::Skipped);
      continue;
    }
    if (op == 7) {
      fs.Put("send/report.txt", std::vector<uint8_t>(1500, uint8_t{'q'}), ++saved);
      continue;
    }
    // Each payload in a buffer of its own size.
    const std::span<const uint8_t> run = input.Run8();
    const std::vector<uint8_t> payload(run.begin(), run.end());
    switch (op) {
      case 0:
        receiver.OnFileDir(Packet(PKT_FILE_DIR, payload));
        break;
      case 1:
        uploader.OnUploadRequest(Packet(PKT_FILE_REQUEST, payload));
        break;
      case 2:
        uploader.OnUploadDone(Packet(PKT_FILE_DONE, payload));
        break;
      case 3:
        uploader.OnUploadStop(Packet(PKT_UPLOAD_STOP, payload));
        break;
      default:
        uploader.OnUploadLimit(Packet(PKT_UPLOAD_LIMIT, payload));
        break;
    }
  }
  return 0;
}
