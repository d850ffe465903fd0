#pragma once
// The outbox's manifest, outbox/.manifest: which files the master offers
// with other than the plain flags. One file a line, its name and then its
// words, separated by blanks:
//   report.txt gzip        travels as a gzip file (FF_GZIP)
//   notice.txt open        opened on the station once it has arrived (FA_OPEN)
//   manual.pdf manual      not fetched by the station by itself (no FF_AUTO)
//   "year end.xls" gzip    a name with blanks in double quotes
// Words combine ("notice.txt open gzip"). Lines starting with '#' and blank
// lines are skipped. A file without a line is FF_AUTO and nothing else.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace veltra {

struct ManifestFlags {
  bool gzip = false;
  bool open = false;
  bool manual = false;
};

struct OutboxManifest {
  std::map<std::string, ManifestFlags, std::less<>> files;  // by the UTF-8 name on disk
  std::vector<std::string> complaints;  // lines or words that were not understood
};

inline constexpr const char* kManifestName = ".manifest";

OutboxManifest ParseOutboxManifest(std::string_view text);

}  // namespace veltra
