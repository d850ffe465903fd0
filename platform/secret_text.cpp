#include "platform/secret_text.h"

#include <string.h>

#include <algorithm>
#include <utility>

namespace veltra {
namespace {

// Room is handed out in steps large enough that a password or PIN typed or
// read whole never needs a second buffer.
constexpr size_t kMinCapacity = 64;

}  // namespace

void WipeBytes(void* data, size_t length) {
  if (data != nullptr && length > 0) explicit_bzero(data, length);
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
