/*
 * Forwards a cast's video calls to one of the two paced stream classes, and keeps the stream's own
 * forwarder installed as its delegate from construction until capture is stopped or the source is
 * destroyed. Without a stream the control calls do nothing and isStreaming() is false.
 */
#include "cast/session/PacedCastVideoSource.h"

#include <type_traits>

#include "cast/session/VideoConnectionLink.h"

namespace cast {

template <typename Stream>
PacedCastVideoSource<Stream>::PacedCastVideoSource(std::shared_ptr<Stream> stream)
    : stream_(std::move(stream)) {
  if (stream_) stream_->setDelegate(&stream_->multicastDelegate());
}

template <typename Stream>
PacedCastVideoSource<Stream>::~PacedCastVideoSource() {
  if (stream_) stream_->setDelegate(nullptr);
}

template <typename Stream>
int64_t PacedCastVideoSource<Stream>::videoType() const {
  // Two types are instantiated at the end of the file, so whatever is not the INTEL stream is the
  // ARM one.
  return std::is_same_v<Stream, INTELVideoStream> ? 0 : 1;
}

template <typename Stream>
bool PacedCastVideoSource<Stream>::isStreaming() const {
  return stream_ && stream_->isStreaming();
}

template <typename Stream>
void PacedCastVideoSource<Stream>::startScreenCapture() {
  if (stream_) stream_->startScreenCapture();
}

template <typename Stream>
void PacedCastVideoSource<Stream>::requestKeyFrame() {
  if (stream_) stream_->requestKeyFrame();
}

template <typename Stream>
void PacedCastVideoSource<Stream>::setPauseResumeMark(bool paused) {
  if (stream_) stream_->setPauseResumeMark(paused);
}

template <typename Stream>
void PacedCastVideoSource<Stream>::stopScreenCapture(bool destroy) {
  if (!stream_) return;
  stream_->stopScreenCapture(destroy);
  stream_->setDelegate(nullptr);
}

template <typename Stream>
std::shared_ptr<CastVideoLink> PacedCastVideoSource<Stream>::makeVideoLink(
    const krlink::DevicePtr& device, uint16_t port, std::function<void(int64_t)> stateChanged) {
  return VideoConnectionLink::create(device, stream_, port, std::move(stateChanged));
}

// The header declares these extern and the bodies are only here, so a further stream type needs
// its own line or it will not link.
template class PacedCastVideoSource<INTELVideoStream>;
template class PacedCastVideoSource<ARMVideoStream>;

}  // namespace cast
