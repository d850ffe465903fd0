/*
 * Turns the manifest's text into flags by file name, with complaints about what could not be read.
 * ParseOutboxManifest cuts the text into lines and hands those with content to ParseLine, which
 * takes the name first and then applies the words after it one by one. A bad line or word leaves a
 * complaint and parsing goes on, so one slip does not cost the other files their flags.
 */
#include "tools/master/outbox_manifest.h"

#include "tools/master/master_log.h"
#include "tools/master/text_words.h"

namespace veltra {
namespace {


// The name at the start of the line, quoted or not; empty when a quote is
// left open.
std::string_view NextName(std::string_view& text) {
  text = SkipBlanks(text);
  if (text.empty() || text.front() != '"') return NextWord(text);
  const size_t close = text.find('"', 1);
  if (close == std::string_view::npos) return {};
  // In "year end.xls" gzip the closing quote is at 13: the name is the 12 characters from 1, and
  // 14 are removed, leaving the blank and gzip.
  const std::string_view name = text.substr(1, close - 1);
  text.remove_prefix(close + 1);
  return name;
}

bool ApplyWord(std::string_view word, ManifestFlags& flags) {
  if (word == "gzip") {
    flags.gzip = true;
  } else if (word == "open") {
    flags.open = true;
  } else if (word == "manual") {
    flags.manual = true;
  } else {
    return false;
  }
  return true;
}

void ParseLine(std::string_view line, size_t number, OutboxManifest& manifest) {
  std::string_view rest = line;
  const std::string_view name = NextName(rest);
  const std::string where = "line " + std::to_string(number);
  if (name.empty()) {
    manifest.complaints.push_back(where + ": no file name: " + Printable(line));
    return;
  }
  ManifestFlags flags;
  for (std::string_view word = NextWord(rest); !word.empty(); word = NextWord(rest)) {
    if (!ApplyWord(word, flags)) {
      manifest.complaints.push_back(where + ": unknown word " + Printable(word) +
                                    " (gzip, open or manual)");
    }
  }
  // Stored even after an unknown word, with the words that were known. A second line for the same
  // name replaces the first one's flags; they are not merged.
  manifest.files[std::string(name)] = flags;
}

}  // namespace

OutboxManifest ParseOutboxManifest(std::string_view text) {
  OutboxManifest manifest;
  size_t number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a newline takes all the text; npos + 1 would wrap to 0, remove nothing
    // and loop forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Skipped lines count too, so that a complaint's number is the line's number in the file.
    ++number;
    const std::string_view content = SkipBlanks(line);
    if (content.empty() || content.front() == '#') continue;
    ParseLine(line, number, manifest);
  }
  return manifest;
}

}  // namespace veltra
