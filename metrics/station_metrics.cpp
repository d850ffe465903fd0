#include "metrics/station_metrics.h"

#include "metrics/prometheus_text.h"
#include "platform/version.h"

namespace veltra {
namespace {

using Type = PrometheusText::Type;

void Counter(PrometheusText& out, const char* name, const char* help, uint64_t value) {
  out.Family(name, Type::Counter, help);
  out.Sample(name, value);
}

void Gauge(PrometheusText& out, const char* name, const char* help, double value) {
  out.Family(name, Type::Gauge, help);
  out.Sample(name, value);
}

// A time that has not come yet (no file so far) has no sample, so that an
// alert on its age is not set off by a station that has only just started.
void TimeGauge(PrometheusText& out, const char* name, const char* help, int64_t seconds) {
  out.Family(name, Type::Gauge, help);
  if (seconds != 0) out.Sample(name, static_cast<double>(seconds));
}

}  // namespace

std::string RenderMetrics(const StationMetrics& m) {
  PrometheusText out;
  out.Family("veltra_build_info", Type::Gauge, "The station's release and the client version it reports to the master.");
  out.Sample("veltra_build_info", uint64_t{1},
             {{"version", kPackageVersion}, {"client_version", std::to_string(kClientVersion)}});
  TimeGauge(out, "veltra_start_time_seconds", "When the station started, in seconds since 1970.", m.start_time);
  Gauge(out, "veltra_link_up", "1 while the station is connected to the master.", m.link_up ? 1 : 0);
  out.Family("veltra_link_line", Type::Gauge, "1 for the line the station uses or tries, 0 for the other.");
  out.Sample("veltra_link_line", uint64_t{m.line == MetricsLine::Ground ? 1u : 0u}, {{"line", "ground"}});
  out.Sample("veltra_link_line", uint64_t{m.line == MetricsLine::Satellite ? 1u : 0u}, {{"line", "satellite"}});
  Counter(out, "veltra_connection_attempts_total", "Connections to the master begun.", m.connection_attempts);
  Counter(out, "veltra_link_drops_total", "Connections that were up and were lost.", m.link_drops);
  Counter(out, "veltra_received_files_total", "Files received whole and confirmed to the master.", m.files_received);
  Counter(out, "veltra_received_bytes_total", "Bytes of file data received and written.", m.received_bytes);
  Counter(out, "veltra_receive_failures_total", "Receives that ended without the file, which is fetched again.",
          m.failed_receives);
  TimeGauge(out, "veltra_last_received_file_time_seconds", "When the last file was received, in seconds since 1970.",
            m.last_received_at);
  Counter(out, "veltra_sent_files_total", "Uploads the master confirmed.", m.files_sent);
  Counter(out, "veltra_sent_bytes_total", "Bytes of file data sent to the master.", m.sent_bytes);
  TimeGauge(out, "veltra_last_sent_file_time_seconds", "When the master last confirmed an upload, in seconds since 1970.",
            m.last_sent_at);
  out.Family("veltra_files_waiting", Type::Gauge, "Files of this connection still to come: listed downloads not yet "
             "here, uploads applied for and not yet confirmed.");
  out.Sample("veltra_files_waiting", m.files_waiting_to_receive, {{"direction", "receive"}});
  out.Sample("veltra_files_waiting", m.files_waiting_to_send, {{"direction", "send"}});
  Gauge(out, "veltra_upload_limit_bytes_per_second", "The upload pace in force.",
        static_cast<double>(m.upload_limit_bits_per_second) / 8);
  return out.text();
}

}  // namespace veltra
