/*
 * Checks the errno translation in two ways: a table of errno values and literal numbers goes
 * through SocketErrorFromErrno and ErrorNumber, and LastSocketError is run on an errno set by
 * hand. No socket is opened, so the results rest on the mapping alone.
 */
#include "net/socket_error_codes.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace veltra {
namespace {

struct Mapping {
  int error;
  int winsock;
};

// The numbers are Winsock's own, written out rather than taken from the
// enum, so that a wrong enumerator there shows up here.
constexpr Mapping kExpected[] = {
    {0, 0},
    {EINTR, 10004},
    {EBADF, 10009},
    {EACCES, 10013},
    {EPERM, 10013},
    {EFAULT, 10014},
    {EINVAL, 10022},
    {EMFILE, 10024},
    {ENFILE, 10024},
    {EWOULDBLOCK, 10035},
    {EAGAIN, 10035},
    {EINPROGRESS, 10036},
    {EALREADY, 10037},
    {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},
    {ENETUNREACH, 10051},
    {ENETRESET, 10052},
    {ECONNABORTED, 10053},
    {ECONNRESET, 10054},
    {EPIPE, 10054},
    {ENOBUFS, 10055},
    {ENOMEM, 10055},
    {EISCONN, 10056},
    {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},
    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},
    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},
    {ENOTEMPTY, 10066},
    {EUSERS, 10068},
    {EDQUOT, 10069},
    {ESTALE, 10070},
    {EREMOTE, 10071},
    // No Winsock counterpart: passed through as it is.
    {EIO, EIO},
    {ENOENT, ENOENT},
};

TEST(SocketErrorCodes, MapsEveryErrnoOfTheTable) {
  for (const auto& [error, winsock] : kExpected) {
    // EXPECT lets the loop go on after a mismatch, so one run shows all the wrong rows, and the
    // errno in the message tells them apart.
    EXPECT_EQ(ErrorNumber(SocketErrorFromErrno(error)), winsock) << "errno " << error;
  }
}

TEST(SocketErrorCodes, LastSocketErrorReadsErrno) {
  errno = ECONNREFUSED;
  EXPECT_EQ(ErrorNumber(LastSocketError()), 10061);
  // Zero is the no-error case: it matches no table entry and must still come out as None, not as a
  // leftover of the refusal above.
  errno = 0;
  EXPECT_EQ(LastSocketError(), SocketError::None);
}

}  // namespace
}  // namespace veltra
