#pragma once
// Whole files into and out of the gzip format with zlib, for the outbox's
// FF_GZIP entries and the station's gzip uploads. Both write through a
// temporary file beside the target and rename it, so a target is either the
// whole result or not there.

#include <filesystem>
#include <string>

#include "tools/master/status.h"

namespace veltra {

// Writes the gzip form of source to target.
Status GzipFile(const std::filesystem::path& source, const std::filesystem::path& target);

// Unpacks the gzip file source into target. Only the gzip format is taken
// (one member or several back to back); anything else, a damaged or cut
// stream included, fails.
Status GunzipFile(const std::filesystem::path& source, const std::filesystem::path& target);

// The gzip copy of an outbox file in the cache folder (cache/NAME.gz), made
// again when it is missing or its modification time is not the source's.
Result<std::filesystem::path> CachedGzip(const std::filesystem::path& source,
                                         const std::filesystem::path& cache);

// Sets the modification (and access) time of the file to seconds since 1970.
Status SetModificationTime(const std::filesystem::path& path, int64_t seconds);

}  // namespace veltra
