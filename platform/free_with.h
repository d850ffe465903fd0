#pragma once
// A deleter for std::unique_ptr that frees a C library's object with the
// library's own function: std::unique_ptr<T, FreeWith<T_free>>.

namespace veltra {

template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

}  // namespace veltra
