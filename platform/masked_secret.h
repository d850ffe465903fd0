#pragma once
// A secret kept for repeated use (the system password, sent at each sign-on).
// It is stored XORed with random bytes of its own, so that no copy of the
// text itself stays in memory between uses; each use reveals it into a
// SecretText that is wiped when the use ends.

#include <string_view>

#include "platform/secret_text.h"

namespace veltra {

class MaskedSecret {
 public:
  MaskedSecret() = default;
  // The caller wipes its own copy of text.
  explicit MaskedSecret(std::string_view text);

  [[nodiscard]] SecretText Reveal() const;
  bool empty() const { return masked_.empty(); }

 private:
  SecretText masked_;
  SecretText mask_;
};

}  // namespace veltra
