#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cast/EncoderAttributes.h"
#include "cast/PipelineStatistics.h"
#include "cast/VideoPacketizer.h"
#include "cast/VideoStream.h"
#include "cast/VideoStreamEnvironment.h"
#include "cast/paths/PacedStreamRules.h"
#include "cast/stream/AdmissionGate.h"
#include "cast/stream/EncoderOutputs.h"
#include "cast/stream/EncoderRequest.h"
#include "platform/capture/CaptureProvider.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Scheduler.h"
#include "platform/media/CompressionSession.h"

namespace cast {

class KRVirtualDisplayManager;

// The common body of the two older capture paths: a display capture whose pictures are
// rate-limited, smoothed, encoded to H.264 and handed to the receivers on a pacing queue at
// times that follow their presentation times. INTELVideoStream and ARMVideoStream differ only
// where their capture front ends differ (see Variant).
//
// Threads: start, stop, requests and notifications on the main queue; admission, the
// keep-alive re-encode, the start-up recovery key frame and immediate key frames on the
// capture queue (so the key-frame and smoothing state has one owner); encoder outputs and the
// pacer on the encoder-output queue; packets go out on the pacing queue. Each of the four keeps
// its own state (Owner, Admission, Sender, Pacing below), touched only there; the others
// change it by posting a message to its queue, never by sharing a field.
class PacedVideoStream : public std::enable_shared_from_this<PacedVideoStream>,
                         public VideoStream,
                         public capture::CaptureStreamDelegate,
                         public media::CompressionSessionDelegate {
 public:
  // The two capture front ends; where their log lines differ they are spelt out per kind.
  enum class Kind { DisplayStream, ScreenInput };

  struct Variant {
    Kind kind;
    const char* name;                   // "INTELVideoStream" / "ARMVideoStream" in log lines
    const char* queuePrefix;            // "com.korvia.intel" / "com.korvia.arm"
    const char* statsLabel;             // "INTEL_PIPELINE" / "ARM_PIPELINE"
    const char* captureNoun;            // "stream" / "session": the capture in log lines
    bool keepAlive;                     // re-encode a still screen (display stream)
    bool strictOrder;                   // slots at least 1 ms apart (screen input)
    bool displayTimeRateLimit;          // 0.58 interval on display time; else 0.84 on sample time
    double minimumFrameIntervalFactor;  // of the frame interval, asked of the capture
    bool configBeforeAnyFirstFrame;     // codec configuration before any first frame
    bool immediateIdrRebasesPacer;
  };

  ~PacedVideoStream() override;

  // Main queue (as everything below, unless it says otherwise).
  int64_t videoType() const override { return v_.kind == Kind::DisplayStream ? 0 : 1; }
  void startScreenCapture() override;
  bool isStreaming() const override;
  void requestKeyFrame() override;  // any thread
  void setPauseResumeMark(bool paused) override;
  // The flag is kept for the callers' sake; every stop is the same. Also cancels a restart
  // that a receiver request or a display change scheduled, so no capture outlives its cast.
  void stopScreenCapture(bool destroy) override;
  void changeEncoderAttributeRelated(const EncoderAttributes& attributes);
  void onVirtualDisplayResolutionChanged();

  // Read-outs: the owner's own state, or mirrors that one stage writes.
  int64_t screenWidth() const { return main_.config.width; }
  int64_t screenHeight() const { return main_.config.height; }
  int64_t fps() const { return main_.config.fps; }
  uint64_t captureSessionID() const { return main_.session; }
  int64_t framesSent() const { return totalFramesSent_; }
  int64_t currentSockTag() const { return currentSockTag_; }
  // Pictures the current encoder holds.
  int pendingEncodeCount() const { return main_.encoder.pendingCount(); }
  int64_t keepAliveEncodes() const { return keepAliveEncodes_; }
  bool hasCaptureStream() const;

  // Where packets go (the stream's fan-out while a cast feeds receivers).
  void setDelegate(PacketSink* delegate) override { delegate_ = delegate; }
  // The stream's own fan-out, whose lead member's backlog throttles admission: connections
  // register here, and the cast makes it the stream's delegate.
  PacketFanOut& multicastDelegate() { return forwarder_; }
  PacketFanOut& fanOut() override { return forwarder_; }

 protected:
  PacedVideoStream(Variant variant, VideoStreamEnvironment env, KRVirtualDisplayManager* vdm,
                   bool isVirtual);
  void observe(const std::vector<std::string>& encoderNotifications);

 private:
  void captureStreamDidOutput(capture::CaptureStream& stream,
                              const capture::CapturedSample& sample) override;
  void compressionSessionDidEncode(media::CompressionSession& session,
                                   const media::EncodedSample& sample) override;
  void compressionSessionDidDrop(media::CompressionSession& session, media::MediaTime pts,
                                 const std::optional<foundation::Error>& error) override;

  // Main queue.
  rules::Size getMyScreenRect();
  void initEncoder();
  void openCapture(uint64_t session, std::optional<capture::DisplayInfo> display);
  void logCaptureCreationFailed();
  void scheduleRestart();
  // Hands admission the owner's configuration as it now stands.
  void sendConfigurationToAdmission();
  struct Detached {
    std::shared_ptr<capture::CaptureStream> stream;
    std::shared_ptr<media::CompressionSession> encoder;
    std::shared_ptr<foundation::Timer> keepAliveTimer;
  };
  // Takes the capture, the encoder and the keep-alive timer from the owner and tells the
  // other stages to let them go; the caller stops them.
  Detached detachCaptureSession();
  void endCaptureSession();
  foundation::NotificationCenter& center() const;

  // Capture queue (admission).
  void captureTimeout(uint64_t session);
  void startupRecoveryTimer(uint64_t session);
  void requestImmediateIDRFrameIfPossible();
  bool submit(const media::VideoFramePtr& picture, media::MediaTime pts, bool forced);
  // The next key frame brings the configuration again (a message to the packetizer, posted
  // before the picture it concerns is submitted).
  void resendConfiguration();
  void reportPipelineStatsIfNeeded();

  // Encoder-output queue (packetizer, pacer).
  // Paces a packet whose payload sits behind kMediaHeaderSize bytes of headroom; the header is
  // written in place once its slot is known.
  void sendPacket(uint16_t type, std::vector<uint8_t>&& packet, media::MediaTime pts);

  // Runs `task` with the stream on `queue`, unless the stream is gone by then: how one stage
  // sends another a message.
  void post(foundation::DispatchQueue& queue, std::function<void(PacedVideoStream&)> task);
  // Sends a change of the pacer (a rebase, a reset) to the encoder-output queue that owns it.
  void toPacer(std::function<void(paced::Pacer&)> change);
  rules::BackPressure backPressure();

  const Variant v_;
  PacketFanOut forwarder_;
  // Set by the owner, read on the pacing queue where packets leave: a pointer handed over,
  // with no decision spanning it and another field.
  std::atomic<PacketSink*> delegate_{nullptr};
  const unsigned long instance_;
  VideoStreamEnvironment env_;
  KRVirtualDisplayManager* krVirtualDisplayManager_;
  const bool isCastSourceExtendDisplay_;
  const bool veskoSafetyVer_;
  std::shared_ptr<foundation::DispatchQueue> captureQueue_, encoderOutputQueue_, pacingQueue_;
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

  // Capture queue: admission. Its copy of the configuration, pause and session, the capture
  // and encoder it feeds, the key-frame request and configuration episode, the smoothing and
  // keep-alive state, the cached picture.
  struct Admission {
    uint64_t session = 0;
    const void* stream = nullptr;  // pictures of any other capture are stale
    EncoderLink encoder;
    VideoConfig config;
    bool paused = false;
    KeyFrameBook keyFrames;
    uint64_t captureStartTick = 0;
    bool sentStartupRecoveryIDR = false;
    media::VideoFramePtr cachedPixelBuffer;
    paced::KeepAlive keepAlive;
    media::MediaTime lastSmoothPTS;
    uint64_t lastAcceptedDisplayTime = 0;
    media::MediaTime lastAcceptedActualPTS;
  } admission_;
  AdmissionGate gate_;  // capture queue

  // Encoder-output queue: the packetizer and the pacer; the capture and main queues change the
  // pacer by message.
  struct Sender {
    uint64_t session = 0;  // the capture session the current encoder belongs to
    int64_t fps = 30;
    foundation::TimePoint lastDeadline{};
  } sender_;
  EncoderOutputs outputs_;
  VideoPacketizer packetizer_;
  VideoPacketizer::Output packetizerOutput_;  // paces, and tells admission what went out
  paced::Pacer pacer_;

  // Pacing queue: packets of another capture session than this one are not sent.
  struct Pacing {
    uint64_t session = 0;
    int64_t sockTag = 0, framesSent = 0;
  } pacing_;

  PipelineStatistics stats_;  // thread-safe
  // Read-out mirrors, each written only by the queue named.
  std::atomic<int64_t> currentSockTag_{0}, totalFramesSent_{0};  // pacing
  std::atomic<int64_t> keepAliveEncodes_{0};                     // capture
};

}  // namespace cast
