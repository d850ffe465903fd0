#pragma once
// OpenSSL names and errors as log text. Values are UTF-8, like every string
// inside the program; the log converts them to GBK at the file.

#include <openssl/x509.h>

#include <string>

#include "log/event_log.h"

namespace veltra {

// "/C=CN/O=.../CN=..." with the entries in their order: the short name of each
// entry's attribute (its dotted text when it has none) and its value. A value
// that cannot be decoded, or has no GBK form, contributes nothing. An empty or
// missing name gives an empty string.
std::string X509NameToString(const X509_NAME* name);

// X509NameToString of the subject; empty for no certificate.
std::string SubjectName(const X509* cert);

// The value of the subject's first commonName; empty when there is no
// certificate or no commonName.
std::string SubjectCommonName(const X509* cert);

// Drains the calling thread's OpenSSL error queue into the log file (not the
// info panel), under a heading line. An empty queue writes nothing.
void DumpOpenSslErrors(Logger& log);

}  // namespace veltra
