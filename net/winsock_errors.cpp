/*
 * Turns errno values into Winsock numbers by a linear search of one constant table, which
 * LastSocketError feeds with the calling thread's errno. The mapping can't be reversed, because
 * some errno values share a number: EMFILE and ENFILE both give 10024.
 */
#include "net/winsock_errors.h"

#include <cerrno>

namespace veltra {
namespace {

// One row of kTable. The search takes the first match, so a second row for the same errno would
// have no effect.
struct ErrnoToWinsock {
  int error;
  int winsock;
};

// EAGAIN and EWOULDBLOCK, EOPNOTSUPP and ENOTSUP are one value each on Linux.
constexpr ErrnoToWinsock kTable[] = {
    {EINTR, kWsaEIntr},
    {EBADF, kWsaEBadF},
    {EACCES, kWsaEAcces},
    {EPERM, kWsaEAcces},  // connect refused by a local firewall rule
    {EFAULT, kWsaEFault},
    {EINVAL, kWsaEInval},
    {EMFILE, kWsaEMFile},
    {ENFILE, kWsaEMFile},
    {EWOULDBLOCK, kWsaEWouldBlock},
    {EINPROGRESS, kWsaEInProgress},
    {EALREADY, kWsaEAlready},
    {ENOTSOCK, kWsaENotSock},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, kWsaEAfNoSupport},
    {EADDRINUSE, kWsaEAddrInUse},
    {EADDRNOTAVAIL, kWsaEAddrNotAvail},
    {ENETDOWN, kWsaENetDown},
    {ENETUNREACH, kWsaENetUnreach},
    {ENETRESET, kWsaENetReset},
    {ECONNABORTED, kWsaEConnAborted},
    {ECONNRESET, kWsaEConnReset},
    {EPIPE, kWsaEConnReset},
    {ENOBUFS, kWsaENoBufs},
    {ENOMEM, kWsaENoBufs},
    {EISCONN, kWsaEIsConn},
    {ENOTCONN, kWsaENotConn},
    {ESHUTDOWN, kWsaEShutdown},
    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, kWsaETimedOut},
    {ECONNREFUSED, kWsaEConnRefused},
    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, kWsaEHostUnreach},
    {ENOTEMPTY, 10066},
    {EUSERS, 10068},
    {EDQUOT, 10069},
    {ESTALE, 10070},
    {EREMOTE, 10071},
};

}  // namespace

int WinsockErrorFromErrno(int error) {
  for (const auto& entry : kTable) {
    if (entry.error == error) return entry.winsock;
  }
  // No row matched: ENOENT, for example, comes back as 2.
  return error;
}

// Call this straight after the failing call, since a later library call such as close() may
// overwrite errno.
int LastSocketError() { return WinsockErrorFromErrno(errno); }

}  // namespace veltra
