#pragma once
// A small object model over a PKCS#11 (Cryptoki) module: the loaded module
// (Context), its slots with a token, read-only sessions, and the session's
// X.509 certificates and RSA private keys. Every object is reference-counted
// and holds its parent, so a key keeps its session, slot and module alive.
//
// No call throws. Operations return a Status, values an empty optional or
// handle on failure; every failure also queues errors in the calling thread's
// OpenSSL error queue (credentials/pkcs11_errors.h), which is what the log
// shows.
//
// Threads: enumeration, login and key retrieval run on the loop thread;
// signing (through the key's EVP_PKEY) runs on the socket worker during the
// handshake. The wrapper relies on the module's own thread safety (Cryptoki
// is initialised with OS locking allowed) and adds no lock of its own, except
// for the process-wide table of loaded modules.

#include <openssl/bn.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tls/openssl_ptr.h"
#include "credentials/pkcs11_errors.h"
#include "credentials/ref_counted.h"

namespace veltra::pkcs11 {

using Bytes = std::vector<unsigned char>;

class ModuleUse;
class Slot;
class Session;
class Certificate;
class Key;

// One loaded module. Contexts of the same module share one loading and one
// C_Initialize; the last of them to go finalises Cryptoki (when this process
// initialised it) and unloads the module.
class Context : public RefCounted {
 public:
  // Loads the module (an absolute path, or relative to the working folder)
  // and initialises Cryptoki. Empty on failure.
  static Ref<Context> New(const std::string& module_path);

  // The number of slots with a token, read on first use; nothing when the
  // slot list cannot be read.
  [[nodiscard]] std::optional<int> SlotCount();
  // Empty for an index outside 0..SlotCount()-1.
  Ref<Slot> GetSlot(int index);

  const std::string& module_path() const { return path_; }
  CK_FUNCTION_LIST* functions() const;

  Context(std::unique_ptr<ModuleUse> module, std::string path);  // use New
  ~Context() override;

 private:
  [[nodiscard]] Status InitSlots();

  std::unique_ptr<ModuleUse> module_;
  std::string path_;
  std::optional<int> slot_count_;  // nothing until the slot list is read
  std::vector<CK_SLOT_ID> slots_;
};

class Slot : public RefCounted {
 public:
  Slot(Ref<Context> context, CK_SLOT_ID id);

  [[nodiscard]] std::optional<CK_TOKEN_INFO> TokenInfo();
  // Whether the token signs with the mechanism: C_GetMechanismList lists it
  // and C_GetMechanismInfo gives it CKF_SIGN. Nothing when the list cannot
  // be read. A probe, not an operation: it queues no error, so its failure
  // never shows up among a later failure's errors.
  [[nodiscard]] std::optional<bool> SignsWith(CK_MECHANISM_TYPE mechanism);
  // A serial session, read-only or read-write. Empty on failure.
  Ref<Session> NewSession(bool read_only);

  CK_SLOT_ID id() const { return id_; }
  Context& context() const { return *context_; }

 private:
  Ref<Context> context_;
  CK_SLOT_ID id_;
};

class Session : public RefCounted {
 public:
  Session(Ref<Slot> slot, CK_SESSION_HANDLE handle);
  ~Session() override;  // closes the session

  // False also when the session state cannot be read (an error is queued).
  bool IsLoggedIn();
  // Logs the user in. CKR_USER_ALREADY_LOGGED_IN counts as success. After a
  // fresh login the object lists are re-read on next use (private objects
  // become visible). The caller wipes its copy of the PIN.
  [[nodiscard]] Status Login(std::string_view pin);
  void Close();
  // The session still answers (C_GetSessionInfo) and its token still
  // reports itself (C_GetTokenInfo). Queues no error.
  bool IsAlive();

  // Re-reads the certificate and key handles when they are stale.
  [[nodiscard]] Status RefreshObjects();
  // Nothing when the object lists cannot be read.
  [[nodiscard]] std::optional<int> CertificateCount();
  [[nodiscard]] std::optional<int> KeyCount();
  Ref<Certificate> GetCertificate(int index);
  Ref<Key> GetKey(int index);

  CK_SESSION_HANDLE handle() const { return handle_; }
  Slot& slot() const { return *slot_; }
  CK_FUNCTION_LIST* functions() const { return slot_->context().functions(); }

 private:
  [[nodiscard]] Status ReadObjectKind(CK_OBJECT_HANDLE object);

  Ref<Slot> slot_;
  CK_SESSION_HANDLE handle_;
  bool needs_refresh_ = true;
  bool open_ = true;
  std::vector<CK_OBJECT_HANDLE> certificates_;
  std::vector<CK_OBJECT_HANDLE> keys_;
};

class SessionObject : public RefCounted {
 public:
  SessionObject(Ref<Session> session, CK_OBJECT_HANDLE handle);

  // One-attribute C_GetAttributeValue into the buffer.
  [[nodiscard]] Status GetAttribute(CK_ATTRIBUTE_TYPE type, void* buffer, CK_ULONG length);
  // The attribute's bytes (its length first, then its value); nothing when
  // either read fails.
  std::optional<Bytes> GetAttributeBytes(CK_ATTRIBUTE_TYPE type);
  // The attribute read as a big-endian number.
  BIGNUM_Ptr GetAttributeBignum(CK_ATTRIBUTE_TYPE type);

  CK_OBJECT_HANDLE handle() const { return handle_; }
  Session& session() const { return *session_; }

 private:
  Ref<Session> session_;
  CK_OBJECT_HANDLE handle_;
};

class Certificate : public SessionObject {
 public:
  Certificate(Ref<Session> session, CK_OBJECT_HANDLE handle);

  // The certificate, linked back to this object (ex-data of the X509).
  X509_Ptr GetX509();
  // The Certificate an X509 came from, or null.
  static Certificate* FromX509(const X509* cert);

  const Bytes& id() const { return id_; }

 private:
  Bytes id_;
};

// An RSA private key on the token. Its EVP_PKEY carries the public modulus
// and exponent (so OpenSSL can match it to the certificate) and signs through
// the token: PKCS#1 v1.5 with CKM_RSA_PKCS, and the raw RSA operation that
// PSS needs (TLS 1.3, and TLS 1.2 with PSS) with CKM_RSA_X_509.
class Key : public SessionObject {
 public:
  Key(Ref<Session> session, CK_OBJECT_HANDLE handle);

  EVP_PKEY_Ptr GetEvpPkey();

  // The token operations behind the RSA method. Sign signs a digest the way
  // RSA_sign does (a 36-byte MD5+SHA-1 value as it is, other digests as a DER
  // DigestInfo). PrivateEncrypt is RSA_private_encrypt: the length of the
  // result, or nothing.
  [[nodiscard]] Status Sign(int type, const unsigned char* message, unsigned int length, unsigned char* signature,
                            unsigned int* signature_length, int modulus_size);
  [[nodiscard]] std::optional<int> PrivateEncrypt(int length, const unsigned char* from, unsigned char* to,
                                                  int modulus_size, int padding);

  const Bytes& id() const { return id_; }

 private:
  [[nodiscard]] Status SignWith(CK_MECHANISM_TYPE mechanism, const unsigned char* data, CK_ULONG length,
                                unsigned char* out, CK_ULONG* out_length);

  Bytes id_;
};

}  // namespace veltra::pkcs11
