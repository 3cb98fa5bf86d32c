#pragma once

#include <memory>

#include "cast/SCKVideoStream.h"
#include "cast/session/CastSessionLinks.h"

namespace cast {

// The cast's video stream as the cast manager and its sessions use it: the capture-and-encode
// stream, and one VideoConnection per receiver registered with the stream's forwarder.
class SckCastVideoSource final : public CastVideoSource {
 public:
  // Makes the stream's own forwarder its delegate.
  explicit SckCastVideoSource(std::shared_ptr<SCKVideoStream> stream);
  ~SckCastVideoSource() override;

  bool isStreaming() const override;
  void startScreenCapture() override;
  void requestKeyFrame() override;
  void setPauseResumeMark(bool paused) override;
  // Stops capture and clears the stream's delegate.
  void stopScreenCapture(bool destroy) override;
  std::shared_ptr<CastVideoLink> makeVideoLink(const krlink::DevicePtr& device, uint16_t port,
                                               std::function<void(int64_t)> stateChanged) override;

  const std::shared_ptr<SCKVideoStream>& stream() const { return stream_; }

 private:
  std::shared_ptr<SCKVideoStream> stream_;
};

}  // namespace cast
