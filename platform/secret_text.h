#pragma once
// Text that must not outlive its use: passwords and PINs. Its bytes live in
// one heap buffer of their own, never in a small-string buffer inside the
// object (which a move would copy and leave behind), and every buffer it
// lets go of is wiped first: when it grows, when it is cleared, when it goes.

#include <cstddef>
#include <memory>
#include <string_view>

namespace veltra {

// Overwrites the bytes with zeros in a way the compiler may not drop, and
// clears the vector registers that copies of them may have passed through.
void WipeBytes(void* data, size_t length);

class SecretText {
 public:
  SecretText() = default;
  // Copies the text; the caller wipes its own copy.
  SecretText(std::string_view text);  // NOLINT(google-explicit-constructor): reads as a string
  SecretText(const char* text) : SecretText(std::string_view(text != nullptr ? text : "")) {}  // NOLINT
  SecretText(const SecretText& other);
  SecretText& operator=(const SecretText& other);
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  ~SecretText() { Release(); }

  std::string_view view() const { return {data_.get(), size_}; }
  // Writable for the libraries that take a non-const buffer (C_Login).
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  void Append(std::string_view text);
  void PushBack(char c) { Append(std::string_view(&c, 1)); }
  void PopBack() {
    if (size_ > 0) data_[--size_] = '\0';
  }
  // Keeps the first length bytes and wipes the rest.
  void Truncate(size_t length);
  // Wipes the text; the buffer stays for reuse.
  void Wipe();

  friend bool operator==(const SecretText& a, std::string_view b) { return a.view() == b; }

 private:
  void Reserve(size_t capacity);
  void Release();

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace veltra
