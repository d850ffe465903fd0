/*
 * Turns DER bytes into a certificate store, decoding first so that bad bytes fail before a store
 * is made.
 */
#include "tls/builtin_ca.h"

#include <climits>

namespace veltra {

X509_STORE_Ptr CaStoreFromDer(std::span<const unsigned char> der, Logger& log) {
  X509_Ptr cert;
  if (!der.empty()) {
    const unsigned char* cursor = der.data();
    // d2i_X509 takes a signed long, so a larger size is capped rather than wrapped.
    const long length = der.size() > LONG_MAX ? LONG_MAX : static_cast<long>(der.size());
    cert.reset(d2i_X509(nullptr, &cursor, length));
    if (!cert) {
      log.Log("d2i_X509 CA failed!\n");
      return X509_STORE_Ptr();
    }
  }
  X509_STORE_Ptr store(X509_STORE_new());
  if (!store) {
    log.Log("X509_STORE_new failed!\n");
    return X509_STORE_Ptr();
  }
  // The store takes a reference of its own, so cert can release its own on return.
  if (cert && X509_STORE_add_cert(store.get(), cert.get()) != 1) {
    log.Log("X509_STORE_add_cert failed!\n");
    return X509_STORE_Ptr();
  }
  return store;
}

X509_STORE_Ptr BuiltinCaStore(Logger& log) { return CaStoreFromDer(BuiltinCaDer(), log); }

}  // namespace veltra
