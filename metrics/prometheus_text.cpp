#include "metrics/prometheus_text.h"

#include <cstdio>

namespace veltra {
namespace {

// HELP texts escape the backslash and the line end; label values the
// double quote too.
std::string Escaped(std::string_view text, bool quote) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (quote && c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void PrometheusText::Family(std::string_view name, Type type, std::string_view help) {
  text_ += "# HELP ";
  text_ += name;
  text_ += ' ';
  text_ += Escaped(help, false);
  text_ += "\n# TYPE ";
  text_ += name;
  text_ += type == Type::Counter ? " counter\n" : " gauge\n";
}

void PrometheusText::Sample(std::string_view name, uint64_t value, Labels labels) {
  SampleText(name, labels, std::to_string(value));
}

void PrometheusText::Sample(std::string_view name, double value, Labels labels) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  SampleText(name, labels, text);
}

void PrometheusText::SampleText(std::string_view name, Labels labels, const std::string& value) {
  text_ += name;
  if (labels.size() != 0) {
    text_ += '{';
    bool first = true;
    for (const auto& [label, label_value] : labels) {
      if (!first) text_ += ',';
      first = false;
      text_ += label;
      text_ += "=\"";
      text_ += Escaped(label_value, true);
      text_ += '"';
    }
    text_ += '}';
  }
  text_ += ' ';
  text_ += value;
  text_ += '\n';
}

}  // namespace veltra
