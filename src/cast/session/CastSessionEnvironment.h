#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cast/session/CastSessionLinks.h"
#include "link/ReceiverConnection.h"
#include "platform/foundation/Error.h"

namespace foundation {
class NotificationCenter;
}
namespace net {
class AsyncTcpSocket;
}

namespace cast {

struct RemoteControlEnvironment;

// The receiver's ports for one cast session.
struct CastSessionPorts {
  uint16_t control = 51040;
  uint16_t video = 51030;
  uint16_t remote = 52020;
};

// What a cast session reads from, and makes in, the rest of the program. system() fills it
// from the process-wide settings; tests fill it with their own.
struct CastSessionEnvironment {
  double connectTimeout = 6.0;
  std::function<CastSessionPorts(const std::string& address)> ports = [](const std::string&) {
    return CastSessionPorts{};
  };
  // The name shown on the receiver ("KorviaMacClientName", else the login user name).
  std::function<std::string()> clientName;
  // The keep-aspect value sent on every request.
  std::function<int64_t()> keepAspectValue;
  // The cast source type of the connection shared on (1: extended display).
  std::function<int64_t()> castSourceType;
  // Null: no remote control for this cast.
  std::function<std::shared_ptr<CastRemoteLink>(const krlink::DevicePtr&, uint16_t port)>
      makeRemoteController;
  // Starts the control connection; tests replace it to inject connect failures.
  std::function<std::optional<foundation::Error>(net::AsyncTcpSocket&, const std::string& host,
                                                 uint16_t port, double timeout)>
      connect;
  foundation::NotificationCenter* notifications = nullptr;  // null: the default centre

  // What is shared is read from the connection (null: the current one).
  static CastSessionEnvironment system(krlink::ReceiverConnectionPtr connection = nullptr);
  // Remote-control links over the executor, in the given environment (null: the system's),
  // controlling the share of the connection (null: the environment's, else the current one).
  static std::function<std::shared_ptr<CastRemoteLink>(const krlink::DevicePtr&, uint16_t)>
  remoteControllerFactory(std::function<RemoteControlEnvironment()> environment = nullptr,
                          krlink::ReceiverConnectionPtr connection = nullptr);
  foundation::NotificationCenter& center() const;
};

}  // namespace cast
