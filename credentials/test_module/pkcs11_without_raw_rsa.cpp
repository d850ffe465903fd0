// A PKCS#11 module for tests: a token that signs only PKCS#1 v1.5. It loads
// the module named by VELTRA_SHIM_TARGET_MODULE and forwards every call to
// it, except that raw RSA (CKM_RSA_X_509) is missing from the mechanism list
// and refused by C_GetMechanismInfo and C_SignInit, as such tokens do.

#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

constexpr CK_MECHANISM_TYPE kHidden = CKM_RSA_X_509;

// The module underneath, loaded on the first C_GetFunctionList and unloaded
// with this one.
class Target {
 public:
  Target() {
    const char* path = std::getenv("VELTRA_SHIM_TARGET_MODULE");
    if (path == nullptr) return;
    library_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) return;
    auto get_function_list = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library_, "C_GetFunctionList"));
    if (get_function_list == nullptr || get_function_list(&real_) != CKR_OK || real_ == nullptr) real_ = nullptr;
  }
  ~Target() {
    if (library_ != nullptr) dlclose(library_);
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  CK_FUNCTION_LIST* real() const { return real_; }

 private:
  void* library_ = nullptr;
  CK_FUNCTION_LIST* real_ = nullptr;
};

Target& target() {
  static Target instance;
  return instance;
}

CK_RV GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
  if (count == nullptr) return CKR_ARGUMENTS_BAD;
  CK_ULONG real_count = 0;
  CK_RV rv = target().real()->C_GetMechanismList(slot, nullptr, &real_count);
  if (rv != CKR_OK) return rv;
  std::vector<CK_MECHANISM_TYPE> mechanisms(real_count);
  if (real_count > 0) {
    rv = target().real()->C_GetMechanismList(slot, mechanisms.data(), &real_count);
    if (rv != CKR_OK) return rv;
    mechanisms.resize(real_count);
  }
  mechanisms.erase(std::remove(mechanisms.begin(), mechanisms.end(), kHidden), mechanisms.end());
  // The usual two-call contract: the count alone, or the list when it fits.
  const CK_ULONG room = *count;
  *count = static_cast<CK_ULONG>(mechanisms.size());
  if (list == nullptr) return CKR_OK;
  if (room < mechanisms.size()) return CKR_BUFFER_TOO_SMALL;
  std::copy(mechanisms.begin(), mechanisms.end(), list);
  return CKR_OK;
}

CK_RV GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
  if (type == kHidden) return CKR_MECHANISM_INVALID;
  return target().real()->C_GetMechanismInfo(slot, type, info);
}

CK_RV SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  if (mechanism != nullptr && mechanism->mechanism == kHidden) return CKR_MECHANISM_INVALID;
  return target().real()->C_SignInit(session, mechanism, key);
}

CK_FUNCTION_LIST* ShimFunctions() {
  static CK_FUNCTION_LIST functions = [] {
    CK_FUNCTION_LIST made = *target().real();
    made.C_GetMechanismList = GetMechanismList;
    made.C_GetMechanismInfo = GetMechanismInfo;
    made.C_SignInit = SignInit;
    return made;
  }();
  return &functions;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  if (list == nullptr) return CKR_ARGUMENTS_BAD;
  if (target().real() == nullptr) return CKR_GENERAL_ERROR;
  *list = ShimFunctions();
  return CKR_OK;
}
