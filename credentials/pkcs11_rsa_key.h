#pragma once
// The OpenSSL side of a token's RSA key: an RSA key object with the public
// modulus and exponent and an RSA method whose private operations go to the
// token (pkcs11::Key).
//
// OpenSSL 3 reaches a custom RSA method only through its deprecated RSA API.
// A key whose method is not the default one counts as "foreign" to OpenSSL 3,
// which then signs through the RSA method instead of its providers, for every
// padding the TLS stack asks for. The deprecated calls are confined to
// pkcs11_rsa_key.cpp.

#include "tls/openssl_ptr.h"
#include "credentials/pkcs11_wrapper.h"

namespace veltra::pkcs11 {

// An EVP_PKEY whose RSA key holds a reference to the Key and signs through it.
// Takes the numbers. Empty on failure.
EVP_PKEY_Ptr MakeTokenRsaKey(Key& key, BIGNUM_Ptr modulus, BIGNUM_Ptr exponent);

}  // namespace veltra::pkcs11
