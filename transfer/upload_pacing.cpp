/*
 * Turns the master's packet size and speed limits into a pass interval and a credit that uploads
 * draw on. The setters only store their values; RecomputePassInterval must follow before a new
 * speed changes the pace. PassScheduler refills the budget as a pass begins, the pass spends
 * credit for each packet sent, and WaitBefore derives the next wait from what remains.
 */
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
  if (bits_per_second <= 0) return false;
  max_speed_ = std::min(bits_per_second, kFastestPace);
  return true;
}

void UploadRate::RecomputePassInterval() {
  pace_ = MaxSpeed();
  // 1000 bytes at 3200 bits/s need 2500 ms, which gives 3 passes of 834 ms. At high speeds the
  // division yields 0, hence the lower bound.
  const int64_t spacing = std::max<int64_t>(int64_t{MaxPacketSize()} * 8000 / MaxSpeed(), kMinPassInterval);
  const int64_t passes = (spacing + kMaxPassInterval - 1) / kMaxPassInterval;
  // passes x interval >= spacing: a chunk every `passes` passes is never early.
  passes_per_chunk_ = static_cast<uint32_t>(passes);
  pass_interval_ = static_cast<uint32_t>((spacing + passes - 1) / passes);
}

bool UploadRate::CompressesFileData() const { return MaxSpeed() <= kMaxCompressedUploadSpeed; }

int64_t ReadDecimal(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  int64_t value = 0;
  // A sign is no digit, so "-5" reads as 0.
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = std::min(value * 10 + (text[at] - '0'), kReadCap);
  }
  return value;
}

// PacketCost reads rate_, so rate_ must stay declared before credit_.
UploadBudget::UploadBudget(const UploadRate& rate) : rate_(rate), credit_(PacketCost()) {}

int64_t UploadBudget::PacketCost() const { return int64_t{rate_.MaxPacketSize()} * 8 * 1000000; }

int64_t UploadBudget::Cap() const {
  // At 64000 bits/s the burst is worth only 80 bytes, so the packet cost decides; without it a
  // full packet would never be allowed.
  return std::max(PacketCost(), rate_.PaceBitsPerSecond() * static_cast<int64_t>(kUploadBurstMicros));
}

void UploadBudget::Refill(uint64_t now) {
  if (!started_) {
    started_ = true;
    last_ = now;
    return;
  }
  // Ten seconds fill any budget: the product cannot overflow.
  const uint64_t elapsed = std::min<uint64_t>(now - last_, 10000000);
  last_ = now;
  credit_ = std::min(credit_ + rate_.PaceBitsPerSecond() * static_cast<int64_t>(elapsed), Cap());
}

bool UploadBudget::AllowsPacket() const { return credit_ >= PacketCost(); }

void UploadBudget::Spend(size_t packet_bytes) { credit_ -= static_cast<int64_t>(packet_bytes) * 8 * 1000000; }

uint64_t UploadBudget::MicrosUntilPacket() const {
  const int64_t missing = PacketCost() - credit_;
  if (missing <= 0) return 0;
  const int64_t pace = rate_.PaceBitsPerSecond();
  // Rounded up, so that the budget holds the packet when the wait ends.
  const int64_t micros = (missing + pace - 1) / pace;
  return static_cast<uint64_t>(std::min<int64_t>(micros, int64_t{kMaxPassInterval} * 1000));
}

size_t SendQueueLimitFor(const UploadRate& rate) {
  // Four bursts of the budget, in bytes.
  const int64_t bursts = rate.PaceBitsPerSecond() / 8 * 4 * static_cast<int64_t>(kUploadBurstMicros) / 1000000;
  // 64000 bits/s gives 320 bytes, raised to kMinSendQueue; 100 Mbit/s gives 500000, kept as it is.
  return std::clamp(static_cast<size_t>(std::max<int64_t>(bursts, 0)), kMinSendQueue, kMaxSendQueue);
}

uint64_t PassScheduler::IdleInterval() const {
  return uint64_t{std::clamp(rate_.PassInterval(), kDefaultPassInterval, kMaxPassInterval)} * 1000;
}

uint64_t PassScheduler::WaitBefore(uint64_t now) const {
  if (!started_) return 0;
  const uint64_t since = now - last_pass_;
  const uint64_t idle = IdleInterval();
  uint64_t wait = since >= idle ? 0 : idle - since;
  if (upload_waits_) {
    // Counted from the last refill, which BeginPass makes at last_pass_, so the time since then is
    // subtracted. With 120 ms due and 50 ms gone, 70 ms remain.
    const uint64_t budget_due = budget_.MicrosUntilPacket();
    const uint64_t budget_wait = since >= budget_due ? 0 : budget_due - since;
    wait = std::min(wait, budget_wait);
  }
  return wait;
}

void PassScheduler::BeginPass(uint64_t now) {
  started_ = true;
  last_pass_ = now;
  budget_.Refill(now);
}

}  // namespace veltra
