// The personal certificate store, read from its folder as the station reads
// it: the input is [length: 2 bytes, little-endian][certificate file][key
// file]. The two become user.cer and user.key (mode 600) of a folder of
// their own; the store lists what it accepts, and each listed certificate is
// named as the certificate choice names it. The key file must name the token
// vendor's provider, as the store is opened for it. (Signing with a listed
// key is the TLS layer's, and the tests', business: it would only slow the
// reader's fuzzing down.)

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "credentials/personal_key_store.h"
#include "fuzz/fuzz_support.h"
#include "tls/x509_text.h"

namespace {

const std::string& StoreFolder() {
  static const std::string folder = [] {
    const std::string path = veltra::fuzz::ScratchFolder::Path() + "/store";
    if (mkdir(path.c_str(), 0700) != 0) std::abort();
    return path;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltra;
  static fuzz::NullLogger log;
  fuzz::InputReader input({data, size});
  const std::span<const uint8_t> cert_file = input.Run16();
  const std::span<const uint8_t> key_file = input.Rest();
  const std::string& folder = StoreFolder();
  fuzz::ScratchFolder::Write("store/user.cer", cert_file);
  fuzz::ScratchFolder::Write("store/user.key", key_file, 0600);

  PersonalKeyStore store(folder, kTokenProviderName, &log);
  const std::vector<X509_Ptr> certs = store.ListCertificates(0);
  if (certs.size() > 1) std::abort();
  for (const X509_Ptr& cert : certs) {
    (void)SubjectName(cert.get());
    (void)SubjectCommonName(cert.get());
  }
  return 0;
}
