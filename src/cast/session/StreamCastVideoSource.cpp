/*
 * Drives one shared capture stream for the cast, attaching the stream's fan-out on construction
 * and on each start, and detaching it on stop and destruction.
 */
#include "cast/session/StreamCastVideoSource.h"

#include "cast/session/VideoConnectionLink.h"

namespace cast {

StreamCastVideoSource::StreamCastVideoSource(std::shared_ptr<VideoStream> stream,
                                             krlink::DevicePtr leadReceiver)
    : stream_(std::move(stream)), leadReceiver_(std::move(leadReceiver)) {
  // Goes through the member because the parameter has been moved from. There is no null check, so
  // the caller must pass a stream.
  stream_->setDelegate(&stream_->fanOut());
}

StreamCastVideoSource::~StreamCastVideoSource() { stream_->setDelegate(nullptr); }

void StreamCastVideoSource::startScreenCapture() {
  // A stop clears the delegate; a capture started again after it feeds the receivers again.
  stream_->setDelegate(&stream_->fanOut());
  stream_->startScreenCapture();
}

void StreamCastVideoSource::stopScreenCapture(bool destroy) {
  stream_->stopScreenCapture(destroy);
  stream_->setDelegate(nullptr);
}

std::shared_ptr<CastVideoLink> StreamCastVideoSource::makeVideoLink(
    const krlink::DevicePtr& device, uint16_t port, std::function<void(int64_t)> stateChanged) {
  // The link gets copies: this source keeps its stream and lead receiver for further links.
  return VideoConnectionLink::create(device, stream_, leadReceiver_, port, std::move(stateChanged));
}

}  // namespace cast
