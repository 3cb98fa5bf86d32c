#pragma once

#include <memory>

#include "cast/VideoStream.h"
#include "cast/session/CastSessionLinks.h"

namespace cast {

// The cast's video stream as the cast manager and its sessions use it: the stream of whichever
// capture path serves the cast, with its own fan-out as its delegate while it captures, and one
// VideoConnection per receiver joining that fan-out while connected.
class StreamCastVideoSource final : public CastVideoSource {
 public:
  // Makes the stream's own fan-out its delegate. The connection to `leadReceiver` (the cast's
  // own receiver) leads the fan-out: its backlog throttles the stream.
  StreamCastVideoSource(std::shared_ptr<VideoStream> stream, krlink::DevicePtr leadReceiver);
  ~StreamCastVideoSource() override;

  int64_t videoType() const override { return stream_->videoType(); }
  bool isStreaming() const override { return stream_->isStreaming(); }
  void startScreenCapture() override;
  void requestKeyFrame() override { stream_->requestKeyFrame(); }
  void setPauseResumeMark(bool paused) override { stream_->setPauseResumeMark(paused); }
  // Stops capture and clears the stream's delegate.
  void stopScreenCapture(bool destroy) override;
  void setCaptureProgressHandler(CaptureProgressHandler handler) override {
    stream_->setCaptureProgressHandler(std::move(handler));
  }
  void switchSource(const CaptureSource& source, SourceSwitchHandler done) override {
    stream_->switchSource(source, std::move(done));
  }
  std::shared_ptr<CastVideoLink> makeVideoLink(const krlink::DevicePtr& device, uint16_t port,
                                               std::function<void(int64_t)> stateChanged) override;

  const std::shared_ptr<VideoStream>& stream() const { return stream_; }

 private:
  const std::shared_ptr<VideoStream> stream_;
  const krlink::DevicePtr leadReceiver_;
};

}  // namespace cast
