#pragma once
// The Prometheus text format (version 0.0.4), as node_exporter's textfile
// collector and promtool read it: each family a HELP and a TYPE line, then
// its samples, one a line.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace veltra {

class PrometheusText {
 public:
  enum class Type { Counter, Gauge };
  using Labels = std::initializer_list<std::pair<std::string_view, std::string_view>>;

  // Begins a family; its samples follow.
  void Family(std::string_view name, Type type, std::string_view help);
  void Sample(std::string_view name, uint64_t value, Labels labels = {});
  void Sample(std::string_view name, double value, Labels labels = {});

  const std::string& text() const { return text_; }

 private:
  void SampleText(std::string_view name, Labels labels, const std::string& value);

  std::string text_;
};

}  // namespace veltra
