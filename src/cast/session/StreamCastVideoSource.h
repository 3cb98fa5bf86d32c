#pragma once

#include <memory>

#include "cast/SCKVideoStream.h"
#include "cast/paths/ARMVideoStream.h"
#include "cast/paths/INTELVideoStream.h"
#include "cast/session/CastSessionLinks.h"

namespace cast {

// The cast's video stream as the cast manager and its sessions use it: the capture-and-encode
// stream of one of the three classes, with its own forwarder as its delegate, and one
// VideoConnection per receiver registered with that forwarder.
template <typename Stream>
class StreamCastVideoSource final : public CastVideoSource {
 public:
  // Makes the stream's own forwarder its delegate.
  explicit StreamCastVideoSource(std::shared_ptr<Stream> stream);
  ~StreamCastVideoSource() override;

  int64_t videoType() const override;
  bool isStreaming() const override;
  void startScreenCapture() override;
  void requestKeyFrame() override;
  void setPauseResumeMark(bool paused) override;
  // Stops capture and clears the stream's delegate.
  void stopScreenCapture(bool destroy) override;
  std::shared_ptr<CastVideoLink> makeVideoLink(const krlink::DevicePtr& device, uint16_t port,
                                               std::function<void(int64_t)> stateChanged) override;

  const std::shared_ptr<Stream>& stream() const { return stream_; }

 private:
  std::shared_ptr<Stream> stream_;
};

using IntelCastVideoSource = StreamCastVideoSource<INTELVideoStream>;
using ArmCastVideoSource = StreamCastVideoSource<ARMVideoStream>;
using SckCastVideoSource = StreamCastVideoSource<SCKVideoStream>;
extern template class StreamCastVideoSource<INTELVideoStream>;
extern template class StreamCastVideoSource<ARMVideoStream>;
extern template class StreamCastVideoSource<SCKVideoStream>;

}  // namespace cast
