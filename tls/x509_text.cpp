/*
 * Turns X.509 names and queued OpenSSL errors into text for the log. X509NameToString walks a
 * name's entries and joins what AttributeName and EntryValue give for each. SubjectCommonName
 * reads its single entry through the same EntryValue, so both drop a value under the same
 * conditions. DumpOpenSslErrors shares no state with these and consumes the thread's error queue.
 */
#include "tls/x509_text.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstring>

#include "text/gbk_text.h"
#include "log/outside_text.h"

namespace veltra {
namespace {

constexpr int kMaxObjectText = 80;
constexpr int kErrorTextSize = 512;

std::string AttributeName(const ASN1_OBJECT* object) {
  const int nid = OBJ_obj2nid(object);
  // NID_undef has the short name "UNDEF", which would hide the attribute.
  if (nid != NID_undef) {
    if (const char* short_name = OBJ_nid2sn(nid)) return short_name;
  }
  // Reached for an attribute OpenSSL has no short name for. With 0 as its last argument
  // OBJ_obj2txt falls back to the dotted number, cut to 80 characters here.
  char text[kMaxObjectText + 1] = {};
  OBJ_obj2txt(text, sizeof text, object, 0);
  return text;
}

// The entry's value as UTF-8, or empty when it cannot be decoded or would not
// survive the conversion to GBK that the log file makes.
std::string EntryValue(const X509_NAME_ENTRY* entry) {
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
  if (length < 0) return std::string();
  std::string value(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
  // OpenSSL allocated the buffer, and value holds its own copy by now.
  OPENSSL_free(utf8);
  if (!Utf8ToGbk(value)) return std::string();
  return value;
}

}  // namespace

std::string X509NameToString(const X509_NAME* name) {
  std::string text;
  if (name == nullptr) return text;
  const int count = X509_NAME_entry_count(name);
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    text += '/';
    text += AttributeName(X509_NAME_ENTRY_get_object(entry));
    text += '=';
    text += EntryValue(entry);
  }
  return text;
}

std::string SubjectName(const X509* cert) {
  if (cert == nullptr) return std::string();
  return X509NameToString(X509_get_subject_name(cert));
}

std::string SubjectCommonName(const X509* cert) {
  if (cert == nullptr) return std::string();
  const X509_NAME* subject = X509_get_subject_name(cert);
  // The search begins after the given index, so -1 includes entry 0. A negative result means no
  // match.
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return std::string();
  return EntryValue(X509_NAME_get_entry(subject, index));
}

void DumpOpenSslErrors(Logger& log) {
  bool first = true;
  // ERR_get_error removes the oldest error and returns 0 once the queue is empty, which ends the
  // loop.
  while (const unsigned long error = ERR_get_error()) {
    if (first) log.LogFileOnly("以下为OpenSSL出错信息：");
    first = false;
    char text[kErrorTextSize] = {};
    ERR_error_string_n(error, text, sizeof text);
    log.LogFileOnly("  %s", Escaped(std::string_view(text, strnlen(text, sizeof text))).c_str());
  }
}

}  // namespace veltra
