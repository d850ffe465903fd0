#include "platform/secret_text.h"

#include <string.h>

#include <algorithm>
#include <utility>

namespace veltra {
namespace {

// Room is handed out in steps large enough that a password or PIN typed or
// read whole never needs a second buffer.
constexpr size_t kMinCapacity = 64;

#if defined(__x86_64__)
// The library's copy and fill routines move bytes through the vector
// registers and leave them there; whatever saves those registers later (the
// dynamic linker's lazy binding, a signal frame) writes them to the stack.
// So a wipe clears them too. All vector registers are caller-saved, so these
// functions may clear them freely; the clobbers say so within them as well.
__attribute__((noinline, target("avx512f"))) void ClearAvx512Registers() {
  asm volatile(
      "vzeroall\n\t"
      "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
      "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
      "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
      "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
      "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
      "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
      "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
      "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31"
      ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
      "xmm12", "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23",
      "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31");
}

__attribute__((noinline, target("avx"))) void ClearAvxRegisters() {
  asm volatile("vzeroall" ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
               "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

__attribute__((noinline)) void ClearSseRegisters() {
  asm volatile(
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
      "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
      "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
      "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15"
      ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
      "xmm12", "xmm13", "xmm14", "xmm15");
}

void ClearVectorRegisters() {
  static const auto clear = __builtin_cpu_supports("avx512f") ? ClearAvx512Registers
                            : __builtin_cpu_supports("avx")   ? ClearAvxRegisters
                                                              : ClearSseRegisters;
  clear();
}
#else
void ClearVectorRegisters() {}
#endif

}  // namespace

void WipeBytes(void* data, size_t length) {
  if (data == nullptr || length == 0) return;
  explicit_bzero(data, length);
  ClearVectorRegisters();
}

SecretText::SecretText(std::string_view text) { Append(text); }

SecretText::SecretText(const SecretText& other) { Append(other.view()); }

SecretText& SecretText::operator=(const SecretText& other) {
  if (this != &other) {
    Wipe();
    Append(other.view());
  }
  return *this;
}

SecretText::SecretText(SecretText&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void SecretText::Append(std::string_view text) {
  if (text.empty()) return;
  // One byte more for a terminator, for the C libraries that want one.
  if (size_ + text.size() + 1 > capacity_) Reserve(std::max({kMinCapacity, 2 * capacity_, size_ + text.size() + 1}));
  std::copy(text.begin(), text.end(), data_.get() + size_);
  size_ += text.size();
  data_[size_] = '\0';
}

void SecretText::Truncate(size_t length) {
  if (length >= size_) return;
  WipeBytes(data_.get() + length, size_ - length);
  size_ = length;
}

void SecretText::Wipe() {
  WipeBytes(data_.get(), capacity_);
  size_ = 0;
}

void SecretText::Reserve(size_t capacity) {
  auto grown = std::make_unique<char[]>(capacity);
  if (size_ > 0) std::copy_n(data_.get(), size_, grown.get());
  WipeBytes(data_.get(), capacity_);
  data_ = std::move(grown);
  capacity_ = capacity;
}

void SecretText::Release() {
  WipeBytes(data_.get(), capacity_);
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

}  // namespace veltra
