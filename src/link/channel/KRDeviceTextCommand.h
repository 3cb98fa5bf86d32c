#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

namespace krlink {

// The commands this Mac sends on the text command channel (KRGlobalSocket). Two of them are
// requests with an answer and a time-out; the others are fire-and-forget. Main thread only;
// answers arrive on the main thread.
class KRDeviceTextCommand {
 public:
  using PasswordCallback =
      std::function<void(const std::optional<foundation::Error>& error, bool passed)>;
  using ServerInfoCallback = std::function<void(const std::optional<foundation::Error>& error,
                                                const std::optional<std::string>& reply)>;

  static constexpr double kPasswordTimeout = 3.0;
  static constexpr double kServerInfoTimeout = 1.4;
  // The error of a password answer that says neither success nor failure.
  static foundation::Error unrecognisedPasswordReply();

  static void sayByeBye();
  static void sayHello();
  // Ends in exactly one callback: (none, YES) on "success", (none, NO) on a failure word,
  // (error, NO) on a time-out, an unrecognised answer, one too long or a lost request. The answer
  // is collected while it may still be completing a known word ("suc" + "cess").
  static void checkDevPwd(const std::string& password, PasswordCallback callback);
  // The answer is collected until it is a whole JSON value (or can't become one), so an answer
  // split over several reads arrives whole; a time-out gives ("timeOut"/102, none), an answer
  // too long KRGlobalSocket::answerTooLong() and none.
  static void getServerInfo(ServerInfoCallback callback);
  static void OpenFile(const std::string& path, const std::string& mime);
  static void TVMirrorStart();
  static void TVMirrorStop();
  static void TVMirrorStartV2();
  static void TVMirrorStopV2();
  static void tvScreenCapStart();
  static void sendKeyMsg(int64_t keyCode);
  static void clearAnnotation();

  // The name this Mac shows on receivers ("KorviaMacClientName"), empty when none is stored;
  // carriage returns and line feeds are taken out.
  static std::string clientName();
};

}  // namespace krlink
