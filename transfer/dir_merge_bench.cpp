// Merging the master's file directory: 10 000 and 100 000 entries, in
// PKT_FILE_DIR packets of 51 entries, into a fresh list over an empty receive
// folder (every entry is a new download that is looked for on disk). The
// master's ids are 16 bits wide, so past 65 535 entries the ids come round
// again with new dates: those entries take the path of a known id whose
// listing changed (renamed, back to FileStatus::Need).
//
// After the runs the program prints both times and their ratio; a merge that
// grows linearly with the directory gives a ratio near 10.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/null_transfer_display.h"
#include "log/event_log.h"
#include "platform/clock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/fake_system.h"
#include "transfer/file_receiver.h"

namespace veltra {
namespace {

constexpr int kRepetitions = 5;
constexpr size_t kEntriesPerPacket = kMaxPayload / kFileDirEntrySize;  // 51
constexpr int32_t kBaseDate = 1190000000;
// Ids run from 0 to 0xFFFE, so entry 65 535 takes id 0 again and the list never holds more than 65
// 535 records.
constexpr uint32_t kIdCount = 0xFFFF;  // 0xFFFF itself names the station's applications

// Reports each send as done, and NullDisplay below drops what it is shown, so neither adds work to
// the timed merge.
class NullSender : public PacketSender {
 public:
  bool SendPacket(const void*, int, bool) override { return true; }
};

using Payload = std::vector<uint8_t>;

// Starts a new packet at each multiple of 51: 10 000 entries fill 196 packets and leave 4 entries
// for a 197th.
std::vector<Payload> DirectoryPackets(size_t entries) {
  std::vector<Payload> packets;
  for (size_t i = 0; i < entries; ++i) {
    if (i % kEntriesPerPacket == 0) packets.emplace_back();
    FileDirEntry entry;
    std::snprintf(entry.name, sizeof entry.name, "JJ%06zu.DBF", i);
    // FF_AUTO alone makes a plain download, neither upload nor gzip, so a new record costs one
    // look for its plain file.
    entry.flags = FF_AUTO;
    entry.id = static_cast<uint16_t>(i % kIdCount);
    entry.size = static_cast<uint32_t>(1000 + i);
    entry.date = kBaseDate + static_cast<int32_t>(i);
    Payload& packet = packets.back();
    // The packet grows first and the span is taken after, since growing may move the bytes.
    packet.resize(packet.size() + kFileDirEntrySize);
    EncodeFileDirEntry(entry, std::span(packet).last(kFileDirEntrySize));
  }
  return packets;
}

struct Station {
  Station() : log(clock) {
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directories(dir / "log");
    std::filesystem::create_directories(dir / "recv");
    log.FixLogDir((dir / "bin").string());
    conf.receive_folder = (dir / "recv").string() + "/";
  }
  test::TempDir dir;
  test::FakeSystem host;
  SystemClock clock;
  EventLog log;
  StationSettings conf;
  NullSender sender;
  test::NullTransferDisplay display;
};

// Built at the first call and then kept, so both sizes run over the same folders and their setup
// is not timed.
Station& Shared() {
  static Station station;
  return station;
}

void Merge(benchmark::State& state) {
  const size_t entries = static_cast<size_t>(state.range(0));
  const std::vector<Payload> packets = DirectoryPackets(entries);
  Station& s = Shared();
  PacketHeader header;
  header.Type = PKT_FILE_DIR;
  for (auto _ : state) {
    // Building and destroying the list stay outside the timing. Each pass needs a fresh one, or
    // the second would find the ids already known.
    state.PauseTiming();
    auto transfers = std::make_unique<Transfers>();
    auto receiver = std::make_unique<FileReceiver>(*transfers, s.conf, s.sender, s.display, s.host, s.log, s.clock);
    state.ResumeTiming();
    for (const Payload& packet : packets) receiver->OnFileDir(DecodedPacket{header, packet});
    state.PauseTiming();
    size_t records = 0;
    {
      // The inner scope gives the lock back before transfers, which contains it, is destroyed.
      MutexLock hold(transfers->lock);
      records = transfers->files.size();
    }
    // 10 000 entries must leave 10 000 records, but 100 000 leave 65 535, the other 34 465 having
    // updated known ids.
    if (records != std::min<size_t>(entries, kIdCount)) state.SkipWithError("wrong record count");
    // The receiver works on *transfers and so goes first.
    receiver.reset();
    transfers.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * entries));
}

double Fastest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min") {
        // Times come in run.time_unit, and the two multipliers turn them into milliseconds: 2500
        // us * 1e3 / 1e6 = 2.5 ms.
        fastest_ms[run.run_name.args] = run.GetAdjustedRealTime() *
                                        benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                                        benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> fastest_ms;
};

// A size with no recorded time, such as one filtered out on the command line, counts as 0 here.
void PrintRatio(const RecordingReporter& reporter) {
  const auto find = [&](const char* args) {
    const auto it = reporter.fastest_ms.find(args);
    return it == reporter.fastest_ms.end() ? 0.0 : it->second;
  };
  const double small = find("10000");
  const double large = find("100000");
  std::printf("\nDirectory merge, fastest of %d runs:\n", kRepetitions);
  // Milliseconds times 1000 are microseconds: 5 ms over 10 000 entries is 0.50 us each.
  std::printf("  10 000 entries:  %9.2f ms  (%.2f us/entry)\n", small, small * 1000 / 10000);
  std::printf("  100 000 entries: %9.2f ms  (%.2f us/entry)\n", large, large * 1000 / 100000);
  std::printf("  ratio:           %9.2f  (linear growth: about 10)\n", small > 0 ? large / small : 0.0);
}

}  // namespace
}  // namespace veltra

int main(int argc, char** argv) {
  // RecordingReporter looks for the statistic by the name "min", and PrintRatio looks up the sizes
  // by their argument text, so these must change together.
  benchmark::RegisterBenchmark("merge", veltra::Merge)
      ->Arg(10000)
      ->Arg(100000)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(veltra::kRepetitions)
      ->ComputeStatistics("min", veltra::Fastest)
      ->ReportAggregatesOnly(true);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  veltra::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  veltra::PrintRatio(reporter);
  benchmark::Shutdown();
  return 0;
}
