/*
 * Joins one receiver's connection to its cast session: commands go down to the connection, socket
 * states come back up through the callback. A link must come from create(), since the constructor
 * leaves connection_ null and the forwarding calls do not check it.
 */
#include "cast/session/VideoConnectionLink.h"

namespace cast {

std::shared_ptr<VideoConnectionLink> VideoConnectionLink::create(
    const krlink::DevicePtr& device, std::shared_ptr<PacketSource> stream,
    krlink::DevicePtr leadReceiver, uint16_t port, std::function<void(int64_t)> stateChanged) {
  auto link = std::make_shared<VideoConnectionLink>(std::move(stateChanged));
  link->connection_ =
      VideoConnection::create(device, std::move(stream), std::move(leadReceiver), port);
  // Weak because the link owns the connection; a strong reference back would keep both alive for
  // good.
  link->connection_->setDelegate(std::weak_ptr<VideoConnectionOperator>(link));
  return link;
}

VideoConnectionLink::VideoConnectionLink(std::function<void(int64_t)> stateChanged)
    : stateChanged_(std::move(stateChanged)) {}

VideoConnectionLink::~VideoConnectionLink() {
  // Destroying the connection closes its socket; say so first, so nothing is reported.
  if (connection_) connection_->stopMirror();
}

void VideoConnectionLink::startMrror() { connection_->startMrror(); }

void VideoConnectionLink::stopMirror() { connection_->stopMirror(); }

void VideoConnectionLink::setMonitorCallback(std::function<void(int64_t)> block) {
  connection_->setMonitorCallback(std::move(block));
}

void VideoConnectionLink::videoSockStateChange(const krlink::DevicePtr&, int64_t state) {
  // An empty callback is allowed; the state is then dropped.
  if (stateChanged_) stateChanged_(state);
}

}  // namespace cast
