#include "platform/masked_secret.h"

#include <sys/random.h>

#include <cerrno>
#include <random>
#include <string>

namespace veltra {
namespace {

// Random bytes for the mask. The mask hides the text from a reader of the
// memory, not from an attacker who can predict it, so a failing kernel source
// falls back to the library's.
void FillRandom(char* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t got = getrandom(data + done, length - done, 0);
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      break;
    }
  }
  if (done == length) return;
  std::random_device device;
  for (; done < length; ++done) data[done] = static_cast<char>(device());
}

}  // namespace

MaskedSecret::MaskedSecret(std::string_view text) {
  if (text.empty()) return;
  // Both are sized first and filled in place: no partial copy is ever freed.
  mask_.Append(std::string(text.size(), '\0'));
  FillRandom(mask_.data(), mask_.size());
  masked_.Append(mask_.view());
  for (size_t i = 0; i < text.size(); ++i) masked_.data()[i] = static_cast<char>(masked_.data()[i] ^ text[i]);
}

SecretText MaskedSecret::Reveal() const {
  SecretText text(masked_);
  for (size_t i = 0; i < text.size(); ++i) text.data()[i] = static_cast<char>(text.data()[i] ^ mask_.data()[i]);
  return text;
}

}  // namespace veltra
