#pragma once
// A C++ object linked to an OpenSSL object through one of its ex-data slots,
// so that a C callback (a verify callback, an RSA method) or a later lookup
// finds the C++ side from the OpenSSL object alone. Each instantiation is a
// slot of its own.
//
// A counted link holds a reference of its own on the C++ object (T has AddRef
// and Release, as RefCounted does): the slot takes one when it is set and when
// the OpenSSL object is duplicated, and releases it when the OpenSSL object is
// freed. A borrowed link holds a bare pointer; the C++ object must outlive the
// OpenSSL object.

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace veltra {

// The ex-data class and accessors of an OpenSSL type. Specialised below for
// the types the program links to; a file may add its own (the RSA one lives
// with the code that uses the deprecated RSA API).
template <typename Object>
struct ExDataTraits;

template <>
struct ExDataTraits<X509> {
  static constexpr int kClassIndex = CRYPTO_EX_INDEX_X509;
  static void* Get(const X509* object, int index) { return X509_get_ex_data(object, index); }
  static int Set(X509* object, int index, void* value) { return X509_set_ex_data(object, index, value); }
};

template <>
struct ExDataTraits<SSL> {
  static constexpr int kClassIndex = CRYPTO_EX_INDEX_SSL;
  static void* Get(const SSL* object, int index) { return SSL_get_ex_data(object, index); }
  static int Set(SSL* object, int index, void* value) { return SSL_set_ex_data(object, index, value); }
};

template <>
struct ExDataTraits<SSL_CTX> {
  static constexpr int kClassIndex = CRYPTO_EX_INDEX_SSL_CTX;
  static void* Get(const SSL_CTX* object, int index) { return SSL_CTX_get_ex_data(object, index); }
  static int Set(SSL_CTX* object, int index, void* value) { return SSL_CTX_set_ex_data(object, index, value); }
};

enum class ExDataLink { Borrowed, Counted };

template <typename Object, typename T, ExDataLink kLink>
class ExDataSlot {
  using Traits = ExDataTraits<Object>;
  static constexpr bool kCounted = kLink == ExDataLink::Counted;

 public:
  // The linked object; null when none is linked (or for no object).
  static T* Get(const Object* object) {
    if (object == nullptr || Index() < 0) return nullptr;
    return static_cast<T*>(Traits::Get(object, Index()));
  }

  // Links value to the object, replacing (and, when counted, releasing) an
  // earlier link. False when the slot cannot be set; then nothing changed.
  [[nodiscard]] static bool Set(Object* object, T* value) {
    if (object == nullptr || Index() < 0) return false;
    T* const previous = Get(object);
    if constexpr (kCounted) {
      if (value != nullptr) value->AddRef();
    }
    if (Traits::Set(object, Index(), value) != 1) {
      if constexpr (kCounted) {
        if (value != nullptr) value->Release();
      }
      return false;
    }
    if constexpr (kCounted) {
      if (previous != nullptr) previous->Release();
    }
    return true;
  }

 private:
  static int Index() {
    static const int index = NewIndex();
    return index;
  }

  static int NewIndex() {
    if constexpr (kCounted) {
      return CRYPTO_get_ex_new_index(Traits::kClassIndex, 0, nullptr, nullptr, Dup, Free);
    } else {
      return CRYPTO_get_ex_new_index(Traits::kClassIndex, 0, nullptr, nullptr, nullptr, nullptr);
    }
  }

  // The copy of a duplicated object shares the pointer: it takes a reference.
  static int Dup(CRYPTO_EX_DATA*, const CRYPTO_EX_DATA*, void** from_d, int, long, void*) {
    if (from_d != nullptr && *from_d != nullptr) static_cast<T*>(*from_d)->AddRef();
    return 1;
  }

  static void Free(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
    if (ptr != nullptr) static_cast<T*>(ptr)->Release();
  }
};

}  // namespace veltra
