#pragma once
// The two OpenSSL error libraries of the PKCS#11 wrapper: "orvo.pkcs11_wrapper"
// for the wrapper's own reasons, and "orvo.pkcs11" whose reasons are Cryptoki
// return values. A failed Cryptoki call queues one error in each; the second
// carries the error data "CK_RV=0x..". The operation that failed is the
// error's function name (ERR_get_error_all, ERR_print_errors).

#include <p11-kit/pkcs11.h>

#include <optional>

namespace veltra::pkcs11 {

// Operations, with the numbers both libraries share.
enum class Function {
  CertificateCertificate = 1,
  CertificateGetX509 = 2,
  ContextDestructor = 3,
  ContextGetCryptokiInfo = 4,
  ContextInitSlots = 5,
  ContextNew = 6,
  KeyDecrypt = 7,
  KeyEncrypt = 8,
  KeyGetEvpPkey = 9,
  KeyKey = 10,
  KeySign = 11,
  KeyVerify = 12,
  SessionClose = 13,
  SessionIsLogin = 14,
  SessionLogin = 15,
  SessionLogin2 = 16,
  SessionRefreshSessionObj = 17,
  SessionObjGetAttribute = 18,
  SlotGetSlotInfo = 19,
  SlotGetTokenInfo = 20,
  SlotNewSession = 21,
};

// Reasons of "orvo.pkcs11_wrapper".
enum class Reason {
  ContextNotInitialized = 1,
  DigestTooBig = 2,
  GetModulusFailed = 3,
  GetPublicExponentFailed = 4,
  KeyObjectInvalid = 5,
  InvalidMessageLength = 6,
  MallocFailure = 7,
  CreateContextFailed = 8,
  NotSupported = 9,
  NullParameter = 10,
  NoSession = 11,
  UnknownAlgorithm = 12,
  UnknownObjectId = 13,
  D2iX509Failed = 14,
  BindFuncFailed = 15,
  LoadFailed = 16,
  EvpPkeyNewFailed = 17,
  CloseSessionFailed = 18,
  FinalizeFailed = 19,
  FindObjectsFailed = 20,
  FindObjectsFinalFailed = 21,
  FindObjectsInitFailed = 22,
  GetAttributeValueFailed = 23,
  GetFunctionListFailed = 24,
  GetInfoFailed = 25,
  GetSlotInfoFailed = 26,
  GetSlotListFailed = 27,
  GetTokenInfoFailed = 28,
  InitializeFailed = 29,
  IsLoginFailed = 30,
  LoginFailed = 31,
  LogoutFailed = 32,
  OpenSessionFailed = 33,
  SignFailed = 34,
  SignInitFailed = 35,
};

// The outcome of a wrapper operation. A failure names the reason the wrapper
// queued and, when a Cryptoki call failed, its return value; the error queue
// holds the same, for the log.
class Status {
 public:
  static Status Ok() { return Status(); }
  static Status Failed(Reason reason, CK_RV rv = CKR_OK) { return Status(reason, rv); }

  bool ok() const { return !reason_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Nothing for success.
  std::optional<Reason> reason() const { return reason_; }
  // CKR_OK unless a Cryptoki call failed.
  CK_RV rv() const { return rv_; }

 private:
  Status() = default;
  Status(Reason reason, CK_RV rv) : reason_(reason), rv_(rv) {}

  std::optional<Reason> reason_;
  CK_RV rv_ = CKR_OK;
};

// Registers both libraries and their reason texts, once per process; later
// calls do nothing. InitOpenSsl calls it; the error functions below call it
// too, so errors are named whoever reports first.
void RegisterPkcs11ErrorLibraries();

// The dynamic library codes (0 before registration).
int WrapperErrorLibrary();
int CryptokiErrorLibrary();

// The name of an operation, as errors show it.
const char* FunctionName(Function function);

// Queues a wrapper error; data (may be null) becomes its error data. Returns
// the failure, for the caller to pass on.
Status RaiseError(Function function, Reason reason, const char* file, int line, const char* data = nullptr);
// Queues the wrapper error and then the Cryptoki error for rv.
Status RaiseCkError(Function function, Reason reason, CK_RV rv, const char* file, int line);

}  // namespace veltra::pkcs11

#define VELTRA_P11_ERROR(function, reason)                                                                            \
  ::veltra::pkcs11::RaiseError(::veltra::pkcs11::Function::function, ::veltra::pkcs11::Reason::reason, __FILE_NAME__, \
                               __LINE__)
#define VELTRA_P11_ERROR_DATA(function, reason, data)                                                                 \
  ::veltra::pkcs11::RaiseError(::veltra::pkcs11::Function::function, ::veltra::pkcs11::Reason::reason, __FILE_NAME__, \
                               __LINE__, data)
#define VELTRA_P11_CK_ERROR(function, reason, rv)                                                            \
  ::veltra::pkcs11::RaiseCkError(::veltra::pkcs11::Function::function, ::veltra::pkcs11::Reason::reason, rv, \
                                 __FILE_NAME__, __LINE__)
