// Encoding and decoding one full packet (4080 bytes of transaction-like text)
// with each combination of the compression, cipher and checksum flags, beside
// zlib's one-call compress and uncompress alone on the same payload.
//
// Two ways of comparing them: every case on its own (the fastest of several
// repetitions), and, for the compressed cases, a paired run that alternates
// one plain zlib call and one codec call in the same loop, so that load from
// elsewhere on the machine weighs on both alike. After the runs the program
// prints codec time / plain zlib time for the compressed cases.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "log/event_log.h"
#include "link/last_packet_sink.h"
#include "link/packet_codec.h"
#include "platform/clock.h"
#include "tests/support/sample_text.h"

namespace veltra {
namespace {

using Bytes = std::vector<uint8_t>;
using SteadyClock = std::chrono::steady_clock;

constexpr int kRepetitions = 7;

// Accepts every packet, so SendPacket never waits and the timing holds no queue work.
// DoNotOptimize keeps the compiler from dropping the encoding as unused.
class DiscardingSink : public PacketSink {
 public:
  bool Send(const void* data, int length) override {
    benchmark::DoNotOptimize(data);
    benchmark::DoNotOptimize(length);
    return true;
  }
  bool IsLinkUp() const override { return true; }
};

// Lines of a fund transaction file: dates, codes, kinds, amounts, accounts.
Bytes TransactionText(size_t size) {
  std::mt19937 random(20070816);
  std::string text;
  test::AppendTransactionLines(random, text, size);
  return Bytes(text.begin(), text.end());
}

const Bytes& Payload() {
  static const Bytes payload = TransactionText(kMaxPayload);
  return payload;
}

// The members must stay in this order: log is built on clock, and codec keeps references to sink,
// clock and log. Those references also mean that a copied Station would still use the first one's
// members.
struct Station {
  Station() : log(clock), codec(sink, clock, log, DefaultCipherTable()) {}
  SystemClock clock;
  EventLog log;
  DiscardingSink sink;
  PacketCodec codec;
};

Station& Shared() {
  static Station station;
  return station;
}

Bytes PlainPacket(PacketFlags flags) {
  // The lengths and the checksum stay 0 because SendPacket computes them. With the 4080 payload
  // bytes the packet reaches MAX_PACKET, the largest size accepted.
  const auto header = EncodeHeader(PacketHeader{.Type = PKT_FILE_DATA, .Flags = flags});
  Bytes packet(header.begin(), header.end());
  packet.insert(packet.end(), Payload().begin(), Payload().end());
  return packet;
}

Bytes WirePacket(PacketFlags flags) {
  LastPacketSink capture;
  PacketCodec encoder(capture, Shared().clock, Shared().log, DefaultCipherTable());
  const Bytes plain = PlainPacket(flags);
  // The capturing sink accepts every packet.
  if (!encoder.SendPacket(plain.data(), static_cast<int>(plain.size()), true)) return {};
  return capture.last;
}

std::string FlagName(PacketFlags flags) {
  std::string name;
  if (flags.Has(PF_COMPRESS)) name += "compress+";
  if (flags.Has(PF_ENCRYPT)) name += "encrypt+";
  if (flags.Has(PF_CHECKSUM)) name += "checksum+";
  // Drops the last plus sign: "compress+checksum+" becomes "compress+checksum". PF_LAST adds no
  // word, so a set with only that bit is called "plain".
  return name.empty() ? "plain" : name.substr(0, name.size() - 1);
}

// One operation of each side; each returns so that the loops stay honest.
struct Encoder {
  explicit Encoder(PacketFlags flags) : plain(PlainPacket(flags)) {}
  // The packet can be sent again and again because SendPacket works on its own copy.
  bool Run() { return Shared().codec.SendPacket(plain.data(), static_cast<int>(plain.size()), true); }
  Bytes plain;
};

struct Decoder {
  explicit Decoder(PacketFlags flags) : wire(WirePacket(flags)), received(wire.size()), out(kMaxPayload) {}
  // Deciphering works in place, so every call starts from the received bytes.
  bool Run() {
    // This copy is part of the measured time. Both vectors have the same size, so it reuses the
    // storage and allocates nothing.
    received = wire;
    return Shared().codec.DecodePacket(received, out.data(), kMaxPayload) == DecodeResult::Decoded;
  }
  Bytes wire, received, out;
};

struct PlainCompress {
  bool Run() {
    uLongf size = static_cast<uLongf>(out.size());
    // Uses zlib's default level, as the codec does, but sets up a new deflate state on each call
    // where the codec resets one. A ratio below 1 for encoding is therefore possible.
    return compress(out.data(), &size, Payload().data(), static_cast<uLong>(Payload().size())) == Z_OK;
  }
  Bytes out = Bytes(static_cast<size_t>(kMaxPayload * 1.2 + 12));
};

struct PlainUncompress {
  PlainUncompress() : zipped(static_cast<size_t>(kMaxPayload * 1.2 + 12)), out(kMaxPayload) {
    uLongf size = static_cast<uLongf>(zipped.size());
    compress(zipped.data(), &size, Payload().data(), static_cast<uLong>(Payload().size()));
    // Cuts the vector to the stream itself, so that Run passes its exact length, as the codec does
    // with ZipLen.
    zipped.resize(size);
  }
  bool Run() {
    uLongf size = static_cast<uLongf>(out.size());
    return uncompress(out.data(), &size, zipped.data(), static_cast<uLong>(zipped.size())) == Z_OK;
  }
  Bytes zipped, out;
};

template <typename Operation>
void Alone(benchmark::State& state, Operation operation) {
  for (auto _ : state) {
    if (!operation.Run()) state.SkipWithError("operation failed");
  }
  // Counts plain payload bytes for every case, whatever travels, so the throughput of encoding,
  // decoding and bare zlib can be compared directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMaxPayload);
}

double Seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

// Alternates the two operations, each timed by itself, swapping which goes
// first on every pass; reports the codec's share as the counter "ratio".
template <typename Baseline, typename Codec>
void Paired(benchmark::State& state, Baseline baseline, Codec codec) {
  double baseline_seconds = 0;
  double codec_seconds = 0;
  // Flips on every pass, so that neither side always profits from caches warmed by the other.
  bool codec_first = false;
  for (auto _ : state) {
    const auto t0 = SteadyClock::now();
    const bool first_ok = codec_first ? codec.Run() : baseline.Run();
    // Ends the first span and starts the second, so nothing falls between them. The result check
    // and the sums come after t2, outside both.
    const auto t1 = SteadyClock::now();
    const bool second_ok = codec_first ? baseline.Run() : codec.Run();
    const auto t2 = SteadyClock::now();
    if (!first_ok || !second_ok) state.SkipWithError("operation failed");
    (codec_first ? codec_seconds : baseline_seconds) += Seconds(t1 - t0);
    (codec_first ? baseline_seconds : codec_seconds) += Seconds(t2 - t1);
    // The registration asks for manual time, so the library relies on this value to decide how
    // long to run. It covers both operations together.
    state.SetIterationTime(Seconds(t2 - t0));
    codec_first = !codec_first;
  }
  // 2.0 s of zlib and 2.5 s of codec give 1.25. The sums span all passes, so long passes weigh
  // more than in a mean of single ratios.
  state.counters["ratio"] = baseline_seconds > 0 ? codec_seconds / baseline_seconds : 0;
}

// Other load on the machine can only add time, so the fastest repetition is the nearest to the
// true cost. The list must not be empty.
double Fastest(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

// The console output, plus the figures that the summary needs.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // A failed run leaves no entry, and the summary then prints 0 for it.
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      // Must match the name that RegisterAlone gives its statistic; other aggregates, such as the
      // mean, are passed over.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min") {
        // The multipliers are units per second, so 3.5 in microseconds becomes 3.5 * 1e9 / 1e6 =
        // 3500 ns. A common unit is needed before two cases are divided.
        fastest_ns[name] = run.GetAdjustedRealTime() *
                           benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                           benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
      // Only paired runs carry this counter. If one is repeated, the last repetition overwrites
      // the earlier ones.
      if (run.run_type == Run::RT_Iteration && run.counters.count("ratio") != 0) {
        paired_ratio[name] = run.counters.at("ratio").value;
      }
    }
    // The base class still prints the usual table; without this call the console would stay empty.
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> fastest_ns;
  std::map<std::string, double> paired_ratio;
};

template <typename Operation>
void RegisterAlone(const std::string& name, Operation operation) {
  benchmark::RegisterBenchmark(name.c_str(), Alone<Operation>, operation)
      ->Repetitions(kRepetitions)
      ->ComputeStatistics("min", Fastest)
      ->ReportAggregatesOnly(true);
}

template <typename Baseline, typename Codec>
void RegisterPaired(const std::string& name, Baseline baseline, Codec codec) {
  // Runs for at least a second of manual time instead of in repetitions, because the alternation
  // already spreads outside load over both sides.
  benchmark::RegisterBenchmark(name.c_str(), Paired<Baseline, Codec>, baseline, codec)
      ->UseManualTime()
      ->MinTime(1.0);
}

std::vector<PacketFlags> AllFlags() {
  std::vector<PacketFlags> flags;
  // Counts through the three low bits, compression, cipher and checksum, giving the eight sets
  // 0x80 to 0x87.
  for (int bits = 0; bits < 8; ++bits) flags.push_back(PacketFlags(static_cast<uint8_t>(bits)) | PF_LAST);
  return flags;
}

// The names built here are the keys by which PrintRatios finds its figures, so both must change
// together. The operations are constructed at this point, which keeps building packets and
// compressing samples out of the measured loops.
void RegisterAll() {
  RegisterAlone("zlib/compress", PlainCompress());
  for (const PacketFlags flags : AllFlags()) RegisterAlone("encode/" + FlagName(flags), Encoder(flags));
  RegisterAlone("zlib/uncompress", PlainUncompress());
  for (const PacketFlags flags : AllFlags()) RegisterAlone("decode/" + FlagName(flags), Decoder(flags));
  for (const PacketFlags flags : AllFlags()) {
    if (!flags.Has(PF_COMPRESS)) continue;
    RegisterPaired("paired/encode/" + FlagName(flags), PlainCompress(), Encoder(flags));
    RegisterPaired("paired/decode/" + FlagName(flags), PlainUncompress(), Decoder(flags));
  }
}

void PrintRatios(const RecordingReporter& reporter) {
  // A case that did not run, for example because a filter left it out, counts as 0 instead of
  // stopping the summary.
  const auto find = [](const std::map<std::string, double>& figures, const std::string& name) {
    const auto it = figures.find(name);
    return it == figures.end() ? 0.0 : it->second;
  };
  const auto alone_ratio = [&](const std::string& codec, const std::string& baseline) {
    const double base = find(reporter.fastest_ns, baseline);
    // 6000 ns for the codec against 5000 ns for zlib gives 1.2. A missing baseline gives 0, which
    // avoids dividing by it.
    return base > 0 ? find(reporter.fastest_ns, codec) / base : 0.0;
  };
  std::printf("\nCodec time / plain zlib time, compressed cases:\n");
  std::printf("  %-38s %12s %8s\n", "", "alone (min)", "paired");
  for (const PacketFlags flags : AllFlags()) {
    if (!flags.Has(PF_COMPRESS)) continue;
    for (const char* side : {"encode/", "decode/"}) {
      const std::string name = side + FlagName(flags);
      // The first letter of the side picks the zlib call that does the matching work.
      const char* baseline = side[0] == 'e' ? "zlib/compress" : "zlib/uncompress";
      std::printf("  %-38s %12.3f %8.3f\n", name.c_str(), alone_ratio(name, baseline),
                  find(reporter.paired_ratio, "paired/" + name));
    }
  }
}

}  // namespace
}  // namespace veltra

int main(int argc, char** argv) {
  veltra::RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The same object must take the runs and then be read by PrintRatios, since the figures live
  // only in its maps.
  veltra::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  veltra::PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
