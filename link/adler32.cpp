#include "link/adler32.h"

#include <zlib.h>

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace veltra {
namespace {

constexpr uint32_t kBase = 65521;  // the largest prime below 2^16
// Bytes of one vector step, and the most steps between two reductions: zlib's
// NMAX (5552) bounds the sums below 2^32, and 173 steps of 32 stay within it.
constexpr size_t kStep = 32;
constexpr size_t kStepsPerRun = 173;

uint32_t ZlibUpdate(uint32_t adler, std::span<const uint8_t> bytes) {
  return static_cast<uint32_t>(::adler32(adler, bytes.data(), static_cast<uInt>(bytes.size())));
}

#if defined(__x86_64__)

__attribute__((target("avx2"))) uint32_t HorizontalSum(__m256i v) {
  const __m128i sum128 = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  const __m128i sum64 = _mm_add_epi32(sum128, _mm_unpackhi_epi64(sum128, sum128));
  const __m128i sum32 = _mm_add_epi32(sum64, _mm_shuffle_epi32(sum64, 1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sum32));
}

// For a run of whole 32-byte steps starting from s1, s2: each step adds its
// bytes to s1, and to s2 32 times the s1 it began with plus its bytes weighted
// 32 down to 1. The s1 of step j is s1 plus the sums of the steps before it,
// gathered in `prefix`.
__attribute__((target("avx2"))) uint32_t Avx2Update(uint32_t adler, std::span<const uint8_t> bytes) {
  uint32_t s1 = adler & 0xffff;
  uint32_t s2 = adler >> 16;
  const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                           15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  const uint8_t* at = bytes.data();
  size_t left = bytes.size();
  while (left >= kStep) {
    const size_t steps = std::min(left / kStep, kStepsPerRun);
    __m256i sums = zero;      // byte sums, in four 64-bit lanes
    __m256i prefix = zero;    // the sums of the steps before each step, added up
    __m256i weighted = zero;  // weighted bytes, in eight 32-bit lanes
    for (size_t i = 0; i < steps; ++i) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
      prefix = _mm256_add_epi32(prefix, sums);
      sums = _mm256_add_epi32(sums, _mm256_sad_epu8(v, zero));
      weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
      at += kStep;
    }
    const uint64_t run = steps * kStep;
    const uint64_t s2_wide = uint64_t{s2} + run * s1 + uint64_t{kStep} * HorizontalSum(prefix) + HorizontalSum(weighted);
    s1 = static_cast<uint32_t>((uint64_t{s1} + HorizontalSum(sums)) % kBase);
    s2 = static_cast<uint32_t>(s2_wide % kBase);
    left -= static_cast<size_t>(run);
  }
  for (; left > 0; --left) {
    s1 += *at++;
    s2 += s1;
  }
  s1 %= kBase;
  s2 %= kBase;
  return (s2 << 16) | s1;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

#endif

}  // namespace

uint32_t Adler32Update(uint32_t adler, std::span<const uint8_t> bytes) {
#if defined(__x86_64__)
  if (HasAvx2()) return Avx2Update(adler, bytes);
#endif
  return ZlibUpdate(adler, bytes);
}

}  // namespace veltra
