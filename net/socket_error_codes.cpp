/*
 * Turns errno values into the link's fixed error numbers by scanning a constant table for the
 * first equal entry, and carries a value the table lacks through as the same number. Nothing is
 * stored between calls, so LastSocketError depends solely on the errno of the calling thread.
 */
#include "net/socket_error_codes.h"

#include <cerrno>

namespace veltra {
namespace {

struct ErrnoToSocketError {
  int error;
  SocketError code;
};

using enum SocketError;

// EAGAIN and EWOULDBLOCK, EOPNOTSUPP and ENOTSUP are one value each on Linux.
constexpr ErrnoToSocketError kTable[] = {
    {EINTR, Interrupted},
    {EBADF, BadDescriptor},
    {EACCES, AccessDenied},
    {EPERM, AccessDenied},  // connect refused by a local firewall rule
    {EFAULT, BadAddress},
    {EINVAL, InvalidArgument},
    {EMFILE, TooManyOpenFiles},
    {ENFILE, TooManyOpenFiles},
    {EWOULDBLOCK, WouldBlock},
    {EINPROGRESS, InProgress},
    {EALREADY, AlreadyInProgress},
    {ENOTSOCK, NotASocket},
    {EDESTADDRREQ, DestinationRequired},
    {EMSGSIZE, MessageTooLong},
    {EPROTOTYPE, WrongProtocolType},
    {ENOPROTOOPT, BadProtocolOption},
    {EPROTONOSUPPORT, ProtocolNotSupported},
    {ESOCKTNOSUPPORT, SocketTypeNotSupported},
    {EOPNOTSUPP, OperationNotSupported},
    {EPFNOSUPPORT, ProtocolFamilyNotSupported},
    {EAFNOSUPPORT, AddressFamilyNotSupported},
    {EADDRINUSE, AddressInUse},
    {EADDRNOTAVAIL, AddressNotAvailable},
    {ENETDOWN, NetworkDown},
    {ENETUNREACH, NetworkUnreachable},
    {ENETRESET, NetworkReset},
    {ECONNABORTED, ConnectionAborted},
    {ECONNRESET, ConnectionReset},
    {EPIPE, ConnectionReset},
    {ENOBUFS, NoBufferSpace},
    {ENOMEM, NoBufferSpace},
    {EISCONN, AlreadyConnected},
    {ENOTCONN, NotConnected},
    {ESHUTDOWN, Shutdown},
    {ETOOMANYREFS, TooManyReferences},
    {ETIMEDOUT, TimedOut},
    {ECONNREFUSED, ConnectionRefused},
    {ELOOP, TooManySymbolicLinks},
    {ENAMETOOLONG, NameTooLong},
    {EHOSTDOWN, HostDown},
    {EHOSTUNREACH, HostUnreachable},
    {ENOTEMPTY, DirectoryNotEmpty},
    {EUSERS, TooManyUsers},
    {EDQUOT, DiskQuotaExceeded},
    {ESTALE, StaleHandle},
    {EREMOTE, ObjectIsRemote},
};

}  // namespace

SocketError SocketErrorFromErrno(int error) {
  for (const auto& entry : kTable) {
    // Two errno values may share a code, so the translation cannot be reversed: EMFILE and ENFILE
    // both return 10024 here.
    if (entry.error == error) return entry.code;
  }
  // Zero has no table entry and reaches this cast too, where it becomes None, whose value is 0.
  return static_cast<SocketError>(error);
}

// Call this straight after the failed call, since a later library call may overwrite errno.
SocketError LastSocketError() { return SocketErrorFromErrno(errno); }

}  // namespace veltra
