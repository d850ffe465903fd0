/*
 * Loads PKCS#11 modules, finds tokens, opens sessions, and turns a token's X.509 certificates and
 * RSA private keys into OpenSSL objects. Control runs downwards: a Context gives Slots, a Slot
 * opens Sessions, and a Session lists and hands out Certificates and Keys. References run the
 * other way, so an object in use keeps its session, slot, context and loaded module alive.
 * Contexts share a mutex-guarded table that counts the users of each module path. Slot and object
 * lists are read on first need and cached; a login makes the object lists stale. A signature asked
 * of OpenSSL returns through the RSA method to Key, which has the token compute it.
 */
#include "credentials/pkcs11_wrapper.h"

#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "credentials/pkcs11_errors.h"
#include "credentials/pkcs11_rsa_key.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "tls/ex_data_slot.h"

namespace veltra::pkcs11 {

// ---- The process-wide table of loaded modules ----

// A module in use by one or more Contexts. Loading, C_Initialize, C_Finalize
// and unloading are process-wide facts of a module, so they happen once per
// module however many Contexts use it: a second Context finalising Cryptoki
// under the first would cut the first off.
class ModuleUse {
 public:
  static std::unique_ptr<ModuleUse> Acquire(const std::string& path);
  ~ModuleUse();
  // A copy would lower the user count a second time on destruction and unload the module under its
  // remaining users.
  ModuleUse(const ModuleUse&) = delete;
  ModuleUse& operator=(const ModuleUse&) = delete;

  CK_FUNCTION_LIST* functions() const { return functions_; }

 private:
  struct CloseLibrary {
    void operator()(void* library) const { dlclose(library); }
  };
  struct Loaded {
    std::unique_ptr<void, CloseLibrary> library;
    // Points into the loaded library, so it must not be used after the library is closed.
    CK_FUNCTION_LIST* functions = nullptr;
    bool initialised_here = false;  // C_Initialize answered CKR_OK
    int users = 0;
  };
  // Private, so that an instance exists only where Acquire has counted it; the destructor relies
  // on that count.
  ModuleUse(std::string path, CK_FUNCTION_LIST* functions) : path_(std::move(path)), functions_(functions) {}
  static bool Load(const std::string& path, Loaded& loaded);
  static void Unload(Loaded& loaded);

  // The modules in use. Its mutex is a leaf lock: only Cryptoki's own locks
  // are taken while it is held (inside C_Initialize and C_Finalize).
  struct Table {
    Mutex mutex;
    std::map<std::string, Loaded> modules GUARDED_BY(mutex);
  };
  // The local static is built on the first call, and the language makes that safe when several
  // threads arrive together.
  static Table& table() {
    static Table instance;
    return instance;
  }

  std::string path_;
  CK_FUNCTION_LIST* functions_;
};

// The lock is held through loading, so a second thread asking for the same path waits until the
// module is initialised or has failed. Two Contexts on one path bring the count to 1 and then 2;
// the first to go leaves 1 and the module stays, the second leaves 0 and it is unloaded.
std::unique_ptr<ModuleUse> ModuleUse::Acquire(const std::string& path) {
  Table& in_use = table();
  MutexLock lock(in_use.mutex);
  // The lookup inserts an empty entry for a new path. Its zero count is what triggers the load,
  // and a failed load has to erase it again so that the next attempt starts afresh.
  Loaded& loaded = in_use.modules[path];
  if (loaded.users == 0 && !Load(path, loaded)) {
    in_use.modules.erase(path);
    return nullptr;
  }
  ++loaded.users;
  // std::make_unique cannot reach the private constructor, hence the plain new.
  return std::unique_ptr<ModuleUse>(new ModuleUse(path, loaded.functions));
}

ModuleUse::~ModuleUse() {
  Table& in_use = table();
  MutexLock lock(in_use.mutex);
  auto found = in_use.modules.find(path_);
  // Only the last user goes on to unload; the decrement happens under the same lock as the one in
  // Acquire, so nobody can pick up the entry while it is being torn down.
  if (found == in_use.modules.end() || --found->second.users > 0) return;
  Unload(found->second);
  in_use.modules.erase(found);
}

// Opens the library, asks it for its function list and initialises Cryptoki, in that order, since
// each step needs the one before. Each failure after opening closes the library again and queues
// the reason.
bool ModuleUse::Load(const std::string& path, Loaded& loaded) {
  // RTLD_NOW makes unresolved symbols fail here instead of at a later call. RTLD_LOCAL keeps the
  // module's symbols out of the global scope, where the C_ names of two modules would meet.
  loaded.library.reset(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!loaded.library) {
    VELTRA_P11_ERROR_DATA(ContextNew, LoadFailed, path.c_str());
    return false;
  }
  auto get_function_list = reinterpret_cast<CK_C_GetFunctionList>(dlsym(loaded.library.get(), "C_GetFunctionList"));
  if (get_function_list == nullptr) {
    VELTRA_P11_ERROR(ContextNew, BindFuncFailed);
    loaded.library.reset();
    return false;
  }
  CK_RV rv = get_function_list(&loaded.functions);
  if (rv != CKR_OK || loaded.functions == nullptr) {
    VELTRA_P11_CK_ERROR(ContextNew, GetFunctionListFailed, rv);
    loaded.library.reset();
    return false;
  }
  // No mutex callbacks are supplied; the flag tells the module that it may be called from several
  // threads and should lock with the operating system's primitives.
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  rv = loaded.functions->C_Initialize(&args);
  // An already initialised module is usable as it stands, so that answer counts as success; it
  // only decides who finalises.
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    VELTRA_P11_CK_ERROR(ContextNew, InitializeFailed, rv);
    loaded.library.reset();
    return false;
  }
  // Initialised by someone else in this process: theirs to finalise.
  loaded.initialised_here = rv == CKR_OK;
  return true;
}

void ModuleUse::Unload(Loaded& loaded) {
  if (loaded.initialised_here) {
    const CK_RV rv = loaded.functions->C_Finalize(nullptr);
    if (rv != CKR_OK) VELTRA_P11_CK_ERROR(ContextDestructor, FinalizeFailed, rv);
  }
  // Cryptoki is finalised before its library goes.
  loaded.library.reset();
}

// ---- Context ----

Ref<Context> Context::New(const std::string& module_path) {
  // The absolute path also becomes the table key, so a relative and an absolute spelling of the
  // same path share one loaded module.
  std::error_code ec;
  // dlopen searches the library path for a bare name; the setting names a file.
  const std::string path = std::filesystem::absolute(module_path, ec).string();
  if (ec) {
    VELTRA_P11_ERROR_DATA(ContextNew, LoadFailed, module_path.c_str());
    return Ref<Context>();
  }
  std::unique_ptr<ModuleUse> module = ModuleUse::Acquire(path);
  if (!module) return Ref<Context>();
  return MakeRef<Context>(std::move(module), path);
}

Context::Context(std::unique_ptr<ModuleUse> module, std::string path)
    : module_(std::move(module)), path_(std::move(path)) {}

// Defined here because ModuleUse is complete only in this file, and destroying the unique_ptr
// needs its destructor.
Context::~Context() = default;

CK_FUNCTION_LIST* Context::functions() const { return module_ ? module_->functions() : nullptr; }

Status Context::InitSlots() {
  if (functions() == nullptr) return VELTRA_P11_ERROR(ContextInitSlots, ContextNotInitialized);
  // The count is set only after a full success, so a failed read is tried again on the next call,
  // while a successful one is kept even if it found no slots. Tokens inserted afterwards do not
  // appear in this Context.
  if (slot_count_) return Status::Ok();
  CK_ULONG count = 0;
  // CK_TRUE limits the list to slots with a token present. The null buffer asks for the count
  // alone; the second call fills the list.
  CK_RV rv = functions()->C_GetSlotList(CK_TRUE, nullptr, &count);
  if (rv != CKR_OK) return VELTRA_P11_CK_ERROR(ContextInitSlots, GetSlotListFailed, rv);
  std::vector<CK_SLOT_ID> slots(count);
  if (count > 0) {
    rv = functions()->C_GetSlotList(CK_TRUE, slots.data(), &count);
    if (rv != CKR_OK) return VELTRA_P11_CK_ERROR(ContextInitSlots, GetSlotListFailed, rv);
    // A token may vanish between the two calls. If the first reports 3 and the second 2, the
    // unused third entry is cut off here.
    slots.resize(count);
  }
  slots_ = std::move(slots);
  slot_count_ = static_cast<int>(slots_.size());
  return Status::Ok();
}

// An empty result means the slots could not be read; a count of 0 means they were read and none
// holds a token.
std::optional<int> Context::SlotCount() {
  if (!InitSlots()) return std::nullopt;
  return slot_count_;
}

Ref<Slot> Context::GetSlot(int index) {
  // A failed count becomes 0, which rejects any index, so the access below stays inside the list.
  if (index < 0 || index >= SlotCount().value_or(0)) return Ref<Slot>();
  return MakeRef<Slot>(Ref<Context>::Share(this), slots_[static_cast<size_t>(index)]);
}

// ---- Slot ----

Slot::Slot(Ref<Context> context, CK_SLOT_ID id) : context_(std::move(context)), id_(id) {}

std::optional<CK_TOKEN_INFO> Slot::TokenInfo() {
  CK_TOKEN_INFO info{};
  const CK_RV rv = context_->functions()->C_GetTokenInfo(id_, &info);
  if (rv != CKR_OK) {
    static_cast<void>(VELTRA_P11_CK_ERROR(SlotGetTokenInfo, GetTokenInfoFailed, rv));
    return std::nullopt;
  }
  return info;
}

// Three outcomes: empty when the mechanism list cannot be read, false when the mechanism is absent
// or not offered for signing, true when it can sign. A failed C_GetMechanismInfo also gives false.
std::optional<bool> Slot::SignsWith(CK_MECHANISM_TYPE mechanism) {
  CK_FUNCTION_LIST* f = context_->functions();
  CK_ULONG count = 0;
  if (f->C_GetMechanismList(id_, nullptr, &count) != CKR_OK) return std::nullopt;
  std::vector<CK_MECHANISM_TYPE> mechanisms(count);
  if (count > 0 && f->C_GetMechanismList(id_, mechanisms.data(), &count) != CKR_OK) return std::nullopt;
  // The second call may report fewer mechanisms than the first; taking the smaller number drops
  // unfilled entries and never grows the list with zeros that would look like a mechanism.
  mechanisms.resize(std::min<size_t>(count, mechanisms.size()));
  if (std::find(mechanisms.begin(), mechanisms.end(), mechanism) == mechanisms.end()) return false;
  // Listed is not enough: a token may offer raw RSA for decryption only.
  CK_MECHANISM_INFO info{};
  return f->C_GetMechanismInfo(id_, mechanism, &info) == CKR_OK && (info.flags & CKF_SIGN) != 0;
}

Ref<Session> Slot::NewSession(bool read_only) {
  // PKCS#11 requires the serial flag on every session, so read-only is expressed by leaving out
  // the read-write flag.
  const CK_FLAGS flags = read_only ? CKF_SERIAL_SESSION : CKF_SERIAL_SESSION | CKF_RW_SESSION;
  CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
  const CK_RV rv = context_->functions()->C_OpenSession(id_, flags, nullptr, nullptr, &handle);
  if (rv != CKR_OK) {
    VELTRA_P11_CK_ERROR(SlotNewSession, OpenSessionFailed, rv);
    return Ref<Session>();
  }
  return MakeRef<Session>(Ref<Slot>::Share(this), handle);
}

// ---- Session ----

namespace {

// For attributes of a fixed size. A value longer than the buffer makes the call fail. The length
// actually written is not passed back, so callers preset the variable to a value they would not
// accept.
Status ReadAttribute(Session& session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, void* buffer,
                     CK_ULONG length) {
  CK_ATTRIBUTE attribute{type, buffer, length};
  const CK_RV rv = session.functions()->C_GetAttributeValue(session.handle(), object, &attribute, 1);
  if (rv != CKR_OK) return VELTRA_P11_CK_ERROR(SessionObjGetAttribute, GetAttributeValueFailed, rv);
  return Status::Ok();
}

}  // namespace

Session::Session(Ref<Slot> slot, CK_SESSION_HANDLE handle) : slot_(std::move(slot)), handle_(handle) {}

// The slot reference is released only after this body, so the module is still loaded when the
// session is closed.
Session::~Session() { Close(); }

bool Session::IsLoggedIn() {
  CK_SESSION_INFO info{};
  const CK_RV rv = functions()->C_GetSessionInfo(handle_, &info);
  if (rv != CKR_OK) {
    VELTRA_P11_CK_ERROR(SessionIsLogin, IsLoginFailed, rv);
    return false;
  }
  // The security officer's login counts as well as the user's, in read-only or read-write
  // sessions.
  return info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS ||
         info.state == CKS_RW_SO_FUNCTIONS;
}

Status Session::Login(std::string_view pin) {
  // C_Login takes a writable buffer; the copy is wiped at once.
  Bytes copy(pin.begin(), pin.end());
  const CK_RV rv = functions()->C_Login(handle_, CKU_USER, copy.data(), static_cast<CK_ULONG>(copy.size()));
  // Wiped before the result is looked at, so that no return path skips it. OPENSSL_cleanse is used
  // because a compiler may drop a plain memset on memory about to be freed.
  if (!copy.empty()) OPENSSL_cleanse(copy.data(), copy.size());
  // PKCS#11 shares the login state among an application's sessions with a token, so an earlier
  // login through another session is a success here.
  if (rv == CKR_USER_ALREADY_LOGGED_IN) return Status::Ok();
  if (rv != CKR_OK) return VELTRA_P11_CK_ERROR(SessionLogin, LoginFailed, rv);
  needs_refresh_ = true;  // the private objects are visible now
  return Status::Ok();
}

void Session::Close() {
  if (!open_) return;
  // Cleared before the call, so a close that fails is reported once and not repeated by the
  // destructor.
  open_ = false;
  const CK_RV rv = functions()->C_CloseSession(handle_);
  if (rv != CKR_OK) VELTRA_P11_CK_ERROR(SessionClose, CloseSessionFailed, rv);
}

bool Session::IsAlive() {
  if (!open_) return false;
  CK_SESSION_INFO session_info{};
  if (functions()->C_GetSessionInfo(handle_, &session_info) != CKR_OK) return false;
  // Some modules keep a session of a vanished token in memory and answer for
  // it; the token itself no longer answers then.
  CK_TOKEN_INFO token_info{};
  return functions()->C_GetTokenInfo(slot_->id(), &token_info) == CKR_OK;
}

// Sorts the object into the certificate or key list. Fails when its class
// cannot be read; an object whose type cannot be read is left out.
Status Session::ReadObjectKind(CK_OBJECT_HANDLE object) {
  // The preset 0 is CKO_DATA, which neither branch below accepts.
  CK_OBJECT_CLASS object_class = 0;
  if (Status read = ReadAttribute(*this, object, CKA_CLASS, &object_class, sizeof object_class); !read) return read;
  if (object_class == CKO_CERTIFICATE) {
    // CKC_X_509 is 0, so a zero preset would pass for X.509 if the module left the variable
    // untouched; all bits set cannot.
    CK_CERTIFICATE_TYPE type = ~CK_CERTIFICATE_TYPE{0};
    if (ReadAttribute(*this, object, CKA_CERTIFICATE_TYPE, &type, sizeof type) && type == CKC_X_509) {
      certificates_.push_back(object);
    }
  } else if (object_class == CKO_PRIVATE_KEY) {
    // CKK_RSA is 0 too, hence the same preset. Keys of other types are left out, since the signing
    // code below uses RSA mechanisms only.
    CK_KEY_TYPE type = ~CK_KEY_TYPE{0};
    if (ReadAttribute(*this, object, CKA_KEY_TYPE, &type, sizeof type) && type == CKK_RSA) keys_.push_back(object);
  }
  return Status::Ok();
}

Status Session::RefreshObjects() {
  if (!needs_refresh_) return Status::Ok();
  // An empty template matches every object the session may see; private objects are included only
  // after a login.
  CK_RV rv = functions()->C_FindObjectsInit(handle_, nullptr, 0);
  if (rv != CKR_OK) return VELTRA_P11_CK_ERROR(SessionRefreshSessionObj, FindObjectsInitFailed, rv);
  certificates_.clear();
  keys_.clear();
  Status status = Status::Ok();
  while (status) {
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    CK_ULONG found = 0;
    rv = functions()->C_FindObjects(handle_, &object, 1, &found);
    if (rv != CKR_OK) {
      status = VELTRA_P11_CK_ERROR(SessionRefreshSessionObj, FindObjectsFailed, rv);
      break;
    }
    // Success with no object found marks the end of the search.
    if (found == 0) break;
    status = ReadObjectKind(object);
  }
  // The search ends even after a failure; its own failure only queues errors.
  rv = functions()->C_FindObjectsFinal(handle_);
  if (rv != CKR_OK) static_cast<void>(VELTRA_P11_CK_ERROR(SessionRefreshSessionObj, FindObjectsFinalFailed, rv));
  // After a failure the flag stays set. The lists may then be half filled, but the next call
  // clears them and searches again before anyone reads them.
  if (status) needs_refresh_ = false;
  return status;
}

std::optional<int> Session::CertificateCount() {
  if (!RefreshObjects()) return std::nullopt;
  return static_cast<int>(certificates_.size());
}

std::optional<int> Session::KeyCount() {
  if (!RefreshObjects()) return std::nullopt;
  return static_cast<int>(keys_.size());
}

Ref<Certificate> Session::GetCertificate(int index) {
  // The count call also refreshes the list. A login in between causes a new search, so an index
  // obtained before it may name a different object afterwards.
  if (index < 0 || index >= CertificateCount().value_or(0)) return Ref<Certificate>();
  return MakeRef<Certificate>(Ref<Session>::Share(this), certificates_[static_cast<size_t>(index)]);
}

Ref<Key> Session::GetKey(int index) {
  if (index < 0 || index >= KeyCount().value_or(0)) return Ref<Key>();
  return MakeRef<Key>(Ref<Session>::Share(this), keys_[static_cast<size_t>(index)]);
}

// ---- SessionObject ----

SessionObject::SessionObject(Ref<Session> session, CK_OBJECT_HANDLE handle) : session_(std::move(session)), handle_(handle) {}

Status SessionObject::GetAttribute(CK_ATTRIBUTE_TYPE type, void* buffer, CK_ULONG length) {
  return ReadAttribute(*session_, handle_, type, buffer, length);
}

// Asks for the length first, then for the value. A present but empty attribute gives empty bytes,
// while an unreadable one gives no value and queues an error.
std::optional<Bytes> SessionObject::GetAttributeBytes(CK_ATTRIBUTE_TYPE type) {
  CK_ATTRIBUTE attribute{type, nullptr, 0};
  CK_RV rv = session_->functions()->C_GetAttributeValue(session_->handle(), handle_, &attribute, 1);
  // The module can mark a length as unavailable with this special value, which must not be taken
  // for a size to allocate.
  if (rv != CKR_OK || attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
    VELTRA_P11_CK_ERROR(SessionObjGetAttribute, GetAttributeValueFailed, rv);
    return std::nullopt;
  }
  Bytes value(attribute.ulValueLen);
  if (value.empty()) return value;
  attribute.pValue = value.data();
  rv = session_->functions()->C_GetAttributeValue(session_->handle(), handle_, &attribute, 1);
  if (rv != CKR_OK) {
    VELTRA_P11_CK_ERROR(SessionObjGetAttribute, GetAttributeValueFailed, rv);
    return std::nullopt;
  }
  value.resize(attribute.ulValueLen);
  return value;
}

// PKCS#11 stores big integers as unsigned big-endian bytes, the form BN_bin2bn reads: 01 00 01
// becomes 65537. An empty attribute is refused, as it would otherwise turn into the number zero.
BIGNUM_Ptr SessionObject::GetAttributeBignum(CK_ATTRIBUTE_TYPE type) {
  const std::optional<Bytes> bytes = GetAttributeBytes(type);
  if (!bytes || bytes->empty()) return BIGNUM_Ptr();
  return BIGNUM_Ptr(BN_bin2bn(bytes->data(), static_cast<int>(bytes->size()), nullptr));
}

// ---- Certificate ----

namespace {

// The X509 of a token certificate holds a reference to its Certificate.
using CertificateLink = ExDataSlot<X509, Certificate, ExDataLink::Counted>;

// An attribute that cannot be read and one that is empty both give an empty id, so an empty id
// identifies nothing.
Bytes ReadId(SessionObject& object) { return object.GetAttributeBytes(CKA_ID).value_or(Bytes()); }

}  // namespace

// The base is built before id_, so ReadId can already use the session and handle of this
// half-built object.
Certificate::Certificate(Ref<Session> session, CK_OBJECT_HANDLE handle)
    : SessionObject(std::move(session), handle), id_(ReadId(*this)) {}

X509_Ptr Certificate::GetX509() {
  const std::optional<Bytes> der = GetAttributeBytes(CKA_VALUE);
  // d2i_X509 moves the pointer it is given past the parsed data, so it gets a separate cursor.
  const unsigned char* cursor = der ? der->data() : nullptr;
  X509_Ptr cert(der ? d2i_X509(nullptr, &cursor, static_cast<long>(der->size())) : nullptr);
  if (!cert) {
    VELTRA_P11_ERROR(CertificateGetX509, D2iX509Failed);
    return X509_Ptr();
  }
  // The link lets FromX509 find the way back to this object. A certificate that cannot be linked
  // is not handed out.
  if (!CertificateLink::Set(cert.get(), this)) return X509_Ptr();
  return cert;
}

Certificate* Certificate::FromX509(const X509* cert) { return CertificateLink::Get(cert); }

// ---- Key ----

namespace {

// The DigestInfo of a digest being signed; wiped when it goes.
struct DigestInfoDer {
  DigestInfoDer() = default;
  explicit DigestInfoDer(Status failure) : status(failure) {}
  // A move, unlike a copy, leaves no second set of digest bytes to wipe.
  DigestInfoDer(DigestInfoDer&&) = default;
  DigestInfoDer(const DigestInfoDer&) = delete;
  DigestInfoDer& operator=(const DigestInfoDer&) = delete;
  ~DigestInfoDer() {
    if (!der.empty()) OPENSSL_cleanse(der.data(), der.size());
  }
  Status status = Status::Ok();
  Bytes der;
};

// The DER DigestInfo of a digest: its algorithm with a NULL parameter, then
// the digest.
DigestInfoDer DigestInfo(int type, const unsigned char* digest, unsigned int length) {
  ASN1_OBJECT* algorithm = OBJ_nid2obj(type);
  if (algorithm == nullptr) return DigestInfoDer(VELTRA_P11_ERROR(KeySign, UnknownAlgorithm));
  // An algorithm can be known to OpenSSL by number yet have no object identifier, and a DigestInfo
  // cannot name it without one.
  if (OBJ_length(algorithm) == 0) return DigestInfoDer(VELTRA_P11_ERROR(KeySign, UnknownObjectId));
  const std::unique_ptr<X509_SIG, FreeWith<X509_SIG_free>> sig(X509_SIG_new());
  if (!sig) return DigestInfoDer(VELTRA_P11_ERROR(KeySign, MallocFailure));
  X509_ALGOR* digest_algorithm = nullptr;
  ASN1_OCTET_STRING* digest_value = nullptr;
  // Both pointers refer to parts inside sig and are freed with it.
  X509_SIG_getm(sig.get(), &digest_algorithm, &digest_value);
  DigestInfoDer info;
  if (X509_ALGOR_set0(digest_algorithm, OBJ_dup(algorithm), V_ASN1_NULL, nullptr) == 1 &&
      ASN1_OCTET_STRING_set(digest_value, digest, static_cast<int>(length)) == 1) {
    // The first call only measures and the second writes, moving the cursor. For SHA-256 the
    // result is 51 bytes: 19 of header and algorithm, then the 32-byte digest.
    const int size = i2d_X509_SIG(sig.get(), nullptr);
    if (size > 0) {
      info.der.resize(static_cast<size_t>(size));
      unsigned char* cursor = info.der.data();
      i2d_X509_SIG(sig.get(), &cursor);
    }
  }
  // Each failed step above leaves der empty, so this one test catches them all.
  if (info.der.empty()) info.status = VELTRA_P11_ERROR(KeySign, MallocFailure);
  return info;
}

}  // namespace

Key::Key(Ref<Session> session, CK_OBJECT_HANDLE handle) : SessionObject(std::move(session), handle), id_(ReadId(*this)) {}

EVP_PKEY_Ptr Key::GetEvpPkey() {
  BIGNUM_Ptr modulus = GetAttributeBignum(CKA_MODULUS);
  // The exponent is still read after a missing modulus, so that the error queue names both if both
  // are missing.
  if (!modulus) VELTRA_P11_ERROR(KeyKey, GetModulusFailed);
  BIGNUM_Ptr exponent = GetAttributeBignum(CKA_PUBLIC_EXPONENT);
  if (!exponent) VELTRA_P11_ERROR(KeyKey, GetPublicExponentFailed);
  if (!modulus || !exponent) return EVP_PKEY_Ptr();
  // The new key holds a reference to this Key, so the caller may drop its own while OpenSSL still
  // signs with the result.
  return MakeTokenRsaKey(*this, std::move(modulus), std::move(exponent));
}

Status Key::SignWith(CK_MECHANISM_TYPE mechanism_type, const unsigned char* data, CK_ULONG length,
                     unsigned char* out, CK_ULONG* out_length) {
  // No error is queued for a key object without a handle: there was no call.
  if (handle() == CK_INVALID_HANDLE) return Status::Failed(Reason::KeyObjectInvalid);
  CK_MECHANISM mechanism{mechanism_type, nullptr, 0};
  CK_FUNCTION_LIST* f = session().functions();
  // PKCS#11 keeps one signing operation per session, begun here and completed by C_Sign, so
  // signatures on the same session have to take turns.
  CK_RV rv = f->C_SignInit(session().handle(), &mechanism, handle());
  if (rv != CKR_OK) return VELTRA_P11_CK_ERROR(KeySign, SignInitFailed, rv);
  // out_length goes in as the room in the buffer and comes back as the signature's length. The
  // cast is needed because Cryptoki declares its input without const.
  rv = f->C_Sign(session().handle(), const_cast<unsigned char*>(data), length, out, out_length);
  if (rv != CKR_OK) return VELTRA_P11_CK_ERROR(KeySign, SignFailed, rv);
  return Status::Ok();
}

Status Key::Sign(int type, const unsigned char* message, unsigned int length, unsigned char* signature,
                 unsigned int* signature_length, int modulus_size) {
  constexpr unsigned int kMd5Sha1Length = 36;
  const unsigned char* data = message;
  size_t data_length = length;
  if (type == NID_md5_sha1 && length != kMd5Sha1Length) return VELTRA_P11_ERROR(KeySign, InvalidMessageLength);
  // A 36-byte MD5+SHA-1 value is signed as it is, other digests as a DigestInfo.
  const DigestInfoDer digest_info = type == NID_md5_sha1 ? DigestInfoDer() : DigestInfo(type, message, length);
  if (!digest_info.status) return digest_info.status;
  // CKM_RSA_PKCS adds only the padding, so the DigestInfo has to be complete before it reaches the
  // token.
  if (type != NID_md5_sha1) {
    data = digest_info.der.data();
    data_length = digest_info.der.size();
  }
  // PKCS#1 v1.5 needs at least 11 bytes of padding around the data.
  if (data_length + 11 > static_cast<size_t>(modulus_size)) return VELTRA_P11_ERROR(KeySign, DigestTooBig);
  // The signature buffer must have room for modulus_size bytes, which is what the token is told.
  CK_ULONG out_length = static_cast<CK_ULONG>(modulus_size);
  const Status status = SignWith(CKM_RSA_PKCS, data, static_cast<CK_ULONG>(data_length), signature, &out_length);
  // The caller's length is left untouched on failure.
  if (status) *signature_length = static_cast<unsigned int>(out_length);
  return status;
}

std::optional<int> Key::PrivateEncrypt(int length, const unsigned char* from, unsigned char* to, int modulus_size,
                                       int padding) {
  CK_MECHANISM_TYPE mechanism = 0;
  if (padding == RSA_PKCS1_PADDING) {
    mechanism = CKM_RSA_PKCS;  // the token pads
  } else if (padding == RSA_NO_PADDING && length == modulus_size) {
    mechanism = CKM_RSA_X_509;  // already padded (PSS): the bare RSA operation
  } else {
    static_cast<void>(VELTRA_P11_ERROR(KeyEncrypt, NotSupported));
    return std::nullopt;
  }
  // A negative length can still arrive with PKCS#1 padding, and the unsigned cast below would turn
  // it into a huge one.
  if (length < 0) return std::nullopt;
  CK_ULONG out_length = static_cast<CK_ULONG>(modulus_size);
  // For a 2048-bit key the token is offered 256 bytes of room and the length it reports is
  // returned. An empty result becomes -1 in the RSA method that calls this.
  if (!SignWith(mechanism, from, static_cast<CK_ULONG>(length), to, &out_length)) return std::nullopt;
  return static_cast<int>(out_length);
}

}  // namespace veltra::pkcs11
