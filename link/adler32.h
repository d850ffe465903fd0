#pragma once
// Adler-32 as zlib computes it, with a vector loop where the processor has
// AVX2: every file data packet is summed by the station and again by the
// master, and zlib's byte loop was a tenth of each side's time in a fast
// upload.

#include <cstdint>
#include <span>

namespace veltra {

// The checksum of the bytes following those that gave `adler` (1 for none).
[[nodiscard]] uint32_t Adler32Update(uint32_t adler, std::span<const uint8_t> bytes);

inline uint32_t Adler32(std::span<const uint8_t> bytes) { return Adler32Update(1, bytes); }

}  // namespace veltra
