#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cast/EncoderAttributes.h"
#include "cast/PipelineStatistics.h"
#include "cast/VideoPacketizer.h"
#include "cast/VideoStreamEnvironment.h"
#include "cast/VideoStreamOperators.h"
#include "cast/paths/PacedStreamRules.h"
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
// pacer on the encoder-output queue; packets go out on the pacing queue.
class PacedVideoStream : public std::enable_shared_from_this<PacedVideoStream>,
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

  void startScreenCapture();
  bool isStreaming() const;
  void requestKeyFrame();
  void setPauseResumeMark(bool paused);
  // The flag is kept for the callers' sake; every stop is the same. Also cancels a restart
  // that a receiver request or a display change scheduled, so no capture outlives its cast.
  void stopScreenCapture(bool destroy);
  void changeEncoderAttributeRelated(const EncoderAttributes& attributes);
  void onVirtualDisplayResolutionChanged();

  int64_t screenWidth() const { return screenWidth_; }
  int64_t screenHeight() const { return screenHeight_; }
  int64_t fps() const { return fps_; }
  uint64_t captureSessionID() const { return captureSessionID_; }
  int64_t framesSent() const { return totalFramesSent_; }
  int64_t currentSockTag() const { return currentSockTag_; }
  int pendingEncodeCount() const { return pendingEncodeCount_; }
  int64_t keepAliveEncodes() const { return keepAliveEncodes_; }
  bool hasCaptureStream() const;

  // Where packets go (the stream's fan-out while a cast feeds receivers).
  void setDelegate(PacketSink* delegate) { delegate_ = delegate; }
  // The stream's fan-out, whose lead member's backlog throttles admission.
  virtual PacketFanOut& fanOut() = 0;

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

  rules::Size getMyScreenRect();
  void initEncoder();
  void openCapture(uint64_t session, std::optional<capture::DisplayInfo> display);
  void logCaptureCreationFailed();
  void captureTimeout(uint64_t session);
  void startupRecoveryTimer(uint64_t session);
  void requestImmediateIDRFrameIfPossible();
  bool submit(const media::VideoFramePtr& picture, media::MediaTime pts, bool forced);
  // Paces a packet whose payload sits behind kMediaHeaderSize bytes of headroom; the header is
  // written in place once its slot is known. On the encoder-output queue.
  void sendPacket(uint16_t type, std::vector<uint8_t>&& packet, media::MediaTime pts);
  void scheduleRestart();
  struct Detached {
    std::shared_ptr<capture::CaptureStream> stream;
    std::shared_ptr<media::CompressionSession> encoder;
    std::shared_ptr<foundation::Timer> keepAliveTimer;
  };
  Detached detachCaptureSession();
  void endCaptureSession();
  void reportPipelineStatsIfNeeded();
  rules::BackPressure backPressure();
  // Sends a change of the pacer (a rebase, a reset) to the encoder-output queue that owns it.
  void toPacer(std::function<void(paced::Pacer&)> change);
  std::shared_ptr<media::CompressionSession> currentEncoder() const;
  foundation::NotificationCenter& center() const;

  const Variant v_;
  std::atomic<PacketSink*> delegate_{nullptr};
  const unsigned long instance_;
  VideoStreamEnvironment env_;
  KRVirtualDisplayManager* krVirtualDisplayManager_;
  const bool isCastSourceExtendDisplay_;
  std::shared_ptr<foundation::DispatchQueue> captureQueue_, encoderOutputQueue_, pacingQueue_;
  std::vector<foundation::Observation> observations_;

  mutable std::mutex refsMutex_;
  std::shared_ptr<capture::CaptureStream> stream_;
  std::shared_ptr<media::CompressionSession> encoder_;
  std::shared_ptr<foundation::Timer> keepAliveTimer_;

  std::mutex cachedBufferLock_;
  media::VideoFramePtr cachedPixelBuffer_;

  std::atomic<int64_t> screenWidth_{0}, screenHeight_{0}, fps_{30}, bitrate_{0};
  std::atomic<int64_t> idrInterval_{rules::kDefaultIdrIntervalMs};
  std::atomic<bool> pauseCast_{false}, veskoSafetyVer_{false};
  // The key-frame flags admission and the packetizer share.
  struct KeyFrameFlags {
    std::atomic<bool> firstFrame{false};
    std::atomic<bool> resendSPSPPSForIDR{false};
    std::atomic<int64_t> idrReq{0};
  } keys_;
  uint64_t outputCount_ = 0;  // encoder-output queue
  std::atomic<uint64_t> idrTime_{0}, captureStartTick_{0};
  std::atomic<bool> hasSentStartupRecoveryIDR_{false};
  std::atomic<uint64_t> captureSessionID_{0}, restartGeneration_{0};
  std::atomic<int> pendingEncodeCount_{0};

  // Capture queue.
  paced::KeepAlive keepAlive_;
  media::MediaTime lastSmoothPTS_;
  uint64_t lastAcceptedDisplayTime_ = 0;
  media::MediaTime lastAcceptedActualPTS_;

  // Encoder-output queue only; the capture and main queues change the pacer by message.
  VideoPacketizer packetizer_;
  paced::Pacer pacer_;
  foundation::TimePoint lastDeadline_{};

  std::atomic<int64_t> currentSockTag_{0}, totalFramesSent_{0}, keepAliveEncodes_{0};
  std::atomic<int64_t> consecutiveNetworkSkipCnt_{0}, staleEncoderCallbackCnt_{0};
  PipelineStatistics stats_;
};

}  // namespace cast
