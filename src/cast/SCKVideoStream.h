#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "cast/ContentSharingPicker.h"
#include "cast/EncoderAttributes.h"
#include "cast/PacketTimestamper.h"
#include "cast/PipelineStatistics.h"
#include "cast/VideoPacketizer.h"
#include "cast/VideoStreamEnvironment.h"
#include "cast/VideoStreamOperators.h"
#include "platform/capture/CaptureProvider.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Scheduler.h"
#include "platform/media/CompressionSession.h"

namespace cast {

class KRVirtualDisplayManager;

// Turns the picture of one capture source (the main display, the virtual extended display
// or one window) into H.264 media packets for every receiver of a cast: sizing, encoder
// set-up, frame admission with back-pressure, key-frame control, packaging, timestamps,
// statistics, and the receiver's encoder requests.
//
// Threads: start, stop, requests and notifications on the main queue; captured frames on
// the capture queue; encoder outputs (and so every packet) on the encoder-output queue.
class SCKVideoStream final : public std::enable_shared_from_this<SCKVideoStream>,
                             public PacketSource,
                             public PacketFanOutObserver,
                             public capture::CaptureStreamDelegate,
                             public media::CompressionSessionDelegate,
                             public ContentSharingPickerObserver {
 public:
  static std::shared_ptr<SCKVideoStream> create(VideoStreamEnvironment env,
                                                KRVirtualDisplayManager* virtualDisplayManager,
                                                bool isVirtual);
  ~SCKVideoStream() override;

  // The stream's own fan-out: connections register here, and the cast manager makes it the
  // stream's delegate.
  SckVideoStreamForwarder& multicastDelegate() { return forwarder_; }
  PacketFanOut& fanOut() override { return forwarder_; }
  void setDelegate(PacketSink* delegate) { delegate_ = delegate; }

  void startScreenCapture();
  bool isStreaming() const;
  bool isStartingCapture() const { return isStartingCapture_; }
  void requestKeyFrame();
  void setPauseResumeMark(bool paused);
  void stopScreenCapture(bool destroy) { stopScreenCapture(destroy, false); }
  void stopScreenCapture(bool destroy, bool restart);
  std::optional<media::RgbaImage> getLatestFrameImageWithMaxSize(double maxPixelSize);
  void onSocketDidWriteTag(int64_t tag);
  void packetWritten(int64_t tag) override { onSocketDidWriteTag(tag); }

  // The receiver's encoder request ("changeEncoderAttributeRelated").
  void changeEncoderAttributeRelated(const EncoderAttributes& attributes);
  // The extended display's mode changed ("KRVirtualDisplayResolutionChanged").
  void onVirtualDisplayResolutionChanged();

  // The content chooser's choices (the stream makes the chooser active at every start).
  void contentSharingPickerDidUpdate(const capture::ContentFilter& filter,
                                     const capture::Rect& contentRect) override;
  void contentSharingPickerDidCancel() override;
  void contentSharingPickerStartDidFail(const foundation::Error& error) override;

  // Window helpers of the window source.
  bool isTargetWindowMinimized(uint32_t windowId);
  std::pair<double, double> getWindowBoundsSizeWithID(uint32_t windowId);
  void send150x150MinimizedFrame();

  // Read-outs for the cast manager, statistics and tests.
  int64_t screenWidth() const { return screenWidth_; }
  int64_t screenHeight() const { return screenHeight_; }
  int64_t fps() const { return fps_; }
  int64_t bitrate() const { return bitrate_; }
  int64_t idrInterval() const { return idrInterval_; }
  int64_t idrReq() const { return keys_.idrReq; }
  int pendingEncodeCount() const { return pendingEncodeCount_; }
  uint64_t captureSessionID() const { return captureSessionID_; }
  int64_t currentSockTag() const { return currentSockTag_; }
  bool hasConfirmedFirstFrameWritten() const { return hasConfirmedFirstFrameWritten_; }
  struct Counters {
    int64_t networkSkips = 0;
    int64_t encoderRefusals = 0;
    int64_t encoderDrops = 0;
    int64_t framesSent = 0;
    // Whole copies of a picture's bytes made after the encoder handed it over (the socket's
    // own write to the kernel not counted).
    int64_t pictureCopies = 0;
  };
  Counters counters() const;
  std::shared_ptr<media::CompressionSession> currentEncoder() const;

  // Fixed 150x150 indicator stream shown while the shared window is minimized.
  static const std::vector<uint8_t>& minimizedIndicatorConfig();
  static const std::vector<uint8_t>& minimizedIndicatorPicture();

  SCKVideoStream(VideoStreamEnvironment env, KRVirtualDisplayManager* vdm, bool isVirtual);

 private:
  // capture::CaptureStreamDelegate
  void captureStreamDidOutput(capture::CaptureStream& stream,
                              const capture::CapturedSample& sample) override;
  void captureStreamDidStop(capture::CaptureStream& stream,
                            const foundation::Error& error) override;
  // media::CompressionSessionDelegate
  void compressionSessionDidEncode(media::CompressionSession& session,
                                   const media::EncodedSample& sample) override;
  void compressionSessionDidDrop(media::CompressionSession& session, media::MediaTime pts,
                                 const std::optional<foundation::Error>& error) override;

  void observeNotifications();
  void expandFilterToAllAppWindows(capture::Rect contentRect, capture::ContentFilter fallback);
  void updateStreamFilter(const capture::ContentFilter& filter, bool logResult,
                          const std::string& app = {});
  void unregisterAllObservers();
  rules::Size getMyScreenRect();
  void initEncoder();
  void onShareableContent(uint64_t session, uint32_t displayId,
                          std::optional<capture::ShareableContent> content,
                          std::optional<foundation::Error> error);
  void configureStream(uint64_t session, capture::ContentFilter filter);
  void onStartCompleted(uint64_t session, std::shared_ptr<capture::CaptureStream> created,
                        std::optional<foundation::Error> error);
  void startupRecovery(uint64_t session);
  bool submit(const std::shared_ptr<media::CompressionSession>& encoder,
              const media::VideoFramePtr& picture, media::MediaTime pts, media::MediaTime duration,
              bool forceKeyFrame);
  void requestImmediateIDRFrameIfPossible();
  // Sends a packet whose payload already sits behind kMediaHeaderSize bytes of headroom: the
  // header is written in place and the buffer itself goes to every receiver. On the
  // encoder-output queue.
  void sendPacket(uint16_t type, std::vector<uint8_t>&& packet, media::MediaTime pts);
  // Runs `task` with the stream on `queue`, unless the stream is gone by then: how the main
  // queue tells the capture and encoder-output stages about a new start or a stop.
  void post(foundation::DispatchQueue& queue, std::function<void(SCKVideoStream&)> task);
  // Starts the packets' timestamps afresh, on the encoder-output queue.
  void resetTimestamps();
  // The capture reported its end: one restart for a lost source, else the cast ends. Main queue.
  void onCaptureStopped(bool sourceLost);
  void reportPipelineStatsIfNeeded();
  // The connected receiver's backlog, as the fan-out has it (or as the environment says).
  rules::BackPressure backPressure() const;
  // Starts capture again on the main queue unless a stop since `generation` was taken, or the
  // end of the stream, cancelled it; holds the stream only while the restart runs.
  static void scheduleRestart(const std::weak_ptr<SCKVideoStream>& weak, foundation::Duration delay,
                              uint64_t generation);
  void detachAndFinish();
  void startWindowMinimizeCheckTimer();
  void stopWindowMinimizeCheckTimer();
  void onCheckWindowMinimizeTimerTick();
  media::VideoFramePtr copyCachedPixelBuffer();
  void clearCachedPixelBuffer();
  foundation::NotificationCenter& center() const;

  const unsigned long instance_;
  VideoStreamEnvironment env_;
  KRVirtualDisplayManager* krVirtualDisplayManager_;
  const bool isCastSourceExtendDisplay_;
  SckVideoStreamForwarder forwarder_;
  std::atomic<PacketSink*> delegate_{nullptr};

  std::shared_ptr<foundation::DispatchQueue> captureQueue_;
  std::shared_ptr<foundation::DispatchQueue> encoderOutputQueue_;

  mutable std::mutex refsMutex_;  // scStream_ and encoder_ are swapped whole
  std::shared_ptr<capture::CaptureStream> scStream_;
  std::shared_ptr<media::CompressionSession> encoder_;

  std::mutex cachedBufferLock_;
  media::VideoFramePtr cachedPixelBuffer_;

  std::shared_ptr<foundation::Timer> windowMinCheckTimer_;
  std::vector<foundation::Observation> observations_;

  // Configuration.
  std::atomic<int64_t> screenWidth_{0}, screenHeight_{0}, fps_{30}, bitrate_{0};
  std::atomic<int64_t> idrInterval_{rules::kDefaultIdrIntervalMs};
  std::atomic<bool> veskoSafetyVer_{false}, pauseCast_{false};

  // Key frames (the flags shared with the packetizer).
  KeyFrameState keys_;
  std::atomic<uint64_t> idrTime_{0};
  std::atomic<bool> hasSentStartupRecoveryIDR_{false};

  // Session guards.
  std::atomic<uint64_t> captureSessionID_{0};
  std::atomic<uint64_t> restartGeneration_{0};
  std::atomic<bool> isDestroyed_{false}, isStartingCapture_{false};

  // Main queue only.
  bool isResolutionChangedFromReceiver_ = false, hasRetriedAfterPickerChange_ = false;
  bool isWindowMinimizedSent_ = false;
  bool capturingWindow_ = false;  // the current session captures the window itself

  // Admission: capture queue only; a start resets it there.
  media::MediaTime lastAcceptedActualPTS_;
  bool firstSCKFrameReceived_ = false;
  int64_t staleStreamFrameCnt_ = 0, nilEncoderFrameCnt_ = 0, consecutiveNetworkSkipCnt_ = 0;

  // Encoder accounting.
  std::atomic<int> pendingEncodeCount_{0};

  // Packetizer and sender: on the encoder-output queue, the one queue every packet of the
  // stream leaves from, so two sends never run at once and need no lock.
  VideoPacketizer packetizer_;
  PacketTimestamper timestamper_;
  int64_t staleEncoderCallbackCnt_ = 0;
  std::atomic<int64_t> currentSockTag_{0}, firstFrameSockTag_{-1};
  std::atomic<bool> hasConfirmedFirstFrameWritten_{false};
  std::atomic<int64_t> totalFramesSentSinceStart_{0};

  // Statistics window (and the submission times behind the encode latency).
  PipelineStatistics stats_;
  // Totals over the stream's life (not reset per window).
  std::atomic<int64_t> totalNetworkSkips_{0}, totalEncoderRefusals_{0}, totalEncoderDrops_{0};
};

}  // namespace cast
