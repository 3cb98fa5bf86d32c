/*
 * Fixes the sender kind to the display stream and leaves the rest to the base class. create()
 * calls observe() once a shared_ptr owns the sender; the constructor alone does not.
 */
#include "cast/older/VideoDisplaySession.h"

namespace cast {

std::shared_ptr<VideoDisplaySession> VideoDisplaySession::create(krlink::DevicePtr device,
                                                                 Options options) {
  auto sender = std::make_shared<VideoDisplaySession>(std::move(device), std::move(options));
  sender->observe();
  return sender;
}

VideoDisplaySession::VideoDisplaySession(krlink::DevicePtr device, Options options)
    : AllInOneVideoSender(older::SenderKind::DisplayStream, std::move(device), std::move(options)) {
}

}  // namespace cast
