/*
 * Passes the cast's capture and key-frame calls to one shared stream; built on a null stream,
 * those calls do nothing and isStreaming() answers false.
 */
#include "cast/session/SckCastVideoSource.h"

#include "cast/session/VideoConnectionLink.h"

namespace cast {

SckCastVideoSource::SckCastVideoSource(std::shared_ptr<SCKVideoStream> stream)
    : stream_(std::move(stream)) {
  if (stream_) stream_->setDelegate(&stream_->multicastDelegate());
}

SckCastVideoSource::~SckCastVideoSource() {
  // The stream is shared and can outlive this source, so the delegate set in the constructor is
  // taken away here.
  if (stream_) stream_->setDelegate(nullptr);
}

bool SckCastVideoSource::isStreaming() const { return stream_ && stream_->isStreaming(); }
void SckCastVideoSource::startScreenCapture() {
  if (stream_) stream_->startScreenCapture();
}
void SckCastVideoSource::requestKeyFrame() {
  if (stream_) stream_->requestKeyFrame();
}
void SckCastVideoSource::setPauseResumeMark(bool paused) {
  if (stream_) stream_->setPauseResumeMark(paused);
}
void SckCastVideoSource::stopScreenCapture(bool destroy) {
  if (!stream_) return;
  // Capture stops while the delegate is still in place; only then is it cleared.
  stream_->stopScreenCapture(destroy);
  stream_->setDelegate(nullptr);
}

std::shared_ptr<CastVideoLink> SckCastVideoSource::makeVideoLink(
    const krlink::DevicePtr& device, uint16_t port, std::function<void(int64_t)> stateChanged) {
  return VideoConnectionLink::create(device, stream_, port, std::move(stateChanged));
}

}  // namespace cast
