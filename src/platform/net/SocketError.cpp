/*
 * Builds the two kinds of error value the socket code hands out and recognises them again. A
 * failed system call keeps its errno, and a condition found by the library keeps its own code,
 * each with a readable message. The predicates look only at domain and code, so a message can be
 * reworded without breaking them.
 */
#include "platform/net/SocketError.h"

#include <cstring>

namespace net {

// EADDRINUSE with context "bind" reads "bind: Address already in use". The text is copied at once,
// because strerror's buffer may be overwritten by a later call.
foundation::Error posixError(int errnum, const std::string& context) {
  std::string text = std::strerror(errnum);
  if (!context.empty()) text = context + ": " + text;
  return foundation::Error{kPosixErrorDomain, errnum, std::move(text)};
}

foundation::Error socketError(SocketErrorCode code, const std::string& detail) {
  // Stays in place for a value outside the enumeration, so the message is never empty.
  const char* text = "Socket error";
  switch (code) {
    case kSocketBadConfigError: text = "Invalid socket state for this call"; break;
    case kSocketBadParamError: text = "Invalid parameter"; break;
    case kSocketConnectTimeoutError: text = "Attempt to connect to host timed out"; break;
    case kSocketReadTimeoutError: text = "Read operation timed out"; break;
    case kSocketWriteTimeoutError: text = "Write operation timed out"; break;
    case kSocketReadMaxedOutError: text = "Read operation reached set maximum length"; break;
    case kSocketClosedError: text = "Socket closed by remote peer"; break;
    case kSocketOtherError: text = "Socket failure"; break;
    case kSocketWriteBacklogError: text = "The peer is not keeping up with what is written"; break;
  }
  std::string message = text;
  if (!detail.empty()) message += ": " + detail;
  return foundation::Error{kSocketErrorDomain, code, std::move(message)};
}

// The domain must match too, since the numbers overlap: 4 is EINTR as an errno but a read time-out
// as a library code. An absent error matches nothing.
bool isPosixError(const std::optional<foundation::Error>& error, int errnum) {
  return error && error->domain == kPosixErrorDomain && error->code == errnum;
}

bool isSocketError(const std::optional<foundation::Error>& error, SocketErrorCode code) {
  return error && error->domain == kSocketErrorDomain && error->code == code;
}

bool isPeerNotReadingError(const std::optional<foundation::Error>& error) {
  return isSocketError(error, kSocketWriteTimeoutError) ||
         isSocketError(error, kSocketWriteBacklogError);
}

}  // namespace net
