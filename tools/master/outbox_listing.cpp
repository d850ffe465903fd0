#include "tools/master/outbox_listing.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "text/gbk_text.h"
#include "tools/master/gzip_files.h"
#include "tools/master/master_log.h"
#include "tools/master/outbox_manifest.h"

namespace veltra {
namespace {

constexpr int64_t kLargestListedSize = std::numeric_limits<uint32_t>::max();

OutboxManifest ReadManifest(const std::filesystem::path& outbox) {
  std::ifstream in(outbox / kManifestName, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return ParseOutboxManifest(text.str());
}

// The names of the folder's entries that may be listed, sorted.
std::vector<std::string> VisibleNames(const std::filesystem::path& outbox) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(outbox, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && name.front() != '.') names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool HasControlCharacter(std::string_view name) {
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A name the station can take as a plain file name of its receive folder.
bool IsListableName(std::string_view name, std::string& why_not) {
  if (name.find('\\') != std::string_view::npos || HasControlCharacter(name)) {
    why_not = "a backslash or a control character in the name";
    return false;
  }
  return true;
}

uint8_t FlagsOf(const ManifestFlags& m) {
  uint8_t flags = m.manual ? 0 : FF_AUTO;
  if (m.gzip) flags |= FF_GZIP;
  return flags;
}

// One file of the outbox; false with the reason when it is not listed.
bool Offer(const std::filesystem::path& outbox, const std::filesystem::path& cache,
           const std::string& name, const OutboxManifest& manifest, const IdSource& ids,
           OfferedFile& offered, std::string& why_not) {
  const std::filesystem::path path = outbox / name;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;  // not a file: silent
  if (!IsListableName(name, why_not)) return false;
  if (st.st_size > kLargestListedSize) {
    why_not = "larger than 4 GB";
    return false;
  }
  FileDirEntry& entry = offered.entry;
  if (!FillNameAndDate(name, st.st_mtim.tv_sec, entry, why_not)) return false;
  const auto flags = manifest.files.find(name);
  const ManifestFlags m = flags == manifest.files.end() ? ManifestFlags{} : flags->second;
  entry.flags = FlagsOf(m);
  entry.attributes = m.open ? FA_OPEN : 0;
  entry.size = static_cast<uint32_t>(st.st_size);
  offered.name = name;
  offered.source = path;
  if (m.gzip) {
    const std::optional<std::filesystem::path> copy = CachedGzip(path, cache, why_not);
    if (!copy) return false;
    std::error_code ec;
    const uintmax_t gzip_size = std::filesystem::file_size(*copy, ec);
    if (ec || gzip_size > static_cast<uintmax_t>(kLargestListedSize)) {
      why_not = ec ? "its gzip copy cannot be read" : "its gzip copy is larger than 4 GB";
      return false;
    }
    entry.gzipSize = static_cast<uint32_t>(gzip_size);
    offered.source = *copy;
  }
  entry.id = ids("outbox/" + name);
  if (entry.id == 0) {
    why_not = "the station's file ids are used up";
    return false;
  }
  return true;
}

}  // namespace

bool FillNameAndDate(std::string_view utf8_name, int64_t mtime, FileDirEntry& entry,
                     std::string& why_not) {
  const std::optional<std::string> gbk = Utf8ToGbk(utf8_name);
  if (!gbk) {
    why_not = "the name has no GBK form";
    return false;
  }
  if (gbk->size() >= kFileNameField) {
    why_not = "the name is " + std::to_string(gbk->size()) + " bytes in GBK, more than 63";
    return false;
  }
  if (mtime < std::numeric_limits<int32_t>::min() || mtime > std::numeric_limits<int32_t>::max()) {
    why_not = "its modification time does not fit 32 bits";
    return false;
  }
  std::memset(entry.name, 0, sizeof entry.name);
  std::memcpy(entry.name, gbk->data(), gbk->size());
  entry.date = static_cast<int32_t>(mtime);
  return true;
}

OutboxListing ScanOutbox(const std::filesystem::path& outbox, const std::filesystem::path& cache,
                         const IdSource& ids) {
  OutboxListing listing;
  const OutboxManifest manifest = ReadManifest(outbox);
  for (const std::string& complaint : manifest.complaints) {
    listing.complaints.push_back(std::string(kManifestName) + " " + complaint);
  }
  for (const std::string& name : VisibleNames(outbox)) {
    OfferedFile offered;
    std::string why_not;
    if (Offer(outbox, cache, name, manifest, ids, offered, why_not)) {
      listing.files.push_back(std::move(offered));
    } else if (!why_not.empty()) {
      listing.complaints.push_back(Printable(name) + " is not listed: " + why_not);
    }
  }
  return listing;
}

std::string OutboxSignature(const std::filesystem::path& outbox) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(outbox, ec), end; !ec && it != end;
       it.increment(ec)) {
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0) continue;
    lines.push_back(it->path().filename().string() + '\0' + std::to_string(st.st_size) + '\0' +
                    std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec) +
                    '\0' + std::to_string(st.st_mode));
  }
  std::sort(lines.begin(), lines.end());
  std::string signature;
  for (const std::string& line : lines) signature += line + '\n';
  return signature;
}

}  // namespace veltra
