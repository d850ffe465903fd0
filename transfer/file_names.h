#pragma once
// File names as they arrive from the master: GBK bytes of a fixed field,
// outside input that must never name anything but a plain file of the folder
// it is joined to.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veltra {

struct WireName {
  std::string gbk;   // as it travels, at most 63 bytes
  std::string utf8;  // as the station shows it and names the file on disk
};

// The text of a fixed name field: up to its first zero byte, at most one byte
// short of the field. Nothing when it is not valid GBK.
std::optional<WireName> ReadWireName(std::span<const uint8_t> field);

// A name that can only mean a file directly inside a folder: not empty, not
// "." or "..", no '/', '\\' or control character (NUL included).
bool IsPlainFileName(std::string_view name);

// The hidden name a download lives under until it is whole, when the
// station delivers atomically, and every gzip transfer whatever the setting:
// ".NAME.part" (".NAME.gz.part" for the bytes of a gzip transfer, which are
// unpacked into ".NAME.part"), never "NAME.gz", which the master may list
// for a file of its own. Like the final name it does not carry the
// master's id, which a master may hand out afresh when it restarts: a copy
// begun before is resumed under the new id, and the date it is stamped with
// tells one version's copy from another's.
std::string TempCopyName(std::string_view name, bool gzip);

// A name of the temporary copies' form: a leading '.' and ".part" at the end
// (in any case). Such names are the station's own: none is accepted from the
// master or uploaded, so no listed file can ever take a temporary copy's
// name.
bool IsTempCopyName(std::string_view name);

// The last component of a path (after its last '/').
std::string_view BareFileName(std::string_view path);

}  // namespace veltra
