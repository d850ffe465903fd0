#pragma once
// The link reports socket failures with Winsock's error numbers, which its
// log texts and the owner's error table are written for, and with the
// socket's own codes from 20000 up. This is the one place where errno values
// become those numbers.

namespace veltra {

// A socket failure. The numbers travel into log lines and the link events
// posted to the owner, so they are fixed. An errno without a Winsock counterpart is
// carried as it is (such values are all below 10000): the enum holds any int.
enum class SocketError : int {
  None = 0,
  Interrupted = 10004,
  BadDescriptor = 10009,
  AccessDenied = 10013,
  BadAddress = 10014,
  InvalidArgument = 10022,
  TooManyOpenFiles = 10024,
  WouldBlock = 10035,
  InProgress = 10036,
  AlreadyInProgress = 10037,
  NotASocket = 10038,
  DestinationRequired = 10039,
  MessageTooLong = 10040,
  WrongProtocolType = 10041,
  BadProtocolOption = 10042,
  ProtocolNotSupported = 10043,
  SocketTypeNotSupported = 10044,
  OperationNotSupported = 10045,
  ProtocolFamilyNotSupported = 10046,
  AddressFamilyNotSupported = 10047,
  AddressInUse = 10048,
  AddressNotAvailable = 10049,
  NetworkDown = 10050,
  NetworkUnreachable = 10051,
  NetworkReset = 10052,
  ConnectionAborted = 10053,
  ConnectionReset = 10054,
  NoBufferSpace = 10055,
  AlreadyConnected = 10056,
  NotConnected = 10057,
  Shutdown = 10058,
  TooManyReferences = 10059,
  TimedOut = 10060,
  ConnectionRefused = 10061,
  TooManySymbolicLinks = 10062,
  NameTooLong = 10063,
  HostDown = 10064,
  HostUnreachable = 10065,
  DirectoryNotEmpty = 10066,
  TooManyUsers = 10068,
  DiskQuotaExceeded = 10069,
  StaleHandle = 10070,
  ObjectIsRemote = 10071,

  // The socket's own codes.
  EndRequested = 20000,     // end signal during the handshake or while connected
  SocketBioFailed = 20001,  // the socket BIO could not be made
  SslBioFailed = 20002,     // the SSL BIO could not be made
  HandshakeFailed = 20003,  // the handshake failed, the socket reports no error
};

// The number as it is logged and posted.
constexpr int ErrorNumber(SocketError error) { return static_cast<int>(error); }

// The code for an errno value. 0 is None. EPIPE, which Linux gives for a
// write on a connection the peer has broken, becomes ConnectionReset, the
// code Winsock gives for the same write. An errno without a Winsock
// counterpart is carried unchanged.
[[nodiscard]] SocketError SocketErrorFromErrno(int error);

// SocketErrorFromErrno(errno): the thread's last socket error.
[[nodiscard]] SocketError LastSocketError();

}  // namespace veltra
