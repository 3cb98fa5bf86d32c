#include "cast/session/StreamCastVideoSource.h"

#include <type_traits>

#include "cast/session/VideoConnectionLink.h"

namespace cast {

template <typename Stream>
StreamCastVideoSource<Stream>::StreamCastVideoSource(std::shared_ptr<Stream> stream)
    : stream_(std::move(stream)) {
  if (stream_) stream_->setDelegate(&stream_->multicastDelegate());
}

template <typename Stream>
StreamCastVideoSource<Stream>::~StreamCastVideoSource() {
  if (stream_) stream_->setDelegate(nullptr);
}

template <typename Stream>
int64_t StreamCastVideoSource<Stream>::videoType() const {
  if constexpr (std::is_same_v<Stream, INTELVideoStream>) return 0;
  if constexpr (std::is_same_v<Stream, ARMVideoStream>) return 1;
  return 2;
}

template <typename Stream>
bool StreamCastVideoSource<Stream>::isStreaming() const {
  return stream_ && stream_->isStreaming();
}

template <typename Stream>
void StreamCastVideoSource<Stream>::startScreenCapture() {
  if (!stream_) return;
  // A stop clears the delegate; a capture started again after it feeds the receivers again.
  stream_->setDelegate(&stream_->multicastDelegate());
  stream_->startScreenCapture();
}

template <typename Stream>
void StreamCastVideoSource<Stream>::requestKeyFrame() {
  if (stream_) stream_->requestKeyFrame();
}

template <typename Stream>
void StreamCastVideoSource<Stream>::setPauseResumeMark(bool paused) {
  if (stream_) stream_->setPauseResumeMark(paused);
}

template <typename Stream>
void StreamCastVideoSource<Stream>::stopScreenCapture(bool destroy) {
  if (!stream_) return;
  stream_->stopScreenCapture(destroy);
  stream_->setDelegate(nullptr);
}

template <typename Stream>
std::shared_ptr<CastVideoLink> StreamCastVideoSource<Stream>::makeVideoLink(
    const krlink::DevicePtr& device, uint16_t port, std::function<void(int64_t)> stateChanged) {
  return VideoConnectionLink::create(device, stream_, port, std::move(stateChanged));
}

template class StreamCastVideoSource<INTELVideoStream>;
template class StreamCastVideoSource<ARMVideoStream>;
template class StreamCastVideoSource<SCKVideoStream>;

}  // namespace cast
