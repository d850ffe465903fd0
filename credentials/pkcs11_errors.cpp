/*
 * Turns a failed wrapper operation into entries on OpenSSL's error queue plus a Status for the
 * caller. Two library codes are taken from OpenSSL at run time and the static text tables are
 * loaded under them, so that the standard ERR functions can print library names and reasons.
 * RaiseError and RaiseCkError register first and then go through Raise, which fills one queue
 * entry; RaiseCkError queues one entry per library. The codes and tables are process-wide state,
 * written under the once flag.
 */
#include "credentials/pkcs11_errors.h"

#include <openssl/err.h>

#include <array>
#include <cstdio>
#include <mutex>

namespace veltra::pkcs11 {
namespace {

// Cryptoki reasons are the CK_RV's low 12 bits; wider values would collide
// with OpenSSL's reason flags.
constexpr CK_RV kCkReasonMask = 0xFFF;

// Indexed by the number of the Function enumerator, so position matters. Slot 0 is empty because
// the enum starts at 1, and "Session.Login" stands twice because SessionLogin (15) and
// SessionLogin2 (16) are separate values with one name. A new operation needs its entry at the
// matching index and a larger array size.
constexpr std::array<const char*, 22> kFunctionNames = {
    "",
    "Certificate.Certificate",
    "Certificate.GetX509",
    "Context.~Context",
    "Context.GetCryptokiInfo",
    "Context.InitSlots",
    "Context.New",
    "Key.Decrypt",
    "Key.Encrypt",
    "Key.GetEvpPkey",
    "Key.Key",
    "Key.Sign",
    "Key.Verify",
    "Session.Close",
    "Session.IsLogin",
    "Session.Login",
    "Session.Login",
    "Session.RefreshSessionObj",
    "SessionObj.GetAttribute",
    "Slot.GetSlotInfo",
    "Slot.GetTokenInfo",
    "Slot.NewSession",
};

// OpenSSL patches the library code into these tables when they are loaded,
// and keeps pointing at them: they live for the whole process.
ERR_STRING_DATA wrapper_name[] = {{0, "orvo.pkcs11_wrapper"}, {0, nullptr}};
// The key stays zero until LoadLibrary fills it in; the second row is the terminator at which
// OpenSSL stops reading.
ERR_STRING_DATA cryptoki_name[] = {{0, "orvo.pkcs11"}, {0, nullptr}};

// The numbers must equal those of the Reason enum, since RaiseError casts the enumerator straight
// to the reason code. The library part is left zero here and is added at load time, which is why
// the table cannot be const.
ERR_STRING_DATA wrapper_reasons[] = {
    {ERR_PACK(0, 0, 1), "Context not initialized"},
    {ERR_PACK(0, 0, 2), "Digest too big"},
    {ERR_PACK(0, 0, 3), "Get key CKA_MODULUS attribute failed"},
    {ERR_PACK(0, 0, 4), "Get key CKA_PUBLIC_EXPONENT attribute failed"},
    {ERR_PACK(0, 0, 5), "Key object is invalid"},
    {ERR_PACK(0, 0, 6), "Invalid message length"},
    {ERR_PACK(0, 0, 7), "Malloc failure"},
    {ERR_PACK(0, 0, 8), "Create Context object failed"},
    {ERR_PACK(0, 0, 9), "Not supported"},
    {ERR_PACK(0, 0, 10), "Parameter can't be NULL"},
    {ERR_PACK(0, 0, 11), "No session open"},
    {ERR_PACK(0, 0, 12), "Unknown algorithm type"},
    {ERR_PACK(0, 0, 13), "Unknown asn1 onject id"},
    {ERR_PACK(0, 0, 14), "d2i_X509 failed"},
    {ERR_PACK(0, 0, 15), "DSO_bind_func failed"},
    {ERR_PACK(0, 0, 16), "DSO_load failed"},
    {ERR_PACK(0, 0, 17), "EVP_PKEY_new failed"},
    {ERR_PACK(0, 0, 18), "C_CloseSession failed"},
    {ERR_PACK(0, 0, 19), "C_Finalize failed"},
    {ERR_PACK(0, 0, 20), "C_FindObjects failed"},
    {ERR_PACK(0, 0, 21), "C_FindObjectsFinal failed"},
    {ERR_PACK(0, 0, 22), "C_FindObjectsInit failed"},
    {ERR_PACK(0, 0, 23), "C_GetAttributeValue failed"},
    {ERR_PACK(0, 0, 24), "C_GetFunctionList failed"},
    {ERR_PACK(0, 0, 25), "C_GetInfo failed"},
    {ERR_PACK(0, 0, 26), "C_GetSlotInfo failed"},
    {ERR_PACK(0, 0, 27), "C_GetSlotList failed"},
    {ERR_PACK(0, 0, 28), "C_GetTokenInfo failed"},
    {ERR_PACK(0, 0, 29), "C_Initialize failed"},
    {ERR_PACK(0, 0, 30), "C_IsLogin failed"},
    {ERR_PACK(0, 0, 31), "C_Login failed"},
    {ERR_PACK(0, 0, 32), "C_Logout failed"},
    {ERR_PACK(0, 0, 33), "C_OpenSession failed"},
    {ERR_PACK(0, 0, 34), "C_Sign failed"},
    {ERR_PACK(0, 0, 35), "C_SignInit failed"},
    {0, nullptr},
};

// Keyed by the Cryptoki return value itself, so 0xA0 finds "PIN incorrect". Values with a gap
// here, such as 0x4, can still be queued but have no text; the error data then shows the number.
// The zero row ends the table, so new rows go above it.
ERR_STRING_DATA cryptoki_reasons[] = {
    {ERR_PACK(0, 0, 0x1), "Cancel"},
    {ERR_PACK(0, 0, 0x2), "Host memory error"},
    {ERR_PACK(0, 0, 0x3), "Invalid slot ID"},
    {ERR_PACK(0, 0, 0x5), "General Error"},
    {ERR_PACK(0, 0, 0x6), "Function failed"},
    {ERR_PACK(0, 0, 0x7), "Invalid arguments"},
    {ERR_PACK(0, 0, 0x8), "No event"},
    {ERR_PACK(0, 0, 0x9), "Need to create threads"},
    {ERR_PACK(0, 0, 0xA), "Cannott lock"},
    {ERR_PACK(0, 0, 0x10), "Attribute read only"},
    {ERR_PACK(0, 0, 0x11), "Attribute sensitive"},
    {ERR_PACK(0, 0, 0x12), "Attribute type invalid"},
    {ERR_PACK(0, 0, 0x13), "Attribute value invalid"},
    {ERR_PACK(0, 0, 0x20), "Data invalid"},
    {ERR_PACK(0, 0, 0x21), "Data len range"},
    {ERR_PACK(0, 0, 0x30), "Device error"},
    {ERR_PACK(0, 0, 0x31), "Device memory"},
    {ERR_PACK(0, 0, 0x32), "Device removed"},
    {ERR_PACK(0, 0, 0x40), "Encrypted data invalid"},
    {ERR_PACK(0, 0, 0x41), "Encrypted data len range"},
    {ERR_PACK(0, 0, 0x50), "Function canceled"},
    {ERR_PACK(0, 0, 0x51), "Function not parallel"},
    {ERR_PACK(0, 0, 0x54), "Function not supported"},
    {ERR_PACK(0, 0, 0x60), "Key handle invalid"},
    {ERR_PACK(0, 0, 0x62), "Key size range"},
    {ERR_PACK(0, 0, 0x63), "Key type inconsistent"},
    {ERR_PACK(0, 0, 0x64), "Key not needed"},
    {ERR_PACK(0, 0, 0x65), "Key changed"},
    {ERR_PACK(0, 0, 0x66), "Key needed"},
    {ERR_PACK(0, 0, 0x67), "Key indigestible"},
    {ERR_PACK(0, 0, 0x68), "Key function not permitted"},
    {ERR_PACK(0, 0, 0x69), "Key not wrappable"},
    {ERR_PACK(0, 0, 0x6A), "Key unextractable"},
    {ERR_PACK(0, 0, 0x70), "Mechanism invalid"},
    {ERR_PACK(0, 0, 0x71), "Mechanism param invalid"},
    {ERR_PACK(0, 0, 0x82), "Object handle invalid"},
    {ERR_PACK(0, 0, 0x90), "Operation active"},
    {ERR_PACK(0, 0, 0x91), "Operation not initialized"},
    {ERR_PACK(0, 0, 0xA0), "PIN incorrect"},
    {ERR_PACK(0, 0, 0xA1), "PIN invalid"},
    {ERR_PACK(0, 0, 0xA2), "Invalid PIN length"},
    {ERR_PACK(0, 0, 0xA3), "PIN expired"},
    {ERR_PACK(0, 0, 0xA4), "PIN locked"},
    {ERR_PACK(0, 0, 0xB0), "Session closed"},
    {ERR_PACK(0, 0, 0xB1), "Session count"},
    {ERR_PACK(0, 0, 0xB3), "Session handle invalid"},
    {ERR_PACK(0, 0, 0xB4), "Session parallel not supported"},
    {ERR_PACK(0, 0, 0xB5), "Session read only"},
    {ERR_PACK(0, 0, 0xB6), "Session exists"},
    {ERR_PACK(0, 0, 0xB7), "Read-only session exists"},
    {ERR_PACK(0, 0, 0xB8), "Read/write SO session exists"},
    {ERR_PACK(0, 0, 0xC0), "Signature invalid"},
    {ERR_PACK(0, 0, 0xC1), "Signature len range"},
    {ERR_PACK(0, 0, 0xD0), "Incomplete template"},
    {ERR_PACK(0, 0, 0xD1), "Inconsistent template"},
    {ERR_PACK(0, 0, 0xE0), "No PKCS#11 token present"},
    {ERR_PACK(0, 0, 0xE1), "PKCS#11 token not recognized"},
    {ERR_PACK(0, 0, 0xE2), "Token write protected"},
    {ERR_PACK(0, 0, 0xF0), "Unwrapping key handle invalid"},
    {ERR_PACK(0, 0, 0xF1), "Unwrapping key size range"},
    {ERR_PACK(0, 0, 0xF2), "Unwrapping key type inconsistent"},
    {ERR_PACK(0, 0, 0x100), "User already logged in"},
    {ERR_PACK(0, 0, 0x101), "User not logged in"},
    {ERR_PACK(0, 0, 0x102), "User pin not initialized"},
    {ERR_PACK(0, 0, 0x103), "User type invalid"},
    {ERR_PACK(0, 0, 0x104), "User another is already logged in"},
    {ERR_PACK(0, 0, 0x105), "User too many types"},
    {ERR_PACK(0, 0, 0x110), "Wrapped key invalid"},
    {ERR_PACK(0, 0, 0x112), "Wrapped key len range"},
    {ERR_PACK(0, 0, 0x113), "Wrapping key handle invalid"},
    {ERR_PACK(0, 0, 0x114), "Wrapping key size range"},
    {ERR_PACK(0, 0, 0x115), "Wrapping key type inconsistent"},
    {ERR_PACK(0, 0, 0x120), "Random seed not supported"},
    {ERR_PACK(0, 0, 0x121), "Random no rng"},
    {ERR_PACK(0, 0, 0x130), "Domain params invalid"},
    {ERR_PACK(0, 0, 0x150), "Buffer too small"},
    {ERR_PACK(0, 0, 0x160), "Saved state invalid"},
    {ERR_PACK(0, 0, 0x170), "Information sensitive"},
    {ERR_PACK(0, 0, 0x180), "State unsaveable"},
    {ERR_PACK(0, 0, 0x190), "Cryptoki not initialized"},
    {ERR_PACK(0, 0, 0x191), "Cryptoki already initialized"},
    {ERR_PACK(0, 0, 0x1A0), "Mutex bad"},
    {ERR_PACK(0, 0, 0x1A1), "Mutex not locked"},
    {0, nullptr},
};

// Zero means not registered yet. Both codes are assigned inside the call_once and stay unchanged
// afterwards.
int wrapper_library = 0;
int cryptoki_library = 0;
std::once_flag registered;

// Must run once per pair of tables: loading ORs the library code into the reason keys in place, so
// a second run with another code would leave a mixture of both.
void LoadLibrary(int library, ERR_STRING_DATA* name, ERR_STRING_DATA* reasons) {
  // The name entry is keyed by the library alone; OpenSSL's patching stops at
  // a zero key, so the name's key is set here and loaded without patching.
  name[0].error = ERR_PACK(library, 0, 0);
  // Library 0 adds nothing to the key, and the row is no longer mistaken for the terminator
  // because its key was set just before.
  ERR_load_strings(0, name);
  // Here the patching is wanted: key 35 becomes ERR_PACK(library, 0, 35), the form in which a
  // raised error is looked up.
  ERR_load_strings(library, reasons);
}

// Follows OpenSSL's three-step order: ERR_new opens a fresh entry, ERR_set_debug attaches file,
// line and function name to it, and ERR_set_error completes it with the code and optional data.
// Without ERR_new the later calls would overwrite the previous entry.
void Raise(int library, Function function, int reason, const char* file, int line, const char* data) {
  ERR_new();
  ERR_set_debug(file, line, FunctionName(function));
  if (data != nullptr) {
    // The text goes in as an argument and not as the format, so a percent sign in a file path is
    // kept literally. OpenSSL formats it into its own storage, so the caller's buffer may end
    // after the call.
    ERR_set_error(library, reason, "%s", data);
  } else {
    // A null format leaves the entry without error data.
    ERR_set_error(library, reason, nullptr);
  }
}

}  // namespace

// A thread arriving during the first registration waits in call_once until it is complete, so the
// codes are set for whoever returns from here.
void RegisterPkcs11ErrorLibraries() {
  std::call_once(registered, [] {
    wrapper_library = ERR_get_next_error_library();
    cryptoki_library = ERR_get_next_error_library();
    LoadLibrary(wrapper_library, wrapper_name, wrapper_reasons);
    LoadLibrary(cryptoki_library, cryptoki_name, cryptoki_reasons);
  });
}

// Does not register by itself, so a caller that needs the real code has to register first.
int WrapperErrorLibrary() { return wrapper_library; }
int CryptokiErrorLibrary() { return cryptoki_library; }

// The cast to size_t turns a negative value into a huge one, so the single comparison covers both
// ends of the range. Out-of-range values such as 22 give an empty string, not null.
const char* FunctionName(Function function) {
  const auto index = static_cast<size_t>(function);
  return index < kFunctionNames.size() ? kFunctionNames[index] : "";
}

// Registration comes first because the library code passed to Raise would otherwise still be zero.
// The returned Status keeps rv at CKR_OK, which tells callers that no Cryptoki value is attached.
Status RaiseError(Function function, Reason reason, const char* file, int line, const char* data) {
  RegisterPkcs11ErrorLibraries();
  Raise(wrapper_library, function, static_cast<int>(reason), file, line, data);
  return Status::Failed(reason);
}

// The wrapper error is queued first, so reading the queue from its oldest entry gives the failed
// step and then the token's answer. The Status of the inner call is dropped because it lacks rv;
// that call also guarantees that cryptoki_library is set.
Status RaiseCkError(Function function, Reason reason, CK_RV rv, const char* file, int line) {
  static_cast<void>(RaiseError(function, reason, file, line));
  // Large enough for a 64-bit value: 8 characters of prefix, 16 hex digits and the terminator make
  // 25.
  char data[32];
  std::snprintf(data, sizeof data, "CK_RV=0x%lx", static_cast<unsigned long>(rv));
  // The reason keeps the low 12 bits, while the data text holds the whole value. For a wrong PIN,
  // 0xA0 gives reason 0xA0 and the data "CK_RV=0xa0".
  Raise(cryptoki_library, function, static_cast<int>(rv & kCkReasonMask), file, line, data);
  return Status::Failed(reason, rv);
}

}  // namespace veltra::pkcs11
