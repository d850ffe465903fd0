/*
 * Finds the key stores the certificate choice offers and tells whether a chosen credential's token
 * is still there. The defaults probe fixed module paths and derive a per-user folder from the
 * environment; the enumeration then joins the PKCS#11 stores and the personal ones into one list.
 */
#include "credentials/key_store.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "credentials/personal_key_store.h"
#include "credentials/pkcs11_key_store.h"

#ifndef VELTRA_P11_KIT_PROXY
#define VELTRA_P11_KIT_PROXY ""
#endif

namespace veltra {
namespace {

namespace fs = std::filesystem;

bool IsFile(const std::string& path) {
  // With the error code, a path that cannot be examined gives false instead of an exception.
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  // Covers a process started without HOME, as services can be, through the effective user's
  // account entry.
  if (const passwd* entry = getpwuid(geteuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return std::string();
}

}  // namespace

std::string KeyStoreSettings::DefaultPkcs11Module() {
  // The folder the build found p11-kit in first, then the usual ones.
  for (const char* candidate :
       {VELTRA_P11_KIT_PROXY, "/usr/lib/x86_64-linux-gnu/p11-kit-proxy.so",
        "/usr/lib/aarch64-linux-gnu/p11-kit-proxy.so", "/usr/lib64/p11-kit-proxy.so", "/usr/lib/p11-kit-proxy.so"}) {
    if (IsFile(candidate)) return candidate;
  }
  return std::string();
}

std::string KeyStoreSettings::DefaultPersonalStore() {
  // A relative value is passed over in favour of the home folder; /data gives /data/veltra/MY.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
    return (fs::path(data) / "veltra" / "MY").string();
  }
  const std::string home = HomeFolder();
  if (home.empty()) return std::string();
  return (fs::path(home) / ".local" / "share" / "veltra" / "MY").string();
}

std::vector<Ref<KeyStore>> EnumerateKeyStores(const KeyStoreSettings& settings, int usage_mask) {
  std::vector<Ref<KeyStore>> stores;
  if (IsFile(settings.pkcs11_module)) stores = EnumeratePkcs11Stores(settings.pkcs11_module, usage_mask);
  // Personal stores come last, so of equal subjects CertificateList reselects theirs.
  for (Ref<KeyStore>& store : EnumeratePersonalStores(settings, usage_mask)) stores.push_back(std::move(store));
  return stores;
}

bool IsTokenPresent(const ClientCredential& credential) {
  // Software encryption has no token to lose and counts as present.
  if (!credential.store || !credential.certificate) return true;
  return credential.store->IsCertificatePresent(credential.certificate.get());
}

}  // namespace veltra
