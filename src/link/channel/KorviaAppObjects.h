#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "link/channel/JsonMessage.h"
#include "link/channel/UsageHistory.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/net/AsyncTcpSocket.h"

namespace krlink {

// Application-wide objects and small helpers beside KorviaGlobal's flags: the annotation and
// keyboard commands typed onto the receiver, the direct-cast socket, the serial queues created
// at launch, the caches path, the JSON reader and the time-since text. Main thread unless noted.
class KorviaAppObjects {
 public:
  static constexpr uint16_t kDirectCastPort = 51060;

  // Annotation and keyboard commands on the text command channel (fire-and-forget; dropped
  // while the channel is closed).
  static void startOrStopAnnotation(int32_t on);
  static void setAnnotationColor(int32_t colour, int32_t size);
  static void sendMsgAction(int32_t action, float x, float y);
  static void inputKeyBoard(int64_t kind, int64_t length, const std::string& content);

  // The direct-cast heartbeat's connection. Replaces any earlier one (whose delegate gets no
  // further callback). The delegate's callbacks run on the serial queue
  // "com.korvia.KorviaPub.directCast". Null when the connection can't start. `writeTimeout`
  // becomes the socket's default write time-out (none by default).
  static net::AsyncTcpSocket* createDirectCastSocket(
      const std::string& ip, int32_t port, net::AsyncTcpSocketDelegate* delegate,
      double writeTimeout = net::AsyncTcpSocket::kNoTimeout);
  static void directCastSendCommandToReceive(const std::string& text);
  static void closeDirectCastSocket();
  // Closes the direct-cast socket only while it still reports to `delegate`, so an owner that
  // goes away never closes a newer owner's socket. Returns once no callback to `delegate` runs.
  static void closeDirectCastSocketOf(const net::AsyncTcpSocketDelegate* delegate);
  // The serial queue the current direct-cast socket reports on (null before the first one): a
  // task synced onto it returns once every callback handed to it before has run.
  static std::shared_ptr<foundation::DispatchQueue> getDirectCastQueue();

  // Serial queues "com.KorviaPub.PingQueue", "...RealmQueue" and "...CaptureQueue".
  static void createPingQueue();
  static void createRealmQueue();
  static void createCaptureQueue();
  static std::shared_ptr<foundation::DispatchQueue> getPingQueue();
  static std::shared_ptr<foundation::DispatchQueue> getRealmQueue();
  static std::shared_ptr<foundation::DispatchQueue> getCaptureQueue();

  static std::filesystem::path appCachePath();

  // The parsed JSON value of any type, or none for none, empty or malformed text.
  static std::optional<channel::Json> dictionaryWithJsonString(const std::string& text);

  // The localised time-since text of a time in seconds since 1970. The application shell
  // plugs its localisation table in; until then English formats are used.
  static std::string usageHistory(double since1970);
  static void setLocalizedFormatLookup(channel::LocalizedFormat lookup);
};

}  // namespace krlink
