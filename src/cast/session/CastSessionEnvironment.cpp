/*
 * Fills a cast session's environment from the process-wide settings and puts the remote-control
 * executor behind the link interface a session drives. The settings are handed out as callables,
 * looked up when the session asks, so a changed keep-aspect value reaches the next request without
 * a new environment.
 */
#include "cast/session/CastSessionEnvironment.h"

#include "cast/remote/RemoteController.h"
#include "link/DataManage.h"
#include "link/settings.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/AsyncTcpSocket.h"

namespace cast {

namespace {

// The remote-control executor as a session's remote-control link.
class RemoteControllerLink final : public CastRemoteLink {
 public:
  RemoteControllerLink(const krlink::DevicePtr& device, uint16_t port,
                       RemoteControlEnvironment environment)
      : controller_(device, std::move(environment), port) {}
  void startController() override { controller_.startController(); }
  void stopController() override { controller_.stopController(); }

 private:
  RemoteController controller_;
};

}  // namespace

std::function<std::shared_ptr<CastRemoteLink>(const krlink::DevicePtr&, uint16_t)>
CastSessionEnvironment::remoteControllerFactory(
    std::function<RemoteControlEnvironment()> environment,
    krlink::ReceiverConnectionPtr connection) {
  return [environment, connection](const krlink::DevicePtr& device,
                                   uint16_t port) -> std::shared_ptr<CastRemoteLink> {
    auto env = environment ? environment() : RemoteControlEnvironment::system();
    // A connection set by the given environment wins. The captured one only fills a null, and when
    // both are null the field stays null.
    if (!env.connection) env.connection = connection;
    return std::make_shared<RemoteControllerLink>(device, port, std::move(env));
  };
}

CastSessionEnvironment CastSessionEnvironment::system(krlink::ReceiverConnectionPtr connection) {
  CastSessionEnvironment env;
  env.clientName = [] {
    // An empty stored name counts as none, so the login name is used instead of a blank.
    auto name = foundation::UserDefaults::standard().stringForKey("KorviaMacClientName");
    if (name && !name->empty()) return *name;
    return foundation::ProcessInfo::userName();
  };
  env.keepAspectValue = [] { return krlink::settings::getKeepAspectValue(); };
  // Resolved at each call: with a null connection the answer follows whichever one is current
  // then, not the one that was current when the environment was made.
  env.castSourceType = [connection] {
    return krlink::connectionOrCurrent(connection)->castSourceType();
  };
  env.makeRemoteController = remoteControllerFactory(nullptr, connection);
  return env;
}

foundation::NotificationCenter& CastSessionEnvironment::center() const {
  return notifications ? *notifications : foundation::NotificationCenter::defaultCenter();
}

}  // namespace cast
