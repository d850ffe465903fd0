#pragma once
// The station's metrics as node_exporter's textfile collector takes them:
// what the station is doing (the link and its line, the files waiting, the
// upload limit in force) and what it has done since it started (counters,
// which never go backwards while it runs). Names carry the veltra_ prefix
// and their units, as Prometheus names do.

#include <cstdint>
#include <string>

namespace veltra {

enum class MetricsLine { None, Ground, Satellite };

struct StationMetrics {
  int64_t start_time = 0;  // seconds since 1970
  bool link_up = false;
  MetricsLine line = MetricsLine::None;  // the line in use, or being tried
  uint64_t connection_attempts = 0;
  uint64_t link_drops = 0;  // connections that were up and went down
  uint64_t files_received = 0;
  uint64_t received_bytes = 0;
  uint64_t failed_receives = 0;
  int64_t last_received_at = 0;  // 0: no file yet
  uint64_t files_sent = 0;
  uint64_t sent_bytes = 0;
  int64_t last_sent_at = 0;
  uint64_t files_waiting_to_receive = 0;
  uint64_t files_waiting_to_send = 0;
  int64_t upload_limit_bits_per_second = 0;
};

[[nodiscard]] std::string RenderMetrics(const StationMetrics& metrics);

}  // namespace veltra
