#pragma once
// Owning handles for OpenSSL objects. Copying a handle takes another reference
// through the library's own count (up_ref); releasing the last handle frees the
// object. A handle may be empty.

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <utility>

#include "platform/free_with.h"

namespace veltra {

template <typename T, int (*UpRef)(T*), void (*Free)(T*)>
class OpenSSL_Ptr {
 public:
  OpenSSL_Ptr() = default;
  // Takes over a reference the caller owns.
  explicit OpenSSL_Ptr(T* owned) : p_(owned) {}
  // Takes a reference of its own; the caller keeps theirs.
  static OpenSSL_Ptr Share(T* borrowed) {
    if (borrowed != nullptr) UpRef(borrowed);
    return OpenSSL_Ptr(borrowed);
  }
  OpenSSL_Ptr(const OpenSSL_Ptr& other) : p_(other.p_) {
    if (p_ != nullptr) UpRef(p_);
  }
  OpenSSL_Ptr(OpenSSL_Ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  OpenSSL_Ptr& operator=(OpenSSL_Ptr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~OpenSSL_Ptr() { reset(); }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset(T* owned = nullptr) {
    if (p_ != nullptr) Free(p_);
    p_ = owned;
  }
  // Gives up ownership without freeing.
  T* release() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

namespace openssl_detail {
inline void FreeBioAll(BIO* bio) { BIO_free_all(bio); }
}  // namespace openssl_detail

using X509_Ptr = OpenSSL_Ptr<X509, X509_up_ref, X509_free>;
using EVP_PKEY_Ptr = OpenSSL_Ptr<EVP_PKEY, EVP_PKEY_up_ref, EVP_PKEY_free>;
using SSL_CTX_Ptr = OpenSSL_Ptr<SSL_CTX, SSL_CTX_up_ref, SSL_CTX_free>;
using SSL_Ptr = OpenSSL_Ptr<SSL, SSL_up_ref, SSL_free>;
using X509_STORE_Ptr = OpenSSL_Ptr<X509_STORE, X509_STORE_up_ref, X509_STORE_free>;
// A whole BIO chain: freeing it frees every BIO of the chain.
using BIO_Chain_Ptr = OpenSSL_Ptr<BIO, BIO_up_ref, openssl_detail::FreeBioAll>;

// Sole owners for objects the program never shares (or whose type has no
// reference count).

using EVP_MD_CTX_Ptr = std::unique_ptr<EVP_MD_CTX, FreeWith<EVP_MD_CTX_free>>;
using BIGNUM_Ptr = std::unique_ptr<BIGNUM, FreeWith<BN_free>>;

}  // namespace veltra
