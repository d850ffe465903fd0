#pragma once
// The link reports socket failures with Winsock's error numbers, which its
// log texts and the owner's error table are written for. This is the one
// place where errno values become those numbers.

namespace veltra {

// The Winsock codes the socket layer produces or tests for by name.
inline constexpr int kWsaEIntr = 10004;
inline constexpr int kWsaEBadF = 10009;
inline constexpr int kWsaEAcces = 10013;
inline constexpr int kWsaEFault = 10014;
inline constexpr int kWsaEInval = 10022;
inline constexpr int kWsaEMFile = 10024;
inline constexpr int kWsaEWouldBlock = 10035;
inline constexpr int kWsaEInProgress = 10036;
inline constexpr int kWsaEAlready = 10037;
inline constexpr int kWsaENotSock = 10038;
inline constexpr int kWsaEAfNoSupport = 10047;
inline constexpr int kWsaEAddrInUse = 10048;
inline constexpr int kWsaEAddrNotAvail = 10049;
inline constexpr int kWsaENetDown = 10050;
inline constexpr int kWsaENetUnreach = 10051;
inline constexpr int kWsaENetReset = 10052;
inline constexpr int kWsaEConnAborted = 10053;
inline constexpr int kWsaEConnReset = 10054;
inline constexpr int kWsaENoBufs = 10055;
inline constexpr int kWsaEIsConn = 10056;
inline constexpr int kWsaENotConn = 10057;
inline constexpr int kWsaEShutdown = 10058;
inline constexpr int kWsaETimedOut = 10060;
inline constexpr int kWsaEConnRefused = 10061;
inline constexpr int kWsaEHostUnreach = 10065;

// The Winsock number for an errno value. 0 stays 0. EPIPE, which Linux gives
// for a write on a connection the peer has broken, becomes WSAECONNRESET, the
// code Winsock gives for the same write. An errno without a Winsock
// counterpart is returned unchanged (such values are all below 10000).
int WinsockErrorFromErrno(int error);

// WinsockErrorFromErrno(errno): the thread's last socket error.
int LastSocketError();

}  // namespace veltra
