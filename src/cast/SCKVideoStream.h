#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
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
#include "cast/VideoStream.h"
#include "cast/VideoStreamEnvironment.h"
#include "cast/stream/AdmissionGate.h"
#include "cast/stream/EncoderOutputs.h"
#include "cast/stream/EncoderRequest.h"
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
// the capture queue; encoder outputs (and so every packet) on the encoder-output queue. Each
// of the three keeps its own state (Owner, Admission, Sender below), touched only there; the
// others change it by posting a message to its queue (post), never by sharing a field.
class SCKVideoStream final : public std::enable_shared_from_this<SCKVideoStream>,
                             public VideoStream,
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
  PacketFanOut& multicastDelegate() { return forwarder_; }
  PacketFanOut& fanOut() override { return forwarder_; }
  void setDelegate(PacketSink* delegate) override { delegate_ = delegate; }

  // Main queue (as everything below that the owner calls, unless it says otherwise).
  int64_t videoType() const override { return 2; }
  void startScreenCapture() override;
  bool isStreaming() const override;
  bool isStartingCapture() const { return main_.starting; }
  void requestKeyFrame() override;  // any thread
  void setPauseResumeMark(bool paused) override;
  void stopScreenCapture(bool destroy) override { stopScreenCapture(destroy, false); }
  void stopScreenCapture(bool destroy, bool restart);
  std::optional<media::RgbaImage> getLatestFrameImageWithMaxSize(double maxPixelSize);
  // Any thread (a connection's socket queue, or the encoder-output queue itself).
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
  // Any thread; returns once the indicator is out.
  void send150x150MinimizedFrame();

  // Read-outs for the cast manager, statistics and tests, on the main queue. The owner's
  // configuration and guards answer from the main queue's own state; the others from
  // mirrors that one stage writes.
  int64_t screenWidth() const { return main_.config.width; }
  int64_t screenHeight() const { return main_.config.height; }
  int64_t fps() const { return main_.config.fps; }
  int64_t bitrate() const { return main_.config.bitrate; }
  int64_t idrInterval() const { return main_.config.idrInterval; }
  // Admission's pending key-frame request.
  int64_t idrReq() const { return idrReqMirror_; }
  // Pictures the current encoder holds.
  int pendingEncodeCount() const { return main_.encoder.pendingCount(); }
  uint64_t captureSessionID() const { return main_.session; }
  int64_t currentSockTag() const { return sockTagMirror_; }
  bool hasConfirmedFirstFrameWritten() const { return firstFrameWrittenMirror_; }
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

  // Main queue.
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
  // Hands admission the owner's configuration as it now stands.
  void sendConfigurationToAdmission();
  // The capture reported its end: one restart for a lost source, else the cast ends.
  void onCaptureStopped(bool sourceLost, const void* stream, const foundation::Error& error);
  // Starts capture again on the main queue unless a stop since `generation` was taken, or the
  // end of the stream, cancelled it; holds the stream only while the restart runs.
  static void scheduleRestart(const std::weak_ptr<SCKVideoStream>& weak, foundation::Duration delay,
                              uint64_t generation);
  void detachAndFinish();
  void startWindowMinimizeCheckTimer();
  void stopWindowMinimizeCheckTimer();
  void onCheckWindowMinimizeTimerTick();
  foundation::NotificationCenter& center() const;

  // Capture queue (admission).
  bool submit(const media::VideoFramePtr& picture, media::MediaTime pts, media::MediaTime duration,
              bool forceKeyFrame);
  void requestImmediateIDRFrameIfPossible();
  void setKeyFrameRequest(int64_t idrReq);
  // A receiver's (or the start-up recovery's) key-frame request: `idrReq` when it brings one;
  // a pending request of 1 then sends the configuration again with an immediate key frame.
  void onKeyFrameRequest(std::optional<int64_t> idrReq, bool resendConfiguration);
  void cachePicture(media::VideoFramePtr picture);
  media::VideoFramePtr copyCachedPixelBuffer();
  void reportPipelineStatsIfNeeded();

  // Encoder-output queue (packetizer and sender).
  // Sends a packet whose payload already sits behind kMediaHeaderSize bytes of headroom: the
  // header is written in place and the buffer itself goes to every receiver.
  void sendPacket(uint16_t type, std::vector<uint8_t>&& packet, media::MediaTime pts);
  void confirmWrite(int64_t tag);

  // Runs `task` with the stream on `queue`, unless the stream is gone by then: how one stage
  // sends another a message.
  void post(foundation::DispatchQueue& queue, std::function<void(SCKVideoStream&)> task);
  // The connected receiver's backlog, as the fan-out has it (or as the environment says).
  rules::BackPressure backPressure() const;

  const unsigned long instance_;
  VideoStreamEnvironment env_;
  KRVirtualDisplayManager* krVirtualDisplayManager_;
  const bool isCastSourceExtendDisplay_;
  const bool veskoSafetyVer_;
  PacketFanOut forwarder_;
  // Set by the owner, read where packets leave and where the stream reports its end: a
  // pointer handed over, with no decision spanning it and another field.
  std::atomic<PacketSink*> delegate_{nullptr};

  std::shared_ptr<foundation::DispatchQueue> captureQueue_;
  std::shared_ptr<foundation::DispatchQueue> encoderOutputQueue_;

  // Main queue: the owner's view. The configuration as the owner knows it, the session
  // guards and restart state, the capture and encoder it made.
  struct Owner {
    VideoConfig config;
    bool paused = false;
    uint64_t session = 0, restartGeneration = 0;
    bool destroyed = false, starting = false;
    std::shared_ptr<capture::CaptureStream> stream;
    EncoderLink encoder;
    bool resolutionChangedFromReceiver = false, retriedAfterPickerChange = false;
    bool windowMinimizedSent = false;
    bool capturingWindow = false;  // the current session captures the window itself
    bool sentStartupRecoveryIDR = false;
    std::shared_ptr<foundation::Timer> windowMinCheckTimer;
  } main_;
  std::vector<foundation::Observation> observations_;

  // Capture queue: admission. Its copy of the configuration and pause, the key-frame
  // request and the configuration episode, the capture and encoder it feeds, its accounting.
  struct Admission {
    const void* stream = nullptr;  // pictures of any other capture are stale
    bool destroyed = false;
    EncoderLink encoder;
    VideoConfig config;
    bool paused = false;
    KeyFrameBook keyFrames;
    media::MediaTime lastAcceptedActualPTS;
    bool firstFrameReceived = false;
    int64_t staleStreamFrameCnt = 0, nilEncoderFrameCnt = 0;
  } admission_;
  AdmissionGate gate_{"SCKVideoStream"};  // capture queue
  // The last captured picture: written only on the capture queue, read there and by the
  // preview (getLatestFrameImageWithMaxSize) on the main queue.
  std::mutex cachedBufferLock_;
  media::VideoFramePtr cachedPixelBuffer_;

  // Encoder-output queue: the packetizer and the sender, the one queue every packet of the
  // stream leaves from, so two sends never run at once and need no lock.
  EncoderOutputs outputs_;
  struct Sender {
    int64_t sockTag = 0, firstFrameSockTag = -1;
    bool firstFrameWritten = false;
    int64_t framesSentSinceStart = 0;
  } sender_;
  VideoPacketizer packetizer_;
  VideoPacketizer::Output packetizerOutput_;  // sends, and tells admission what went out
  PacketTimestamper timestamper_;

  // Statistics window (and the submission times behind the encode latency): thread-safe.
  PipelineStatistics stats_;
  // Read-out mirrors, each written only by the queue named.
  std::atomic<int64_t> idrReqMirror_{0};                                      // capture
  std::atomic<int64_t> totalEncoderDrops_{0}, totalFramesSentSinceStart_{0};  // encoder output
  std::atomic<int64_t> sockTagMirror_{0};                                     // encoder output
  std::atomic<bool> firstFrameWrittenMirror_{false};                          // encoder output
};

}  // namespace cast
