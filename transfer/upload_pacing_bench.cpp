// The achieved upload rate against the rate the master sets: the real pass
// scheduler with its byte budget and the real pass of file work (scan,
// watchdog, answer, chunks) on the real clock, sending a file in 4096-byte packets into a sink that
// counts their bytes. The rate is taken from the first data packet to the
// last, over whole packets (header included, as the master's setting counts
// them), and printed beside the set rate with their ratio (goal: within 3 %).

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/null_transfer_display.h"
#include "log/event_log.h"
#include "link/wire_coding.h"
#include "platform/clock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/fake_system.h"
#include "transfer/file_receiver.h"
#include "transfer/file_uploader.h"
#include "transfer/send_cycle.h"
#include "transfer/upload_pacing.h"
#include "transfer/upload_preparation.h"

namespace veltra {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

constexpr int kPacketSize = 4096;
constexpr uint16_t kItemId = 1;
// Each run lasts about five seconds.
constexpr double kRunSeconds = 5.0;

class CountingSink : public PacketSender {
 public:
  bool SendPacket(const void* packet, int length, bool) override {
    if (static_cast<const uint8_t*>(packet)[0] != TypeByte(PKT_FILE_DATA)) return true;
    const SteadyTime now = std::chrono::steady_clock::now();
    if (packets == 0) first = now;
    last = now;
    if (packets > 0) bytes_after_first += length;
    ++packets;
    return true;
  }
  int packets = 0;
  int64_t bytes_after_first = 0;
  SteadyTime first, last;
};

DecodedPacket Packet(PacketType type, const std::vector<uint8_t>& payload) {
  PacketHeader header;
  header.Type = type;
  return DecodedPacket{header, payload};
}

// One station's file work over its own send folder, with a file of the given
// number of full chunks listed by the master and requested from offset 0.
struct UploadRun {
  explicit UploadRun(int64_t speed, int chunks) : log(clock) {
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directories(dir / "log");
    std::filesystem::create_directories(dir / "send");
    std::filesystem::create_directories(dir / "recv");
    log.FixLogDir((dir / "bin").string());
    conf.receive_folder = (dir / "recv").string() + "/";
    conf.send_folder = (dir / "send").string() + "/";
    conf.send_type = 0;
    conf.compress = false;
    rate.SetMaxPacketSize(kPacketSize);
    rate.SetMaxSpeed(speed);
    rate.RecomputePassInterval();

    const size_t size = static_cast<size_t>(chunks) * rate.ChunkSize();
    test::WriteFile(dir / "send" / "RATE.DAT", std::string(size, 'r'));
    struct stat status {};
    ::stat((dir / "send" / "RATE.DAT").c_str(), &status);

    std::vector<uint8_t> entry(kFileDirEntrySize);
    FileDirEntry listed;
    std::snprintf(listed.name, sizeof listed.name, "RATE.DAT");
    listed.flags = FF_UPLOAD | FF_STATION;
    listed.id = kItemId;
    listed.size = static_cast<uint32_t>(size);
    listed.date = static_cast<int32_t>(status.st_mtim.tv_sec);
    EncodeFileDirEntry(listed, entry);
    receiver.OnFileDir(Packet(PKT_FILE_DIR, entry));
    std::vector<uint8_t> request(kFileRequestSize, 0);
    EncodeFixed16(request.data(), kItemId);
    uploader.OnUploadRequest(Packet(PKT_FILE_REQUEST, request));
  }

  // The Send Thread's loop, as the station runs it.
  void RunUntilSent(int chunks) {
    PassScheduler scheduler(rate);
    const StopSignal never;
    WakeSignal wake(never);
    while (sink.packets < chunks) {
      const std::chrono::microseconds wait(scheduler.WaitBefore(clock.MonotonicMicros()));
      if (clock.WaitFor(wake, wait) == WaitEnd::Stopped) return;
      scheduler.BeginPass(clock.MonotonicMicros());
      scheduler.EndPass(
          SendCycle(clock.Now(), scheduler.budget(), transfers, conf, receiver, preparation, uploader));
    }
  }

  test::TempDir dir;
  test::FakeSystem host;
  SystemClock clock;
  EventLog log;
  StationSettings conf;
  CountingSink sink;
  test::NullTransferDisplay display;
  UploadRate rate;
  Transfers transfers;
  FileReceiver receiver{transfers, conf, sink, display, host, log, clock};
  UploadPreparation preparation{transfers, conf, sink, log, clock};
  FileUploader uploader{transfers, conf, rate, sink, display, log, clock, [this] { return log.DayFilePath(); }};
};

void UploadRateBench(benchmark::State& state) {
  const int64_t speed = state.range(0);
  double achieved = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int chunks = static_cast<int>(kRunSeconds * static_cast<double>(speed) / (8.0 * kPacketSize)) + 1;
    UploadRun run(speed, chunks);
    state.ResumeTiming();
    run.RunUntilSent(chunks);
    state.PauseTiming();
    const double seconds = std::chrono::duration<double>(run.sink.last - run.sink.first).count();
    achieved = seconds > 0 ? static_cast<double>(run.sink.bytes_after_first) * 8 / seconds : 0;
    state.ResumeTiming();
  }
  const double ratio = achieved / static_cast<double>(speed);
  state.counters["set_bps"] = static_cast<double>(speed);
  state.counters["achieved_bps"] = achieved;
  state.counters["ratio"] = ratio;
  std::printf("upload rate: set %8lld bit/s, achieved %10.0f bit/s, ratio %.4f (%+.2f %%)\n",
              static_cast<long long>(speed), achieved, ratio, (ratio - 1) * 100);
}

BENCHMARK(UploadRateBench)
    ->Arg(64000)
    ->Arg(512000)
    ->Arg(1000000)
    ->Arg(4096000)
    ->Arg(10000000)
    ->Arg(20000000)
    ->Arg(50000000)
    ->Arg(100000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veltra
