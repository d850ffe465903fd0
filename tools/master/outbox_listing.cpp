#include "tools/master/outbox_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "platform/free_with.h"
#include "platform/unique_fd.h"
#include "text/gbk_text.h"
#include "tools/master/gzip_files.h"
#include "tools/master/master_log.h"
#include "tools/master/outbox_manifest.h"

namespace veltra {
namespace {

// The entry's size fields are 32 bits wide, so 4294967295 bytes is the largest size that can be
// listed.
constexpr int64_t kLargestListedSize = std::numeric_limits<uint32_t>::max();

OutboxManifest ReadManifest(const std::filesystem::path& outbox) {
  std::ifstream in(outbox / kManifestName, std::ios::binary);
  // An outbox without a manifest is normal: each file then gets the default flags.
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return ParseOutboxManifest(text.str());
}

// The names of the folder's entries that may be listed, sorted.
std::vector<std::string> VisibleNames(const std::filesystem::path& outbox) {
  std::vector<std::string> names;
  // With the error code, a missing folder or an error halfway ends the loop with the names found
  // so far and throws nothing.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(outbox, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && name.front() != '.') names.push_back(name);
  }
  // Directory order is unspecified; sorting gives the same listing, and the same order of id
  // requests, for the same names.
  std::sort(names.begin(), names.end());
  return names;
}

bool HasControlCharacter(std::string_view name) {
  // The cast matters for UTF-8: where char is signed, a byte such as 0xE5 is -27 and would count
  // as below 0x20.
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A name the station can take as a plain file name of its receive folder.
Status CheckListableName(std::string_view name) {
  if (name.find('\\') != std::string_view::npos || HasControlCharacter(name)) {
    return Failure{"a backslash or a control character in the name"};
  }
  return {};
}

FileFlags FlagsOf(const ManifestFlags& m) {
  FileFlags flags = m.manual ? FileFlags{} : FF_AUTO;
  if (m.gzip) flags |= FF_GZIP;
  return flags;
}

// The file's status when the outbox entry is a regular file; anything else
// is passed over without a word.
std::optional<struct stat> RegularFile(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is listed like the file itself.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st;
}

// One file of the outbox, or the reason it is not listed.
Result<OfferedFile> Offer(const std::filesystem::path& cache, const std::filesystem::path& path,
                          const struct stat& st, const std::string& name,
                          const OutboxManifest& manifest, const IdSource& ids) {
  if (Status listable = CheckListableName(name); !listable.ok()) return Failure{listable.reason()};
  if (st.st_size > kLargestListedSize) return Failure{"larger than 4 GB"};
  OfferedFile offered;
  FileDirEntry& entry = offered.entry;
  if (Status named = FillNameAndDate(name, st.st_mtim.tv_sec, entry); !named.ok()) {
    return Failure{named.reason()};
  }
  const auto flags = manifest.files.find(name);
  const ManifestFlags m = flags == manifest.files.end() ? ManifestFlags{} : flags->second;
  entry.flags = FlagsOf(m);
  entry.attributes = m.open ? FA_OPEN : 0;
  entry.size = static_cast<uint32_t>(st.st_size);
  offered.name = name;
  offered.source = path;
  // The entry keeps the plain size and adds the compressed one, while the source switches to the
  // cached copy, so the bytes read later match gzipSize.
  if (m.gzip) {
    const Result<std::filesystem::path> copy = CachedGzip(path, cache);
    if (!copy.ok()) return Failure{copy.reason()};
    std::error_code ec;
    const uintmax_t gzip_size = std::filesystem::file_size(*copy, ec);
    if (ec) return Failure{"its gzip copy cannot be read"};
    if (gzip_size > static_cast<uintmax_t>(kLargestListedSize)) {
      return Failure{"its gzip copy is larger than 4 GB"};
    }
    entry.gzipSize = static_cast<uint32_t>(gzip_size);
    offered.source = *copy;
  }
  // Asked for last, so a file refused for another reason uses up no id. An id of 0 means that none
  // is left.
  entry.id = ids("outbox/" + name);
  if (entry.id == 0) return Failure{"the station's file ids are used up"};
  return offered;
}

}  // namespace

// All checks come before the first write, so a failure leaves the entry as it was.
Status FillNameAndDate(std::string_view utf8_name, int64_t mtime, FileDirEntry& entry) {
  const std::optional<std::string> gbk = Utf8ToGbk(utf8_name);
  if (!gbk) return Failure{"the name has no GBK form"};
  // Keeps room for the closing zero: 63 bytes fit, while 32 two-byte characters make 64 and are
  // refused.
  if (gbk->size() >= kFileNameField) {
    return Failure{"the name is " + std::to_string(gbk->size()) + " bytes in GBK, more than 63"};
  }
  if (mtime < std::numeric_limits<int32_t>::min() || mtime > std::numeric_limits<int32_t>::max()) {
    return Failure{"its modification time does not fit 32 bits"};
  }
  // Clears the whole field first, so no bytes of an earlier name remain behind a shorter one.
  std::memset(entry.name, 0, sizeof entry.name);
  std::memcpy(entry.name, gbk->data(), gbk->size());
  entry.date = static_cast<int32_t>(mtime);
  return {};
}

OutboxListing ScanOutbox(const std::filesystem::path& outbox, const std::filesystem::path& cache,
                         const IdSource& ids) {
  OutboxListing listing;
  const OutboxManifest manifest = ReadManifest(outbox);
  for (const std::string& complaint : manifest.complaints) {
    listing.complaints.push_back(std::string(kManifestName) + " " + complaint);
  }
  for (const std::string& name : VisibleNames(outbox)) {
    const std::filesystem::path path = outbox / name;
    const std::optional<struct stat> st = RegularFile(path);
    if (!st) continue;
    Result<OfferedFile> offered = Offer(cache, path, *st, name, manifest, ids);
    if (offered.ok()) {
      listing.files.push_back(std::move(*offered));
    } else {
      listing.complaints.push_back(Printable(name) + " is not listed: " + offered.reason());
    }
  }
  return listing;
}

std::string OutboxSignature(const std::filesystem::path& outbox) {
  // Runs every poll interval on the connection's thread, over outboxes of
  // thousands of files: one directory descriptor and fstatat by name, not a
  // path walk from the root for each file.
  UniqueFd fd(::open(outbox.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // An outbox that cannot be opened gives an empty signature, as does one without entries.
  if (!fd) return {};
  const std::unique_ptr<DIR, FreeWith<::closedir>> dir(::fdopendir(fd.get()));
  if (!dir) return {};
  // closedir also closes the descriptor, so UniqueFd must let go of it or it would be closed
  // twice. Until fdopendir has succeeded, UniqueFd still owns it.
  [[maybe_unused]] const int owned_by_dir = fd.release();
  std::vector<std::string> lines;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    // Only these two are passed over, so a change to the manifest or to a hidden file changes the
    // signature too.
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Passes over an entry that vanished after readdir returned it.
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, 0) != 0) continue;
    std::string line(name);
    // A zero byte cannot occur in a file name, so the name and the numbers after it cannot run
    // together.
    line += '\0';
    line += std::to_string(st.st_size);
    line += '\0';
    line += std::to_string(st.st_mtim.tv_sec);
    line += '.';
    // Tells apart two writes within the same second. The nanoseconds are not padded, so .5 means
    // five of them; the text is for comparing only.
    line += std::to_string(st.st_mtim.tv_nsec);
    line += '\0';
    line += std::to_string(st.st_mode);
    lines.push_back(std::move(line));
  }
  // readdir may return the same entries in another order, which must not look like a change.
  std::sort(lines.begin(), lines.end());
  std::string signature;
  for (const std::string& line : lines) {
    signature += line;
    signature += '\n';
  }
  return signature;
}

}  // namespace veltra
