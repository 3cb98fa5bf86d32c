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
#include "cast/VideoStream.h"
#include "cast/VideoStreamEnvironment.h"
#include "cast/stream/EncoderRequest.h"
#include "cast/stream/VideoStreamRuntime.h"
#include "platform/capture/CaptureProvider.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Scheduler.h"
#include "platform/media/CompressionSession.h"

namespace cast {

class KRVirtualDisplayManager;

// The shareable-content capture path: the video-stream runtime (`VideoStreamRuntime`, with the
// shareable-content policy) and what only this path does, on the main queue: the three-stage
// start over the shareable content (display, or one window sized by its own bounds), the
// restart after a lost source, the content chooser, the minimized-window indicator, the
// window-size rule of a receiver's request and its log lines. The stages after capture are the
// runtime's, each on its own queue; this face keeps the owner's state (`Owner`) and sends them
// messages.
class SCKVideoStream final : public std::enable_shared_from_this<SCKVideoStream>,
                             public VideoStream,
                             public ContentSharingPickerObserver {
 public:
  static std::shared_ptr<SCKVideoStream> create(VideoStreamEnvironment env,
                                                KRVirtualDisplayManager* virtualDisplayManager,
                                                bool isVirtual);
  ~SCKVideoStream() override;

  // The stream's own fan-out: connections register here, and the cast manager makes it the
  // stream's delegate.
  PacketFanOut& multicastDelegate() { return runtime_->fanOut(); }
  PacketFanOut& fanOut() override { return runtime_->fanOut(); }
  void setDelegate(PacketSink* delegate) override { runtime_->setDelegate(delegate); }
  void setCaptureProgressHandler(CaptureProgressHandler handler) override {
    progress_ = std::move(handler);
  }
  // The new source's capture is made and started beside the running one, whose pictures go on
  // meanwhile; once it runs (started, and its first delivery came) it takes the running one's
  // place, with a configuration and a key frame of its own. One that cannot (the window gone,
  // the display gone, the capture refused or failing) is let go and the running capture goes on.
  // The owner records the new source when told Started. A newer switch replaces one under way.
  void switchSource(const CaptureSource& source, SourceSwitchHandler done) override;
  bool isSwitchingSource() const { return main_.incoming.has_value(); }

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
  void onSocketDidWriteTag(int64_t tag) { runtime_->packetWritten(tag); }

  // The receiver's encoder request ("changeEncoderAttributeRelated").
  void changeEncoderAttributeRelated(const EncoderAttributes& attributes);
  // The extended display's mode changed ("KRVirtualDisplayResolutionChanged").
  void onVirtualDisplayResolutionChanged();

  // The content chooser's choices (the stream makes the chooser active at every start).
  void contentSharingPickerDidUpdate(const capture::ContentFilter& filter,
                                     const capture::Rect& contentRect) override;
  void contentSharingPickerDidCancel() override;
  void contentSharingPickerStartDidFail(const foundation::Error& error) override;

  // Window helpers of the window source, over the window's state as the watch last read it.
  static bool isTargetWindowMinimized(const std::optional<capture::WindowInfo>& window);
  std::pair<double, double> getWindowBoundsSize(const capture::WindowInfo& window);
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
  int64_t idrReq() const { return runtime_->idrReq(); }
  // Pictures the current encoder holds.
  int pendingEncodeCount() const { return main_.encoder.pendingCount(); }
  uint64_t captureSessionID() const { return main_.session; }
  // Readings of the source's watch handled so far.
  uint64_t sourceReadings() const { return main_.sourceReadings; }
  int64_t currentSockTag() const { return runtime_->currentSockTag(); }
  bool hasConfirmedFirstFrameWritten() const { return runtime_->firstPictureWritten(); }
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
  // Main queue.
  void observeNotifications();
  void expandFilterToAllAppWindows(capture::Rect contentRect, capture::ContentFilter fallback);
  void updateStreamFilter(const capture::ContentFilter& filter, bool logResult,
                          const std::string& app = {});
  void unregisterAllObservers();
  rules::Size getMyScreenRect();
  // The size a receiver's request scales from: the display's, or a shared window's own.
  rules::Size requestSourceSize();
  void initEncoder();
  void onShareableContent(uint64_t session, uint32_t displayId,
                          std::optional<capture::ShareableContent> content,
                          std::optional<foundation::Error> error);
  // What a capture of `source` takes among `content`: the extended display `displayId` when
  // `extended` (that display or nothing: never another in its place), else the main display
  // (the first listed), or the window; `config` takes the window's own size unless `keepSize`.
  // Nothing when nothing of the source is there to capture (`failure`, `why`).
  struct Plan {
    capture::ContentFilter filter;
    bool window = false;
  };
  std::optional<Plan> planCapture(const capture::ShareableContent& content,
                                  const CaptureSource& source, uint32_t displayId, bool extended,
                                  bool keepSize, VideoConfig& config, CaptureProgress& failure,
                                  std::string& why);
  // The pixel size of a display as the content lists it.
  rules::Size displaySize(const capture::DisplayInfo& display) const;
  capture::StreamConfiguration streamConfiguration(const VideoConfig& config) const;
  // A capture of the session started: what follows a running capture (its watches, the
  // content chooser, the start-up recovery).
  void captureRuns(uint64_t session);
  // The switch of source (switchSource), each step checked against the switch it belongs to.
  void onIncomingContent(uint64_t id, std::optional<capture::ShareableContent> content,
                         std::optional<foundation::Error> error);
  void onIncomingStarted(uint64_t id, std::optional<foundation::Error> error);
  void onIncomingDelivery(const void* ready);
  void takeIncomingOnceItRuns();
  // The switch is over without the new source: its capture stops, the running one goes on.
  void endIncoming(CaptureProgress outcome, const std::string& why);
  static CaptureProgress switchFailure(int code, bool window);
  void configureStream(uint64_t session, capture::ContentFilter filter);
  void onStartCompleted(uint64_t session, std::shared_ptr<capture::CaptureStream> created,
                        std::optional<foundation::Error> error);
  void startupRecovery(uint64_t session);
  void report(CaptureProgress progress, const std::string& why = {}) {
    if (progress_) progress_(progress, why);
  }
  // The capture reported its end: one restart for a lost source, else the cast ends, its
  // owner told why.
  void onCaptureStopped(bool sourceLost, const void* stream, const foundation::Error& error);
  // Starts capture again on the main queue unless a stop since `generation` was taken, or the
  // end of the stream, cancelled it; holds the stream only while the restart runs.
  static void scheduleRestart(const std::weak_ptr<SCKVideoStream>& weak, foundation::Duration delay,
                              uint64_t generation);
  void detachAndFinish();
  // The source's watch while a capture runs (every 0.4 s): the shared window's state, which the
  // minimized-window indicator and a receiver's request go by, or the main display's size. The
  // X server is asked on the watch's own queue, never on the main queue; what it says comes back
  // to the main queue (sourceRead), one question at a time.
  void startSourceWatch();
  void stopSourceWatch();
  void readSource(uint64_t watch);
  struct SourceReading {
    bool window = false;
    std::optional<capture::WindowInfo> windowInfo;
    std::optional<capture::DisplayInfo> mainDisplay;
  };
  void sourceRead(uint64_t watch, const SourceReading& reading);
  void windowRead(const std::optional<capture::WindowInfo>& window);
  foundation::NotificationCenter& center() const;

  const unsigned long instance_;
  VideoStreamEnvironment env_;
  KRVirtualDisplayManager* krVirtualDisplayManager_;
  const bool veskoSafetyVer_;
  // The stages after capture, each on its own queue.
  std::shared_ptr<VideoStreamRuntime> runtime_;

  // A switch of source under way: the new source's capture beside the running one.
  struct Incoming {
    uint64_t id = 0;
    CaptureSource source;
    SourceSwitchHandler done;
    VideoConfig config;
    uint32_t displayId = 0;
    bool window = false;
    std::optional<capture::WindowInfo> windowInfo;  // the window, as its display list gave it
    bool started = false, delivered = false;
    std::shared_ptr<capture::CaptureStream> stream;
  };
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
    bool extendDisplay = false;    // the display captured is the extended display
    // The configuration took its display's size: from the display list of the first start (a
    // display's size is never asked of the system on the main queue).
    bool sizedToDisplay = false;
    bool sentStartupRecoveryIDR = false;
    // What a receiver's request scales from, read off the main queue: the main display's size and
    // the shared window, from the display list of each start and from the source's watch.
    rules::Size mainDisplaySize;
    std::optional<capture::WindowInfo> window;
    std::shared_ptr<foundation::Timer> sourceWatchTimer;
    uint64_t sourceWatch = 0;  // the watch running: a new one with every capture
    bool readingSource = false;
    uint64_t sourceReadings = 0;
    std::optional<Incoming> incoming;
    uint64_t switches = 0;
  } main_;
  std::vector<foundation::Observation> observations_;
  CaptureProgressHandler progress_;                        // main queue
  std::shared_ptr<foundation::DispatchQueue> watchQueue_;  // the source's watch asks here
};

}  // namespace cast
