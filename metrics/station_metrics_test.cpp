/*
 * Checks the rendered metrics text in three ways: expected fragments for a filled-in station, the
 * exact output of the PrometheusText writer for awkward characters, and a run of promtool over the
 * result. The filled-in sample serves both the first and the last check, the last adding a
 * default-constructed one.
 */
#include "metrics/station_metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "metrics/prometheus_text.h"
#include "tests/support/temp_dir.h"

namespace veltra {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The counters all differ, so a value rendered under another counter's name shows up. last_sent_at
// and files_waiting_to_send stay 0 on purpose: the first must yield no sample, the second a sample
// of 0.
StationMetrics Busy() {
  StationMetrics m;
  m.start_time = 1700000000;
  m.link_up = true;
  m.line = MetricsLine::Satellite;
  m.connection_attempts = 3;
  m.link_drops = 2;
  m.files_received = 5;
  m.received_bytes = 123456;
  m.failed_receives = 1;
  m.last_received_at = 1700000100;
  m.files_sent = 4;
  m.sent_bytes = 9999;
  m.files_waiting_to_receive = 7;
  // Given in bits, rendered in bytes: 64000 / 8 = 8000.
  m.upload_limit_bits_per_second = 64000;
  return m;
}

TEST(StationMetricsTest, RendersEveryFamilyWithItsUnits) {
  const std::string text = RenderMetrics(Busy());
  // The closing newline pins the whole value: "3\n" does not match 30. The build info is split in
  // two so that its version can change freely.
  for (const char* line :
       {"# TYPE veltra_link_up gauge\nveltra_link_up 1\n", "veltra_link_line{line=\"ground\"} 0\n",
        "veltra_link_line{line=\"satellite\"} 1\n", "# TYPE veltra_connection_attempts_total counter\n",
        "veltra_connection_attempts_total 3\n", "veltra_link_drops_total 2\n", "veltra_received_files_total 5\n",
        "veltra_received_bytes_total 123456\n", "veltra_receive_failures_total 1\n",
        "veltra_last_received_file_time_seconds 1700000100\n", "veltra_sent_files_total 4\n",
        "veltra_sent_bytes_total 9999\n", "veltra_files_waiting{direction=\"receive\"} 7\n",
        "veltra_files_waiting{direction=\"send\"} 0\n", "veltra_upload_limit_bytes_per_second 8000\n",
        "veltra_start_time_seconds 1700000000\n", "veltra_build_info{version=\"", ",client_version=\"20070816\"} 1\n"}) {
    EXPECT_THAT(text, HasSubstr(line));
  }
  // No file sent yet: the family is there, its time is not.
  EXPECT_THAT(text, HasSubstr("# TYPE veltra_last_sent_file_time_seconds gauge\n"));
  // The leading newline matches only a sample line; without it the TYPE line, where the name
  // follows a space, would match too.
  EXPECT_THAT(text, Not(HasSubstr("\nveltra_last_sent_file_time_seconds ")));
}

TEST(StationMetricsTest, LabelValuesAndHelpAreEscaped) {
  PrometheusText out;
  out.Family("x_total", PrometheusText::Type::Counter, "a \\ b\nc");
  out.Sample("x_total", uint64_t{1}, {{"name", "say \"hi\"\\\n"}});
  EXPECT_EQ(out.text(), "# HELP x_total a \\\\ b\\nc\n# TYPE x_total counter\nx_total{name=\"say \\\"hi\\\"\\\\\\n\"} 1\n");
}

// promtool (Debian's prometheus package) parses the text and lints its names.
TEST(StationMetricsTest, PromtoolAcceptsIt) {
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "promtool is not installed";
  test::TempDir dir;
  // The default metrics cover a station with no line in use and no file times.
  for (const StationMetrics& metrics : {StationMetrics{}, Busy()}) {
    const std::string file = (dir.path() / "station.prom").string();
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    const std::string text = RenderMetrics(metrics);
    std::fwrite(text.data(), 1, text.size(), out);
    // Closed before promtool runs, since buffered text may not have reached the file yet.
    std::fclose(out);
    const std::string command = "promtool check metrics < '" + file + "' > '" + file + ".out' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << text;
  }
}

}  // namespace
}  // namespace veltra
