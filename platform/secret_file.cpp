/*
 * Opens the file once and takes its type, mode and text through that one descriptor, so the file
 * checked is the file read. A refusal returns the default result: ok false and no text.
 * IsOpenToOthers looks the path up afresh, and SecretFileRefusal only words the message.
 */
#include "platform/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "platform/unique_fd.h"

namespace veltra {
namespace {

constexpr size_t kMaxSecretFileSize = 4096;
constexpr mode_t kGroupAndOthers = 077;

}  // namespace

SecretFileRead ReadSecretFile(const std::string& path) {
  SecretFileRead result;
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return result;
  struct stat info {};
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & kGroupAndOthers) != 0) return result;
  // Read straight into a buffer wiped here: a stream's own buffer would be
  // freed with the text still in it.
  std::array<char, kMaxSecretFileSize> buffer{};
  const ssize_t got = read(fd.get(), buffer.data(), buffer.size());
  if (got >= 0) {
    const std::string_view text(buffer.data(), static_cast<size_t>(got));
    // For "s3cret\r\n" the search gives 6, so six bytes are kept; without a line end it gives npos
    // and substr takes all that was read.
    result.text = SecretText(text.substr(0, text.find_first_of("\r\n")));
    result.ok = true;
  }
  WipeBytes(buffer.data(), buffer.size());
  return result;
}

bool IsOpenToOthers(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & kGroupAndOthers) != 0;
}

std::string SecretFileRefusal(std::string_view kind, std::string_view path) {
  std::string text = "无法使用";
  text.append(kind).append("'").append(path).append("'（文件须可读，权限应为600）");
  return text;
}

}  // namespace veltra
