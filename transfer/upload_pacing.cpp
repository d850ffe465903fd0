#include "transfer/upload_pacing.h"

#include <algorithm>

namespace veltra {
namespace {

// Larger than any valid value, small enough to never overflow while reading.
constexpr int64_t kReadCap = int64_t{1} << 40;

}  // namespace

bool UploadRate::SetMaxPacketSize(int64_t bytes) {
  if (bytes < kMinPacketSize || bytes > kMaxPacketSize) return false;
  max_packet_ = static_cast<int32_t>(bytes);
  return true;
}

bool UploadRate::SetMaxSpeed(int64_t bits_per_second) {
  if (bits_per_second <= 0 || bits_per_second > INT32_MAX) return false;
  max_speed_ = static_cast<int32_t>(bits_per_second);
  return true;
}

void UploadRate::RecomputePassInterval() {
  const int64_t spacing = std::max<int64_t>(int64_t{MaxPacketSize()} * 8000 / MaxSpeed(), kMinPassInterval);
  const int64_t passes = (spacing + kMaxPassInterval - 1) / kMaxPassInterval;
  // passes x interval >= spacing: a chunk every `passes` passes is never early.
  passes_per_chunk_ = static_cast<uint32_t>(passes);
  pass_interval_ = static_cast<uint32_t>((spacing + passes - 1) / passes);
}

int64_t ReadDecimal(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = std::min(value * 10 + (text[at] - '0'), kReadCap);
  }
  return value;
}

void PassScheduler::TakeChunkTurn() {
  const bool due = !started_ || ++passes_since_chunk_ >= rate_.PassesPerChunk();
  if (due) passes_since_chunk_ = 0;
  this_pass_ = due ? ChunkTurn::Due : ChunkTurn::Skipped;
}

uint32_t PassScheduler::WaitBefore(uint32_t now) {
  TakeChunkTurn();
  const uint32_t interval = rate_.PassInterval();
  if (!started_) {
    started_ = true;
    deadline_ = now + interval;
  } else {
    deadline_ += interval;
  }
  // Differences of wrapping ticks, read as signed: right across the wrap.
  const int32_t ahead = static_cast<int32_t>(deadline_ - now);
  if (ahead >= 0) return static_cast<uint32_t>(ahead);
  if (static_cast<int64_t>(-ahead) > static_cast<int64_t>(interval)) deadline_ = now;
  return 0;
}

}  // namespace veltra
