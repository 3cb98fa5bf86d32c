#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cast/EncoderAttributes.h"
#include "cast/VideoStream.h"
#include "cast/VideoStreamEnvironment.h"
#include "cast/stream/EncoderRequest.h"
#include "cast/stream/StreamPolicy.h"
#include "cast/stream/VideoStreamRuntime.h"
#include "platform/capture/CaptureProvider.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Scheduler.h"

namespace cast {

class KRVirtualDisplayManager;

// The two older capture paths, the display stream (INTELVideoStream) and screen input
// (ARMVideoStream): the video-stream runtime with the path's policy (rate limit, smoothing,
// keep-alive, the paced sender) and the owner's part, on the main queue: opening the display
// capture at the encoder's size, the stop, the restart 0.05 s after a receiver's request or a
// display change, and the path's log lines.
class PacedVideoStream : public std::enable_shared_from_this<PacedVideoStream>, public VideoStream {
 public:
  ~PacedVideoStream() override;

  // Main queue (as everything below, unless it says otherwise).
  int64_t videoType() const override {
    return policy_.path == StreamPolicy::Path::DisplayStream ? 0 : 1;
  }
  void startScreenCapture() override;
  bool isStreaming() const override;
  void requestKeyFrame() override;  // any thread
  void setPauseResumeMark(bool paused) override;
  // The flag is kept for the callers' sake; every stop is the same. Also cancels a restart
  // that a receiver request or a display change scheduled, so no capture outlives its cast.
  void stopScreenCapture(bool destroy) override;
  void changeEncoderAttributeRelated(const EncoderAttributes& attributes);
  void onVirtualDisplayResolutionChanged();

  // Read-outs: the owner's own state, or the runtime's mirrors.
  int64_t screenWidth() const { return main_.config.width; }
  int64_t screenHeight() const { return main_.config.height; }
  int64_t fps() const { return main_.config.fps; }
  uint64_t captureSessionID() const { return main_.session; }
  int64_t framesSent() const { return runtime_->framesSent(); }
  int64_t currentSockTag() const { return runtime_->currentSockTag(); }
  // Pictures the current encoder holds.
  int pendingEncodeCount() const { return main_.encoder.pendingCount(); }
  int64_t keepAliveEncodes() const { return runtime_->keepAliveEncodes(); }
  bool hasCaptureStream() const;

  // Where packets go (the stream's fan-out while a cast feeds receivers).
  void setDelegate(PacketSink* delegate) override { runtime_->setDelegate(delegate); }
  void setCaptureProgressHandler(CaptureProgressHandler handler) override;
  // The stream's own fan-out, whose lead member's backlog throttles admission: connections
  // register here, and the cast makes it the stream's delegate.
  PacketFanOut& multicastDelegate() { return runtime_->fanOut(); }
  PacketFanOut& fanOut() override { return runtime_->fanOut(); }

 protected:
  PacedVideoStream(const StreamPolicy& policy, VideoStreamEnvironment env,
                   KRVirtualDisplayManager* vdm, bool isVirtual);
  void observe(const std::vector<std::string>& encoderNotifications);

 private:
  bool isDisplayStream() const { return policy_.path == StreamPolicy::Path::DisplayStream; }
  rules::Size getMyScreenRect();
  void initEncoder();
  void openCapture(uint64_t session, std::optional<capture::DisplayInfo> display);
  void logCaptureCreationFailed();
  void scheduleRestart();
  struct Detached {
    std::shared_ptr<capture::CaptureStream> stream;
    std::shared_ptr<media::CompressionSession> encoder;
    std::shared_ptr<foundation::Timer> keepAliveTimer;
  };
  // Takes the capture, the encoder and the keep-alive timer from the owner and tells the
  // stages to let them go; the caller stops them.
  Detached detachCaptureSession();
  void endCaptureSession();
  foundation::NotificationCenter& center() const;

  const StreamPolicy& policy_;
  const unsigned long instance_;
  VideoStreamEnvironment env_;
  KRVirtualDisplayManager* krVirtualDisplayManager_;
  const bool isCastSourceExtendDisplay_;
  // The stages after capture, each on its own queue.
  std::shared_ptr<VideoStreamRuntime> runtime_;
  std::vector<foundation::Observation> observations_;

  // Main queue: the owner's view (configuration, pause, session guards, what it made).
  struct Owner {
    VideoConfig config;
    bool paused = false;
    uint64_t session = 0, restartGeneration = 0;
    std::shared_ptr<capture::CaptureStream> stream;
    EncoderLink encoder;
    std::shared_ptr<foundation::Timer> keepAliveTimer;
  } main_;
  // Main queue; shared with the runtime's first-picture report, which outlives no stream.
  std::shared_ptr<CaptureProgressHandler> progress_ = std::make_shared<CaptureProgressHandler>();
};

}  // namespace cast
