/*
 * Fixes the sender kind to the screen input; create() also calls observe(), which a sender built
 * straight from the constructor has not had.
 */
#include "cast/older/VideoSession.h"

namespace cast {

std::shared_ptr<VideoSession> VideoSession::create(krlink::DevicePtr device, Options options) {
  auto sender = std::make_shared<VideoSession>(std::move(device), std::move(options));
  sender->observe();
  return sender;
}

VideoSession::VideoSession(krlink::DevicePtr device, Options options)
    : AllInOneVideoSender(older::SenderKind::ScreenInput, std::move(device), std::move(options)) {}

}  // namespace cast
