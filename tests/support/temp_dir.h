#pragma once
// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace veltra::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Whole-file helpers for fixtures.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
std::string ReadFile(const std::filesystem::path& path);
// Whether the path exists within limit (a file another thread or process is
// about to write).
bool WaitForFile(const std::filesystem::path& path, std::chrono::milliseconds limit);
// Sets a file's modification time to the given seconds since 1970.
void SetFileTime(const std::filesystem::path& path, int64_t seconds);

}  // namespace veltra::test
