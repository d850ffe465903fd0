// The RSA method of token keys. RSA_METHOD, RSA ex-data and EVP_PKEY_assign
// of an RSA key are deprecated in OpenSSL 3 but remain the one way to give the
// TLS stack a key whose private operation happens elsewhere without writing a
// provider; the deprecation warnings are silenced for this file only.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "credentials/pkcs11_rsa_key.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "credentials/pkcs11_errors.h"
#include "tls/ex_data_slot.h"

namespace veltra {

// RSA keys' ex-data, for the token key link only: the accessors are part of
// the deprecated RSA API this file alone uses.
template <>
struct ExDataTraits<RSA> {
  static constexpr int kClassIndex = CRYPTO_EX_INDEX_RSA;
  static void* Get(const RSA* object, int index) { return RSA_get_ex_data(object, index); }
  static int Set(RSA* object, int index, void* value) { return RSA_set_ex_data(object, index, value); }
};

}  // namespace veltra

namespace veltra::pkcs11 {
namespace {

// The RSA key of a token key holds a reference to its Key.
using KeyLink = ExDataSlot<RSA, Key, ExDataLink::Counted>;

Key* KeyOf(const RSA* rsa) { return KeyLink::Get(rsa); }

int TokenSign(int type, const unsigned char* message, unsigned int length, unsigned char* signature,
              unsigned int* signature_length, const RSA* rsa) {
  Key* key = KeyOf(rsa);
  if (key == nullptr) {
    VELTRA_P11_ERROR(KeySign, KeyObjectInvalid);
    return 0;
  }
  return key->Sign(type, message, length, signature, signature_length, RSA_size(rsa)) ? 1 : 0;
}

int TokenPrivateEncrypt(int length, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
  Key* key = KeyOf(rsa);
  if (key == nullptr) {
    VELTRA_P11_ERROR(KeyEncrypt, KeyObjectInvalid);
    return -1;
  }
  return key->PrivateEncrypt(length, from, to, RSA_size(rsa), padding).value_or(-1);
}

int TokenPrivateDecrypt(int, const unsigned char*, unsigned char*, RSA*, int) {
  VELTRA_P11_ERROR(KeyDecrypt, NotSupported);
  return -1;
}

int TokenVerify(int, const unsigned char*, unsigned int, const unsigned char*, unsigned int, const RSA*) {
  VELTRA_P11_ERROR(KeyVerify, NotSupported);
  return -1;
}

// One method for every token key, made on first use; it lives as long as the
// process, since every token key points at it.
const RSA_METHOD* TokenMethod() {
  static RSA_METHOD* method = [] {
    RSA_METHOD* made = RSA_meth_dup(RSA_PKCS1_OpenSSL());
    if (made == nullptr) return made;
    RSA_meth_set1_name(made, "PKCS#11 token RSA");
    RSA_meth_set_sign(made, TokenSign);
    RSA_meth_set_priv_enc(made, TokenPrivateEncrypt);
    RSA_meth_set_priv_dec(made, TokenPrivateDecrypt);
    RSA_meth_set_verify(made, TokenVerify);
    return made;
  }();
  return method;
}

using RSA_Ptr = std::unique_ptr<RSA, FreeWith<RSA_free>>;

}  // namespace

EVP_PKEY_Ptr MakeTokenRsaKey(Key& key, BIGNUM_Ptr modulus, BIGNUM_Ptr exponent) {
  const RSA_METHOD* method = TokenMethod();
  EVP_PKEY_Ptr pkey(EVP_PKEY_new());
  if (!pkey) {
    VELTRA_P11_ERROR(KeyGetEvpPkey, EvpPkeyNewFailed);
    return EVP_PKEY_Ptr();
  }
  RSA_Ptr rsa(RSA_new());
  if (method == nullptr || !rsa) {
    VELTRA_P11_ERROR(KeyGetEvpPkey, MallocFailure);
    return EVP_PKEY_Ptr();
  }
  // The method goes on before the key joins the EVP_PKEY: OpenSSL decides at
  // that moment whether the key is its own or foreign.
  if (RSA_set_method(rsa.get(), method) != 1 || RSA_set0_key(rsa.get(), modulus.get(), exponent.get(), nullptr) != 1) {
    VELTRA_P11_ERROR(KeyGetEvpPkey, MallocFailure);
    return EVP_PKEY_Ptr();
  }
  modulus.release();  // now the RSA key's
  exponent.release();
  if (!KeyLink::Set(rsa.get(), &key)) {
    VELTRA_P11_ERROR(KeyGetEvpPkey, MallocFailure);
    return EVP_PKEY_Ptr();
  }
  if (EVP_PKEY_assign_RSA(pkey.get(), rsa.get()) != 1) {
    VELTRA_P11_ERROR(KeyGetEvpPkey, MallocFailure);
    return EVP_PKEY_Ptr();
  }
  rsa.release();  // now the EVP_PKEY's
  return pkey;
}

}  // namespace veltra::pkcs11
