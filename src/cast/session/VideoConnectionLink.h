#pragma once

#include <functional>
#include <memory>

#include "cast/VideoConnection.h"
#include "cast/session/CastSessionLinks.h"

namespace cast {

// One receiver's VideoConnection as its cast session drives it, with the connection's state
// reports passed on to the session.
class VideoConnectionLink final : public CastVideoLink, public VideoConnectionOperator {
 public:
  // `stream` is whichever of the three stream classes serves the cast.
  static std::shared_ptr<VideoConnectionLink> create(const krlink::DevicePtr& device,
                                                     std::shared_ptr<PacketSource> stream,
                                                     krlink::DevicePtr leadReceiver, uint16_t port,
                                                     std::function<void(int64_t)> stateChanged);

  explicit VideoConnectionLink(std::function<void(int64_t)> stateChanged);
  ~VideoConnectionLink() override;

  void startMrror() override;
  void stopMirror() override;
  void setMonitorCallback(std::function<void(int64_t)> block) override;
  void videoSockStateChange(const krlink::DevicePtr& device, int64_t state) override;

 private:
  std::shared_ptr<VideoConnection> connection_;
  std::function<void(int64_t)> stateChanged_;
};

}  // namespace cast
