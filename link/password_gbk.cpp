#include "link/password_gbk.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace veltra {
namespace {

constexpr const char* kGbk = "GB18030";
constexpr const char* kUtf8 = "UTF-8";

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A converter that, before it closes, runs harmless text through itself so
// that its inner buffers (the password as UCS-4 on the way to GBK) no longer
// hold the last input when the library frees them.
class SecretConverter {
 public:
  SecretConverter() : cd_(iconv_open(kGbk, kUtf8)) {}
  ~SecretConverter() {
    if (!ok()) return;
    Overwrite();
    iconv_close(cd_);
  }
  SecretConverter(const SecretConverter&) = delete;
  SecretConverter& operator=(const SecretConverter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  std::optional<SecretText> Run(std::string_view input) {
    converted_ = std::max(converted_, input.size());
    SecretText out;
    std::array<char, 64> chunk{};
    char* in = const_cast<char*>(input.data());
    size_t in_left = input.size();
    bool failed = false;
    while (in_left > 0 && !failed) {
      char* dst = chunk.data();
      size_t dst_left = chunk.size();
      const size_t rc = iconv(cd_, &in, &in_left, &dst, &dst_left);
      out.Append(std::string_view(chunk.data(), static_cast<size_t>(dst - chunk.data())));
      failed = rc == static_cast<size_t>(-1) && errno != E2BIG;
    }
    WipeBytes(chunk.data(), chunk.size());
    if (failed) return std::nullopt;
    return out;
  }

 private:
  // Plain ASCII of the input's length: at least as many characters as the
  // password had, so every inner slot it used is written again.
  void Overwrite() {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::array<char, 64> filler;
    filler.fill('x');
    std::array<char, 64> sink{};
    for (size_t left = converted_; left > 0;) {
      const size_t n = std::min(left, filler.size());
      char* in = filler.data();
      size_t in_left = n;
      char* out = sink.data();
      size_t out_left = sink.size();
      static_cast<void>(iconv(cd_, &in, &in_left, &out, &out_left));
      left -= n;
    }
  }

  iconv_t cd_;
  size_t converted_ = 0;
};

}  // namespace

std::optional<SecretText> PasswordToGbk(std::string_view utf8) {
  // ASCII is the same in GBK: no converter sees it.
  if (IsAscii(utf8)) return SecretText(utf8);
  SecretConverter converter;
  if (!converter.ok()) return std::nullopt;
  return converter.Run(utf8);
}

}  // namespace veltra
