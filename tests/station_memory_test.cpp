// What the running station keeps of its system password: after the sign-on
// no plain copy of it may be found anywhere in the process's memory. Copies
// left behind by a read buffer, a conversion, the sign-on packet, the codec or
// the send queue all survive in freed heap or dead stack until overwritten.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <sstream>

#include "tests/support/process_memory.h"
#include "tests/support/station_against_master.h"
#include "text/gbk_text.h"

// Without the preload (the sanitizer builds), ASan's quarantine keeps freed
// memory unused for a while of its own accord; TSan's allocator does not.
#if defined(__SANITIZE_THREAD__)
#define VELTRA_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELTRA_UNDER_TSAN 1
#endif
#endif

namespace veltra {
namespace {

using namespace std::chrono_literals;

// UTF-32LE of a UTF-8 text of one- to three-byte sequences: the form a
// conversion passes through on its way to GBK.
std::string Utf32Le(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    uint32_t code = b;
    size_t length = 1;
    if (b >= 0xE0) {
      code = b & 0x0Fu;
      length = 3;
    } else if (b >= 0xC0) {
      code = b & 0x1Fu;
      length = 2;
    }
    for (size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((code >> shift) & 0xFF));
    i += length;
  }
  return out;
}

std::vector<test::Needle> FormsOf(const std::string& password) {
  std::vector<test::Needle> needles = {{"UTF-8", password}, {"UTF-32LE", Utf32Le(password)}};
  const std::optional<std::string> gbk = Utf8ToGbk(password);
  if (gbk && *gbk != password) needles.push_back({"GBK", *gbk});
  return needles;
}

std::string Describe(const std::vector<test::MemoryHit>& hits) {
  std::ostringstream text;
  for (const test::MemoryHit& hit : hits) {
    text << hit.needle_name << " at +0x" << std::hex << hit.offset << std::dec << " in " << hit.region << "\n";
  }
  return text.str();
}

// The station as StartStationProcess starts it, with freed memory kept as it
// was where the build allows it: a copy left in a freed buffer is found
// whether or not the allocator has reused that buffer by the time of the scan.
// The password comes from a file or, typed, from standard input.
std::unique_ptr<test::ChildProcess> StartStation(const test::StationInstall& install, const std::string& password,
                                                 bool typed) {
  std::vector<std::string> args = {install.executable(), "--no-set-clock"};
  test::ChildOptions options;
  options.working_dir = install.bin().string();
  if (typed) {
    options.stdin_text = password + "\n";
  } else {
    args.insert(args.end(), {"--password-file", install.WritePasswordFile(password).string()});
  }
#ifdef VELTRA_KEEP_FREED_MEMORY
  options.extra_env.push_back(std::string("LD_PRELOAD=") + VELTRA_KEEP_FREED_MEMORY);
#endif
  return std::make_unique<test::ChildProcess>(args, options);
}

TEST(StationMemoryTest, NoPlainCopyOfThePasswordAfterSignOn) {
#ifdef VELTRA_UNDER_TSAN
  GTEST_SKIP() << "ThreadSanitizer's allocator hands freed memory back at once: the plain and ASan builds run this";
#endif
  const struct {
    const char* name;
    const char* password;
    bool typed;
  } cases[] = {
      {"ascii from a file", "Scan-7q2x-k9Pw", false},
      {"chinese from a file", "密码扫描7q2x", false},  // GBK: 12 bytes
      {"chinese typed", "密码扫描7q2x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::MasterSetup setup;
    setup.stations.push_back({test::kE2eStation, c.password});
    test::MasterProcess master(dir.path(), setup);
    ASSERT_TRUE(master.started()) << master.failure();
    const auto install = test::InstallFor(master);
    const auto station = StartStation(*install, c.password, c.typed);
    ASSERT_TRUE(station->WaitForOutput(test::kMasterReadyLine, 15s)) << station->Stdout() << station->Stderr();

    const auto hits = test::FindInProcessMemory(station->pid(), FormsOf(c.password), 10s);
    ASSERT_TRUE(hits.has_value()) << "the station's memory could not be read";
    EXPECT_TRUE(hits->empty()) << Describe(*hits);

    // Continued after the scan, the station still works and ends cleanly.
    station->Signal(SIGTERM);
    EXPECT_EQ(station->Wait(10s), 0) << station->Stderr();
  }
}

}  // namespace
}  // namespace veltra
