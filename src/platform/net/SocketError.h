#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Error.h"

namespace net {

// How the socket library reports failures (in didDisconnect, didNotSend and the return value
// of the calls that can fail at once). There are exactly two domains:
//
// * kPosixErrorDomain ("posix"): a system call failed. `code` is the errno value of this
//   system (Linux numbering: ECONNREFUSED 111, ECONNRESET 104, ENETUNREACH 101,
//   EHOSTDOWN 112, EHOSTUNREACH 113, ...), `message` is strerror's text. Owners that react to
//   specific failures compare `code` with the <cerrno> constants, never with literal numbers
//   from another system.
//
// * kSocketErrorDomain ("socket"): a condition the library itself detected. The codes are
//   stable and owners rely on them:
//
//     1  kSocketBadConfigError      call not allowed in the socket's state
//                                   (connect while connected, accept while connecting, ...)
//     2  kSocketBadParamError       bad argument (address that is not a numeric IP, ...)
//     3  kSocketConnectTimeoutError the connection was not made within the connect time-out
//     4  kSocketReadTimeoutError    a read was not completed within its time-out
//     5  kSocketWriteTimeoutError   TCP: while a write waited, the peer took nothing of what was
//                                   sent for its time-out; UDP: a send was not done within it
//     6  kSocketReadMaxedOutError   a terminator read passed its maximum length
//     7  kSocketClosedError         the peer closed the connection (end of stream)
//     8  kSocketOtherError          anything else (resolver or library-internal failures)
//     9  kSocketWriteBacklogError   more waited to be written than the connection allows: the
//                                   peer is not keeping up with what is sent, if it takes any
//                                   of it at all (AsyncTcpSocket's setWriteBacklogLimit)
//
// A disconnect asked for by this side (disconnect(), disconnectAfterWriting(), close()) is
// reported with no error at all.
inline constexpr const char* kPosixErrorDomain = "posix";
inline constexpr const char* kSocketErrorDomain = "socket";

enum SocketErrorCode : int {
  kSocketBadConfigError = 1,
  kSocketBadParamError = 2,
  kSocketConnectTimeoutError = 3,
  kSocketReadTimeoutError = 4,
  kSocketWriteTimeoutError = 5,
  kSocketReadMaxedOutError = 6,
  kSocketClosedError = 7,
  kSocketOtherError = 8,
  kSocketWriteBacklogError = 9,
};

// A "posix" error for errno value `errnum`; `context` (the failing step) prefixes the text.
foundation::Error posixError(int errnum, const std::string& context = {});
// A "socket" error with one of the codes above and its standard text.
foundation::Error socketError(SocketErrorCode code, const std::string& detail = {});

// True when `error` is present and is the given errno / library code.
bool isPosixError(const std::optional<foundation::Error>& error, int errnum);
bool isSocketError(const std::optional<foundation::Error>& error, SocketErrorCode code);
// True when the connection ended because the peer stopped taking what was written: a write
// time-out or a write backlog past its limit. Owners treat such a peer as one that fell silent.
bool isPeerNotReadingError(const std::optional<foundation::Error>& error);

}  // namespace net
