#pragma once
// A set of one-byte flag bits as a value of its own type: combined with | and
// &, asked with Has(), never mixed up with another family's bits or with a
// number. Each family is its own Tag.

#include <cstdint>

namespace veltra {

template <class Tag>
class BitFlags {
 public:
  constexpr BitFlags() = default;
  constexpr explicit BitFlags(uint8_t bits) : bits_(bits) {}

  [[nodiscard]] constexpr uint8_t bits() const { return bits_; }
  [[nodiscard]] constexpr bool Any() const { return bits_ != 0; }
  // True when every bit of wanted is set here.
  [[nodiscard]] constexpr bool Has(BitFlags wanted) const { return (bits_ & wanted.bits_) == wanted.bits_; }
  [[nodiscard]] constexpr BitFlags Without(BitFlags dropped) const {
    return BitFlags(static_cast<uint8_t>(bits_ & ~dropped.bits_));
  }

  friend constexpr BitFlags operator|(BitFlags a, BitFlags b) { return BitFlags(static_cast<uint8_t>(a.bits_ | b.bits_)); }
  friend constexpr BitFlags operator&(BitFlags a, BitFlags b) { return BitFlags(static_cast<uint8_t>(a.bits_ & b.bits_)); }
  constexpr BitFlags& operator|=(BitFlags other) { return *this = *this | other; }
  constexpr BitFlags& operator&=(BitFlags other) { return *this = *this & other; }
  friend constexpr bool operator==(BitFlags, BitFlags) = default;

 private:
  uint8_t bits_ = 0;
};

}  // namespace veltra
