/*
 * Finds the folder's own spelling of a name received in another case, and recognises and strips
 * the suffix of upload flags.
 */
#include "transfer/send_folder.h"

#include "transfer/file_list.h"
#include "transfer/file_names.h"

namespace veltra {

std::optional<std::string> FindFileIgnoringCase(FileSystem& fs, const std::string& folder, std::string_view name) {
  if (!IsPlainFileName(name)) return std::nullopt;
  const std::string exact(name);
  // An exact match saves listing the folder.
  if (const std::optional<FileInfo> info = fs.Stat(folder + exact); info && !info->is_folder) return exact;
  const std::optional<std::vector<std::string>> entries = fs.ListFiles(folder);
  if (!entries) return std::nullopt;
  const std::string wanted = AsciiUpper(name);
  for (const std::string& entry : *entries) {
    if (AsciiUpper(entry) == wanted) return entry;
  }
  return std::nullopt;
}

bool IsOkFlagName(std::string_view name) {
  // The size test comes first, so substr never starts past the end; a bare ".ok" is no flag.
  return name.size() > kOkSuffix.size() && AsciiUpper(name.substr(name.size() - kOkSuffix.size())) == ".OK";
}

std::string_view FlaggedName(std::string_view flag) {
  // The suffix itself is not checked.
  return flag.size() < kOkSuffix.size() ? flag : flag.substr(0, flag.size() - kOkSuffix.size());
}

}  // namespace veltra
