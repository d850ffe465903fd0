#pragma once
// The CA certificate built into the program: the trust anchor used when no
// ca.cer can be loaded beside the executable. It is the DER file named by the
// build option VELTRA_BUILTIN_CA; a build that names none has no built-in
// certificate, and then every server needs a ca.cer. Only the certificate is
// built in, never a key.

#include <span>

#include "log/logger.h"
#include "tls/openssl_ptr.h"

namespace veltra {

// The DER bytes of the built-in certificate; empty when the build names none.
std::span<const unsigned char> BuiltinCaDer();

// A certificate store holding the certificate given as DER. No bytes give an
// empty store (no trust anchors, nothing logged). Bytes that do not decode, or
// a store that cannot be made, are logged and give an empty handle.
X509_STORE_Ptr CaStoreFromDer(std::span<const unsigned char> der, Logger& log);

// CaStoreFromDer of the built-in certificate.
X509_STORE_Ptr BuiltinCaStore(Logger& log);

}  // namespace veltra
