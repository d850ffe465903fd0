#pragma once
// Taking a station's uploads. The station applies with a one-entry
// PKT_FILE_DIR; the master lists the application back under an id of its
// own (FF_UPLOADED when the inbox already holds that version, FF_REJECTED
// when it is refused), then requests the applied files one at a time with
// PKT_FILE_REQUEST, from the bytes a partial upload of the same version
// already holds. The data go to inbox/.partial/NAME; a complete upload is
// checked against the announced size, unpacked when it travelled as gzip,
// renamed into inbox/NAME and confirmed with PKT_FILE_DONE. The station's
// own items "#LOG#" and "#INI#" are asked for by the operator and kept as
// inbox/NOVARmmdd.log and inbox/NOVAR.ini.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "tools/master/file_context.h"
#include "tools/master/partial_file.h"
#include "platform/unique_fd.h"
#include "transfer/file_messages.h"

namespace veltra {

enum class UploadKind { StationFile, Log, Ini };

class UploadService {
 public:
  explicit UploadService(FileContext& context);

  // The station's applications: PKT_FILE_DIR entries with FF_UPLOAD.
  void OnApplication(std::span<const uint8_t> payload);
  void OnBegin(const FileBegin& begin);
  void OnData(const FileData& data, PacketFlags flags);
  // The watchdog of the upload under way.
  void Poll(uint32_t now);
  uint32_t MillisUntilDue(uint32_t now) const;

  // Control commands; their answer lines.
  std::string StopCurrent();
  std::string RequestOwnItem(UploadKind kind);

 private:
  struct Item {
    UploadKind kind = UploadKind::StationFile;
    uint16_t id = 0;
    std::string name;  // UTF-8; "#LOG#" or "#INI#" for the station's own items
    std::string gbk_name;
    FileFlags flags;
    uint32_t size = 0;
    uint32_t gzip_size = 0;
    int32_t date = 0;
    std::string version;  // name, date, sizes and gzip flag: one applied version
  };
  struct Current {
    Item item;
    std::string final_name;  // in the inbox
    PartialFile file;
    uint32_t offset = 0;  // where the last request asked the data to start
    uint32_t received = 0;
    bool begun = false;
    uint32_t last_activity = 0;
    int requests = 0;
    uint64_t chunks = 0;
  };

  void Apply(const FileDirEntry& entry);
  void Refuse(const FileDirEntry& entry, const std::string& why);
  void ListBack(const Item& item, FileFlags extra_flags);
  bool IsWaitingOrCurrent(uint16_t id) const;
  bool InboxHolds(const Item& item) const;

  void RequestNext();
  void Request(Item item);
  void SendRequest();
  uint32_t ResumeOffset(const Item& item);
  bool OpenPartial();
  void Complete();
  void Reject(const std::string& why);
  void RequestAgain(const std::string& why);
  void Finish();

  std::filesystem::path PartialDir() const;
  std::filesystem::path PartialPath(const Item& item) const;
  std::filesystem::path MetaPath(const Item& item) const;
  std::filesystem::path UnpackedPath(const Item& item) const;
  void RemovePartial(const Item& item) const;
  std::optional<uint32_t> Expected(const Item& item) const;

  FileContext& context_;
  std::deque<Item> waiting_;
  std::optional<Current> current_;
  std::set<std::string> rejected_;        // versions refused on this connection
  std::optional<uint16_t> last_ignored_;  // data of an id not under way: logged once
};

// A name from the station that may be used as a file name of the inbox: a
// plain name, not hidden, no control characters, not a reserved item name.
bool IsSafeUploadName(std::string_view utf8_name);

// "NOVARmmdd.log" of the station's day (UTC+8) at the given instant.
std::string StationLogName(int64_t seconds);

}  // namespace veltra
