#pragma once

#include <memory>

#include "cast/paths/ARMVideoStream.h"
#include "cast/paths/INTELVideoStream.h"
#include "cast/session/CastSessionLinks.h"

namespace cast {

// The cast's video stream on the older capture paths (display stream or screen input) as the
// cast manager and its sessions use it: the paced stream, with its own forwarder as its
// delegate, and one VideoConnection per receiver registered with that forwarder.
template <typename Stream>
class PacedCastVideoSource final : public CastVideoSource {
 public:
  // Makes the stream's own forwarder its delegate.
  explicit PacedCastVideoSource(std::shared_ptr<Stream> stream);
  ~PacedCastVideoSource() override;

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

using IntelCastVideoSource = PacedCastVideoSource<INTELVideoStream>;
using ArmCastVideoSource = PacedCastVideoSource<ARMVideoStream>;
extern template class PacedCastVideoSource<INTELVideoStream>;
extern template class PacedCastVideoSource<ARMVideoStream>;

}  // namespace cast
