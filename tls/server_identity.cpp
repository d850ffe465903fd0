/*
 * Decides whether a certificate belongs to the server the station meant to reach.
 * ExpectServerIdentity stores a borrowed ServerIdentity on the SSL object; CheckServerIdentity
 * later reads it back and compares the certificate by address when no name is configured, by name
 * otherwise. With no identity linked the answer is no. Refusals over a mismatch are logged with
 * the certificate's own names, whose DNS and CN text is escaped on the way.
 */
#include "tls/server_identity.h"

#include <arpa/inet.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/free_with.h"
#include "tls/ex_data_slot.h"
#include "tls/x509_text.h"

namespace veltra {
namespace {

using ConnectionIdentity = ExDataSlot<SSL, ServerIdentity, ExDataLink::Borrowed>;

using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, FreeWith<GENERAL_NAMES_free>>;

// X509_get_ext_d2i returns a decoded copy that the caller must free; a certificate without the
// extension gives an empty handle.
GeneralNamesPtr AltNames(X509* cert) {
  return GeneralNamesPtr(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
}

// The view points into value's own bytes and goes by their length, so an embedded zero byte stays
// part of it.
std::string_view Text(const ASN1_STRING* value) {
  return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)), static_cast<size_t>(ASN1_STRING_length(value))};
}

std::string AddressText(in_addr address) {
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return std::string();
  return text;
}

// An IP entry as text: dotted IPv4, or IPv6 in its usual form.
std::string IpEntryText(const ASN1_OCTET_STRING* ip) {
  char text[INET6_ADDRSTRLEN] = {};
  const int length = ASN1_STRING_length(ip);
  // The entry carries no family, only raw bytes: 4 mean IPv4, 16 mean IPv6, and other lengths
  // print as "(?)".
  const int family = length == 4 ? AF_INET : length == 16 ? AF_INET6 : AF_UNSPEC;
  if (family == AF_UNSPEC || inet_ntop(family, ASN1_STRING_get0_data(ip), text, sizeof text) == nullptr) {
    return "(?)";
  }
  return text;
}

bool HasEntryOfType(const GENERAL_NAMES* names, int type) {
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    if (sk_GENERAL_NAME_value(names, i)->type == type) return true;
  }
  return false;
}

// The server chose these bytes: keep them from passing for lines or
// controls of the station's own log.
std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      // Room for a backslash, x, two hex digits and the terminator: byte 0x0d becomes \x0d, 4
      // characters in 5.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

bool ExpectServerIdentity(SSL* ssl, ServerIdentity* identity) { return ConnectionIdentity::Set(ssl, identity); }

bool CertificateMatchesAddress(X509* cert, in_addr address) {
  const GeneralNamesPtr names = AltNames(cert);
  // A single IP entry, even an IPv6 one, settles the matter here: the CN is then not consulted.
  if (names && HasEntryOfType(names.get(), GEN_IPADD)) {
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
      const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names.get(), i);
      if (entry->type != GEN_IPADD || ASN1_STRING_length(entry->d.iPAddress) != 4) continue;
      // Both sides are in network byte order, so the raw 4 bytes compare directly.
      if (std::memcmp(ASN1_STRING_get0_data(entry->d.iPAddress), &address, 4) == 0) return true;
    }
    return false;
  }
  // The CN must spell an address: compared as an address, not as text.
  in_addr common{};
  const std::string cn = SubjectCommonName(cert);
  return inet_pton(AF_INET, cn.c_str(), &common) == 1 && common.s_addr == address.s_addr;
}

bool CertificateMatchesName(X509* cert, const std::string& name) {
  if (name.empty()) return false;
  // OpenSSL falls back to the CN by itself when there is no DNS entry.
  return X509_check_host(cert, name.data(), name.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

std::string CertificateNames(X509* cert) {
  std::string names;
  auto add = [&names](std::string_view entry) {
    if (!names.empty()) names += ", ";
    names += entry;
  };
  if (const GeneralNamesPtr alt = AltNames(cert)) {
    for (int i = 0; i < sk_GENERAL_NAME_num(alt.get()); ++i) {
      const GENERAL_NAME* entry = sk_GENERAL_NAME_value(alt.get(), i);
      if (entry->type == GEN_IPADD) add("IP:" + IpEntryText(entry->d.iPAddress));
      if (entry->type == GEN_DNS) add("DNS:" + Escaped(Text(entry->d.dNSName)));
    }
  }
  const std::string cn = SubjectCommonName(cert);
  if (!cn.empty()) add("CN=" + Escaped(cn));
  // Keeps the log sentence readable when there is no IP entry, DNS entry or CN.
  if (names.empty()) names = "（无）";
  return names;
}

bool CheckServerIdentity(const SSL* ssl, X509* leaf, Logger& log) {
  const ServerIdentity* identity = ConnectionIdentity::Get(ssl);
  if (identity == nullptr) {
    log.Log("不知道所连接的主站地址，无法检查服务器证书，拒绝连接");
    return false;
  }
  // Comes after the null test: even with checking off, an identity must have been linked.
  if (!identity->check) return true;
  const std::string dialled = AddressText(identity->dialled);
  if (identity->name.empty()) {
    if (CertificateMatchesAddress(leaf, identity->dialled)) return true;
    log.Log("服务器证书与所连接的地址不符：连接的是%s，证书中的名称为%s，拒绝连接", dialled.c_str(),
            CertificateNames(leaf).c_str());
    return false;
  }
  if (CertificateMatchesName(leaf, identity->name)) return true;
  log.Log("服务器证书与MasterCertName不符：连接的是%s（应为%s），证书中的名称为%s，拒绝连接", dialled.c_str(),
          Escaped(identity->name).c_str(), CertificateNames(leaf).c_str());
  return false;
}

}  // namespace veltra
