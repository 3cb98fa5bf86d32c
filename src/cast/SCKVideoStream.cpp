#include "cast/SCKVideoStream.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>

#include "cast/KRVirtualDisplayManager.h"
#include "cast/MediaPacket.h"
#include "cast/ScaledPreviewImage.h"
#include "cast/StreamingEncoder.h"
#include "platform/foundation/Log.h"

namespace cast {

using foundation::uptimeMs;
using foundation::wallMs;
namespace {

std::atomic<unsigned long> gNextInstance{1};

bool throttle30(int64_t n) { return n == 1 || n % 30 == 0; }
bool throttle60(int64_t n) { return n == 1 || n % 60 == 0; }

media::MediaTime msTime(uint64_t ms) { return media::MediaTime::make(int64_t(ms), 1000); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Creation and notifications

std::shared_ptr<SCKVideoStream> SCKVideoStream::create(VideoStreamEnvironment env,
                                                       KRVirtualDisplayManager* vdm,
                                                       bool isVirtual) {
  auto stream = std::make_shared<SCKVideoStream>(std::move(env), vdm, isVirtual);
  stream->observeNotifications();
  stream->forwarder_.setObserver(stream.get());
  return stream;
}

rules::BackPressure SCKVideoStream::backPressure() const {
  return env_.backPressure ? env_.backPressure() : forwarder_.backPressure();
}

SCKVideoStream::SCKVideoStream(VideoStreamEnvironment env, KRVirtualDisplayManager* vdm,
                               bool isVirtual)
    : instance_(gNextInstance.fetch_add(1)),
      env_(std::move(env)),
      krVirtualDisplayManager_(vdm),
      isCastSourceExtendDisplay_(isVirtual),
      captureQueue_(foundation::DispatchQueue::serial("com.korvia.sck.capture")),
      encoderOutputQueue_(foundation::DispatchQueue::serial("com.korvia.sck.encoder-output")),
      packetizer_({.name = "SCKVideoStream",
                   .configOnAnyFirstPicture = true,
                   .holdPicturesUntilKeyFrame = true,
                   .logKeyFrames = false,
                   .scrambledLog = "SCK send encrypted buffer"},
                  instance_, keys_) {
  veskoSafetyVer_ = env_.veskoSafetyVer;
  auto source = getMyScreenRect();
  KLOG_INFO("SCK init2, encoder begin width : %d , height: %d", int(source.width),
            int(source.height));
  auto size = rules::scaleDown(int32_t(source.width), int32_t(source.height), rules::kMaxWidth,
                               rules::kMaxHeight);
  screenWidth_ = size.width;
  screenHeight_ = size.height;
  bitrate_ = 0;
  fps_ = 30;
  idrInterval_ = rules::kDefaultIdrIntervalMs;
  KLOG_INFO("SCK2 encoder after width : %zu , height: %zu ,f:%ld", size_t(size.width),
            size_t(size.height), long(fps_.load()));
}

void SCKVideoStream::observeNotifications() {
  std::weak_ptr<SCKVideoStream> weak = shared_from_this();
  observations_.push_back(center().addObserver(
      kChangeEncoderAttributeNotification, [weak](const foundation::Notification& n) {
        auto self = weak.lock();
        if (!self) return;
        if (auto* attrs = n.objectAs<EncoderAttributes>()) {
          self->changeEncoderAttributeRelated(*attrs);
        } else {
          self->changeEncoderAttributeRelated({});
        }
      }));
  observations_.push_back(center().addObserver(kVirtualDisplayResolutionChangedNotification,
                                               [weak](const foundation::Notification&) {
                                                 if (auto self = weak.lock())
                                                   self->onVirtualDisplayResolutionChanged();
                                               }));
}

void SCKVideoStream::unregisterAllObservers() {
  KLOG_INFO("SCKVideoStream[%lu]: unregistering all notification observers (%p)", instance_,
            static_cast<void*>(this));
  ContentSharingPicker::shared().removeObserver(this);
  ContentSharingPicker::shared().setActive(false);
  observations_.clear();
}

SCKVideoStream::~SCKVideoStream() {
  isDestroyed_ = true;
  ++restartGeneration_;
  stopWindowMinimizeCheckTimer();
  observations_.clear();
  ContentSharingPicker::shared().removeObserver(this);
  std::shared_ptr<capture::CaptureStream> stream;
  std::shared_ptr<media::CompressionSession> encoder;
  {
    std::lock_guard lock(refsMutex_);
    stream = std::move(scStream_);
    encoder = std::move(encoder_);
  }
  if (stream) stream->stopCapture(nullptr);
  if (encoder) encoder->invalidate();
  clearCachedPixelBuffer();
  KLOG_INFO("SCKVideoStream[%lu]: dealloc called (%p)", instance_, static_cast<void*>(this));
}

foundation::NotificationCenter& SCKVideoStream::center() const { return env_.center(); }

std::shared_ptr<media::CompressionSession> SCKVideoStream::currentEncoder() const {
  std::lock_guard lock(refsMutex_);
  return encoder_;
}

SCKVideoStream::Counters SCKVideoStream::counters() const {
  return {totalNetworkSkips_, totalEncoderRefusals_, totalEncoderDrops_, totalFramesSentSinceStart_,
          packetizer_.pictureCopies()};
}

bool SCKVideoStream::isStreaming() const {
  std::lock_guard lock(refsMutex_);
  return scStream_ != nullptr || isStartingCapture_;
}

rules::Size SCKVideoStream::getMyScreenRect() {
  return env_.screenSize(krVirtualDisplayManager_, isCastSourceExtendDisplay_);
}

// ---------------------------------------------------------------------------------------------
// Encoder

void SCKVideoStream::initEncoder() {
  auto old = currentEncoder();
  KLOG_INFO("SCKVideoStream[%lu]: creating encoder=%ldx%ld fps=%ld bitrate=%ld oldEncoder=%p",
            instance_, long(screenWidth_.load()), long(screenHeight_.load()), long(fps_.load()),
            long(bitrate_.load()), static_cast<void*>(old.get()));
  foundation::Error error;
  auto encoder = env_.createEncoder(screenWidth_, screenHeight_, this, encoderOutputQueue_, &error);
  {
    std::lock_guard lock(refsMutex_);
    encoder_ = encoder;
  }
  if (!encoder) {
    KLOG_ERROR("SCKVideoStream: Encoder init failed: %s", error.message.c_str());
    return;
  }
  pendingEncodeCount_ = 0;
  keys_.firstFrame = true;
  keys_.resendSPSPPSForIDR = true;
  idrTime_ = 0;
  if (auto e = configureForStreaming(*encoder, fps_, bitrate_, "SCKVideoStream")) {
    KLOG_ERROR("SCKVideoStream: Encoder init failed: %s", e->message.c_str());
  }
  KLOG_INFO("SCKVideoStream[%lu]: encoder created=%p size=%ldx%ld fps=%ld bitrate=%d", instance_,
            static_cast<void*>(encoder.get()), long(screenWidth_.load()),
            long(screenHeight_.load()), long(fps_.load()),
            int(bitrate_ < 1 ? rules::kDefaultBitrate : bitrate_.load()));
}

// ---------------------------------------------------------------------------------------------
// Start

void SCKVideoStream::startScreenCapture() {
  if (isDestroyed_) {
    KLOG_WARN(
        "SCKVideoStream[%lu]: startScreenCapture called on DESTROYED instance (%p)! Aborting.",
        instance_, static_cast<void*>(this));
    return;
  }
  if (isStreaming()) {
    auto enc = currentEncoder();
    std::shared_ptr<capture::CaptureStream> s;
    {
      std::lock_guard lock(refsMutex_);
      s = scStream_;
    }
    KLOG_INFO(
        "SCKVideoStream[%lu]: start skipped stream=%p encoder=%p isStarting=%d "
        "config=%ldx%ld@%ld bitrate=%ld",
        instance_, static_cast<void*>(s.get()), static_cast<void*>(enc.get()),
        int(isStartingCapture_.load()), long(screenWidth_.load()), long(screenHeight_.load()),
        long(fps_.load()), long(bitrate_.load()));
    return;
  }
  const uint64_t session = ++captureSessionID_;
  isStartingCapture_ = true;
  keys_.firstFrame = true;
  // The stages start afresh on their own queues, before any picture of the new capture.
  post(*captureQueue_, [](SCKVideoStream& self) {
    self.firstSCKFrameReceived_ = false;
    self.staleStreamFrameCnt_ = self.nilEncoderFrameCnt_ = 0;
    self.lastAcceptedActualPTS_ = media::MediaTime::invalid();
  });
  post(*encoderOutputQueue_, [](SCKVideoStream& self) { self.staleEncoderCallbackCnt_ = 0; });
  stats_.reset(uptimeMs());
  resetTimestamps();
  totalFramesSentSinceStart_ = 0;
  firstFrameSockTag_ = -1;
  hasConfirmedFirstFrameWritten_ = false;
  hasSentStartupRecoveryIDR_ = false;
  KLOG_INFO(
      "SCKVideoStream[%lu]: start requested config=%ldx%ld@%ld bitrate=%ld virtual=%d thread=%s",
      instance_, long(screenWidth_.load()), long(screenHeight_.load()), long(fps_.load()),
      long(bitrate_.load()), int(isCastSourceExtendDisplay_),
      foundation::DispatchQueue::main().isMainThread() ? "main" : "background");

  uint32_t displayId = 0;
  if (isCastSourceExtendDisplay_) {
    displayId =
        krVirtualDisplayManager_ ? krVirtualDisplayManager_->getVirtualExtendDisplayId() : 0;
    KLOG_INFO("SCK start screen capture get id = %d", int(displayId));
    env_.publishVirtualDisplayId(displayId);
  } else if (env_.capture) {
    if (auto main = env_.capture->mainDisplay()) displayId = main->id;
  }
  if (!env_.capture) {
    KLOG_ERROR("SCKVideoStream: getShareableContent error: %s", "no display server");
    isStartingCapture_ = false;
    return;
  }
  // The answer is handled on the main queue, which owns the start: a task there holds the
  // stream only while it runs, so a stream its owner dropped is never started again.
  std::weak_ptr<SCKVideoStream> weak = shared_from_this();
  env_.capture->getShareableContent([weak, session, displayId](auto content, auto error) {
    foundation::DispatchQueue::main().async([weak, session, displayId, content, error] {
      if (auto self = weak.lock()) self->onShareableContent(session, displayId, content, error);
    });
  });
}

void SCKVideoStream::onShareableContent(uint64_t session, uint32_t displayId,
                                        std::optional<capture::ShareableContent> content,
                                        std::optional<foundation::Error> error) {
  if (isDestroyed_ || session != captureSessionID_) {
    KLOG_WARN(
        "SCKVideoStream[%lu]: getShareableContent returned for stale/destroyed session "
        "(currentSession=%lu destroyed=%d)",
        instance_, (unsigned long)captureSessionID_.load(), int(isDestroyed_.load()));
    isStartingCapture_ = false;
    return;
  }
  KLOG_INFO(
      "SCKVideoStream[%lu]: shareable content callback currentSession=%lu displays=%lu error=%s",
      instance_, (unsigned long)session, (unsigned long)(content ? content->displays.size() : 0),
      error ? error->message.c_str() : "(null)");
  if (error || !content) {
    KLOG_ERROR("SCKVideoStream: getShareableContent error: %s",
               error ? error->message.c_str() : "no content");
    isStartingCapture_ = false;
    return;
  }
  const bool keepSize = std::exchange(isResolutionChangedFromReceiver_, false);

  const capture::DisplayInfo* display = nullptr;
  for (const auto& d : content->displays) {
    if (d.id == displayId) display = &d;
  }
  if (!display && !content->displays.empty()) {
    display = &content->displays.front();
    KLOG_INFO("SCKVideoStream: Target display not found, using first display (ID=%u)", display->id);
  }
  if (!display) {
    KLOG_ERROR(
        "SCKVideoStream[%lu]: No displays available (shareableContent.displays=0). "
        "Disconnecting cast.",
        instance_);
    isStartingCapture_ = false;
    if (auto* d = delegate_.load()) d->streamDidStop();
    return;
  }

  capturingWindow_ = false;
  capture::ContentFilter filter;
  filter.kind = capture::ContentFilter::Kind::Display;
  filter.display = *display;
  const int sourceType = env_.castSourceType();
  const uint32_t windowId = env_.castWindowId();
  KLOG_INFO(
      "[SCKVideoStream startScreenCapture] resolving window. castSourceType: %ld, selectedWinID: "
      "%u",
      long(sourceType), windowId);
  if (sourceType == kCastSourceWindow && windowId != 0) {
    const capture::WindowInfo* window = nullptr;
    for (const auto& w : content->windows) {
      if (w.id == windowId) window = &w;
    }
    if (window) {
      if (!window->frame.empty()) {
        if (!keepSize) {
          const double scale = env_.capture->backingScaleFactor();
          auto size = rules::scaleDown(int32_t(window->frame.width * scale),
                                       int32_t(window->frame.height * scale), rules::kMaxWidth,
                                       rules::kMaxHeight);
          screenWidth_ = size.width;
          screenHeight_ = size.height;
        }
        KLOG_INFO("SCKVideoStream: Found target window ID=%u (App: %s, Title: %s), size=%ldx%ld",
                  windowId, window->appId.c_str(), window->title.c_str(), long(screenWidth_.load()),
                  long(screenHeight_.load()));
      }
      filter.kind = capture::ContentFilter::Kind::Window;
      filter.window = *window;
      capturingWindow_ = true;
    } else {
      KLOG_WARN(
          "[SCKVideoStream startScreenCapture] Window ID %u not found in shareableContent.windows! "
          "Falling back to full screen display.",
          windowId);
    }
  }
  KLOG_INFO("SCKVideoStream: Using display ID=%u, size=%ldx%ld", display->id,
            long(screenWidth_.load()), long(screenHeight_.load()));
  if (filter.kind == capture::ContentFilter::Kind::Window) {
    KLOG_INFO(
        "[SCKVideoStream startScreenCapture] Initializing filter: initWithDesktopIndependentWindow "
        "for window: %u",
        windowId);
  } else {
    KLOG_INFO(
        "[SCKVideoStream startScreenCapture] Initializing filter: initWithDisplay "
        "excludingWindows: @[]");
  }
  configureStream(session, filter);
}

void SCKVideoStream::configureStream(uint64_t session, capture::ContentFilter filter) {
  if (isDestroyed_ || session != captureSessionID_) {
    KLOG_WARN(
        "SCKVideoStream[%lu]: aborting stream config because instance destroyed or session "
        "changed (currentSession=%lu destroyed=%d)",
        instance_, (unsigned long)captureSessionID_.load(), int(isDestroyed_.load()));
    isStartingCapture_ = false;
    return;
  }
  KLOG_INFO(
      "SCKVideoStream[%lu]: configuring stream currentSession=%lu currentStream=%p "
      "config=%ldx%ld@%ld",
      instance_, (unsigned long)session, static_cast<void*>(nullptr), long(screenWidth_.load()),
      long(screenHeight_.load()), long(fps_.load()));
  initEncoder();
  capture::StreamConfiguration config;
  config.width = int(screenWidth_);
  config.height = int(screenHeight_);
  config.minimumFrameInterval = 9.0 / (10.0 * double(rules::effectiveFps(fps_)));
  config.queueDepth = 3;
  config.showsCursor = true;
  auto created = env_.capture->createStream(filter, config, this, captureQueue_);
  {
    std::lock_guard lock(refsMutex_);
    scStream_ = created;
  }
  KLOG_INFO("SCKVideoStream[%lu]: stream created=%p encoder=%p", instance_,
            static_cast<void*>(created.get()), static_cast<void*>(currentEncoder().get()));
  std::weak_ptr<SCKVideoStream> weak = shared_from_this();
  created->startCapture([weak, session, created](std::optional<foundation::Error> error) {
    foundation::DispatchQueue::main().async([weak, session, created, error] {
      if (auto self = weak.lock()) {
        self->onStartCompleted(session, created, error);
      } else {
        created->stopCapture(nullptr);
      }
    });
  });
}

void SCKVideoStream::onStartCompleted(uint64_t session,
                                      std::shared_ptr<capture::CaptureStream> created,
                                      std::optional<foundation::Error> error) {
  if (isDestroyed_ || session != captureSessionID_) {
    KLOG_WARN(
        "SCKVideoStream[%lu]: startCapture finished but instance destroyed or session changed, "
        "stopping createdStream=%p",
        instance_, static_cast<void*>(created.get()));
    created->stopCapture(nullptr);
    {
      std::lock_guard lock(refsMutex_);
      if (scStream_ == created) scStream_.reset();
    }
    isStartingCapture_ = false;
    return;
  }
  if (error) {
    KLOG_ERROR("SCKVideoStream[%lu]: startCapture failed stream=%p currentStream=%p error=%s",
               instance_, static_cast<void*>(created.get()), static_cast<void*>(created.get()),
               error->message.c_str());
    {
      std::lock_guard lock(refsMutex_);
      if (scStream_ == created) scStream_.reset();
    }
    isStartingCapture_ = false;
    return;
  }
  KLOG_INFO(
      "SCKVideoStream[%lu]: capture started stream=%p currentStream=%p encoder=%p "
      "config=%ldx%ld@%ld",
      instance_, static_cast<void*>(created.get()), static_cast<void*>(created.get()),
      static_cast<void*>(currentEncoder().get()), long(screenWidth_.load()),
      long(screenHeight_.load()), long(fps_.load()));
  hasRetriedAfterPickerChange_ = false;
  post(*captureQueue_, [](SCKVideoStream& self) { self.consecutiveNetworkSkipCnt_ = 0; });
  if (!isDestroyed_) {
    auto& picker = ContentSharingPicker::shared();
    picker.removeObserver(this);
    picker.setActive(true);
    picker.addObserver(shared_from_this());
  }
  std::weak_ptr<SCKVideoStream> weak = shared_from_this();
  foundation::DispatchQueue::main().asyncAfter(foundation::seconds(2), [weak, session] {
    if (auto s = weak.lock()) s->startupRecovery(session);
  });
  // Last, so that a start seen as finished on the main queue is finished in every respect.
  isStartingCapture_ = false;
  startWindowMinimizeCheckTimer();
}

void SCKVideoStream::startupRecovery(uint64_t session) {
  if (isDestroyed_ || session != captureSessionID_ || hasSentStartupRecoveryIDR_) return;
  hasSentStartupRecoveryIDR_ = true;
  const long sent = long(totalFramesSentSinceStart_.load());
  const int written = int(hasConfirmedFirstFrameWritten_.load());
  if (sent > 1 && written) {
    KLOG_INFO(
        "SCKVideoStream[%lu]: video stream active at 2s (sent=%ld, written=%d), skip 2s recovery "
        "IDR",
        instance_, sent, written);
    return;
  }
  KLOG_INFO(
      "SCKVideoStream[%lu]: static screen or unconfirmed first frame at 2s (sent=%ld, "
      "written=%d), sending 2s recovery IDR",
      instance_, sent, written);
  keys_.idrReq = 1;
  requestImmediateIDRFrameIfPossible();
}

// ---------------------------------------------------------------------------------------------
// Stop

void SCKVideoStream::stopScreenCapture(bool destroy, bool restart) {
  if (isDestroyed_) {
    KLOG_INFO(
        "SCKVideoStream[%lu]: stopScreenCapture called on already destroyed instance (%p), "
        "ignoring",
        instance_, static_cast<void*>(this));
    return;
  }
  // Any restart scheduled earlier belongs to a session this stop ends.
  ++restartGeneration_;
  if (destroy) {
    isDestroyed_ = true;
    unregisterAllObservers();
    restart = false;
  }
  std::shared_ptr<capture::CaptureStream> stream;
  {
    std::lock_guard lock(refsMutex_);
    stream = scStream_;
  }
  KLOG_INFO(
      "SCKVideoStream[%lu]: stop requested destroy=%d restart=%d stream=%p encoder=%p "
      "isStarting=%d config=%ldx%ld@%ld",
      instance_, int(destroy), int(restart), static_cast<void*>(stream.get()),
      static_cast<void*>(currentEncoder().get()), int(isStartingCapture_.load()),
      long(screenWidth_.load()), long(screenHeight_.load()), long(fps_.load()));
  if (stream) {
    isStartingCapture_ = false;
    stopWindowMinimizeCheckTimer();
    // A start still in flight finds its session gone.
    if (destroy || restart) ++captureSessionID_;
    detachAndFinish();
    // The restart belongs to this stop: a later stop (or the end of the stream) moves the
    // generation on and cancels it, however late the capture reports the stop.
    std::weak_ptr<SCKVideoStream> weak = shared_from_this();
    const uint64_t generation = restartGeneration_.load();
    const unsigned long instance = instance_;
    stream->stopCapture(
        [weak, instance, stream, restart, generation](std::optional<foundation::Error> error) {
          if (error) {
            KLOG_ERROR("SCKVideoStream[%lu]: stop failed stream=%p currentStream=%p error=%s",
                       instance, static_cast<void*>(stream.get()), static_cast<void*>(nullptr),
                       error->message.c_str());
          } else {
            KLOG_INFO("SCKVideoStream[%lu]: capture stopped stream=%p currentStream=%p restart=%d",
                      instance, static_cast<void*>(stream.get()), static_cast<void*>(nullptr),
                      int(restart));
          }
          if (restart) scheduleRestart(weak, foundation::Duration::zero(), generation);
        });
    return;
  }
  if (destroy) {
    ++captureSessionID_;
    isStartingCapture_ = false;
    auto encoder = currentEncoder();
    if (encoder) detachAndFinish();
    return;
  }
  if (restart && !isStartingCapture_) {
    KLOG_INFO("SCKVideoStream[%lu]: no active stream; starting restart immediately", instance_);
    startScreenCapture();
  } else {
    KLOG_INFO("SCKVideoStream[%lu]: no active stream; restart=%d isStarting=%d", instance_,
              int(restart), int(isStartingCapture_.load()));
  }
}

void SCKVideoStream::detachAndFinish() {
  std::shared_ptr<capture::CaptureStream> stream;
  std::shared_ptr<media::CompressionSession> encoder;
  {
    std::lock_guard lock(refsMutex_);
    stream = std::move(scStream_);
    encoder = std::move(encoder_);
  }
  resetTimestamps();
  clearCachedPixelBuffer();
  if (stream) stream->stopCapture(nullptr);
  if (encoder) {
    // Its pending frames come out as stale outputs and are not sent.
    encoder->invalidate();
    KLOG_INFO("SCKVideoStream[%lu]: encoder finished=%p", instance_,
              static_cast<void*>(encoder.get()));
  }
}

void SCKVideoStream::scheduleRestart(const std::weak_ptr<SCKVideoStream>& weak,
                                     foundation::Duration delay, uint64_t generation) {
  auto run = [weak, generation] {
    auto self = weak.lock();
    // A stop (or the end of the stream) since scheduling cancels the restart.
    if (!self || self->isDestroyed_ || self->restartGeneration_ != generation) return;
    self->startScreenCapture();
  };
  if (delay == foundation::Duration::zero()) {
    foundation::DispatchQueue::main().async(run);
  } else {
    foundation::DispatchQueue::main().asyncAfter(delay, run);
  }
}

void SCKVideoStream::captureStreamDidStop(capture::CaptureStream& stream,
                                          const foundation::Error& error) {
  KLOG_ERROR(
      "SCKVideoStream[%lu]: [STREAM_STOPPED_BY_SYSTEM] delegate stop stream=%p currentStream=%p "
      "encoder=%p error=%s (%d)",
      instance_, static_cast<void*>(&stream), static_cast<void*>(&stream),
      static_cast<void*>(currentEncoder().get()), error.message.c_str(), error.code);
  const bool sourceLost = error.code == capture::kCaptureSourceLost;
  post(foundation::DispatchQueue::main(),
       [sourceLost](SCKVideoStream& self) { self.onCaptureStopped(sourceLost); });
}

void SCKVideoStream::onCaptureStopped(bool sourceLost) {
  if (sourceLost && !hasRetriedAfterPickerChange_) {
    KLOG_WARN(
        "SCKVideoStream[%lu]: Capture source lost (-3815), screen might be resetting/blanking. "
        "Scheduling recovery in 0.5s...",
        instance_);
    hasRetriedAfterPickerChange_ = true;
    if (isDestroyed_) return;
    const uint64_t generation = ++restartGeneration_;
    stopWindowMinimizeCheckTimer();
    detachAndFinish();
    scheduleRestart(weak_from_this(), foundation::milliseconds(500), generation);
    return;
  }
  stopWindowMinimizeCheckTimer();
  detachAndFinish();
  if (auto* d = delegate_.load()) d->streamDidStop();
}

// ---------------------------------------------------------------------------------------------
// Frames in

void SCKVideoStream::captureStreamDidOutput(capture::CaptureStream& stream,
                                            const capture::CapturedSample& sample) {
  std::shared_ptr<capture::CaptureStream> current;
  std::shared_ptr<media::CompressionSession> encoder;
  {
    std::lock_guard lock(refsMutex_);
    current = scStream_;
    encoder = encoder_;
  }
  if (isDestroyed_ || current.get() != &stream) {
    const int64_t n = ++staleStreamFrameCnt_;
    if (throttle30(n)) {
      KLOG_INFO(
          "SCKVideoStream[%lu]: dropping frame from stale/destroyed stream=%p currentStream=%p "
          "encoder=%p destroyed=%d count=%ld",
          instance_, static_cast<void*>(&stream), static_cast<void*>(current.get()),
          static_cast<void*>(encoder.get()), int(isDestroyed_.load()), long(n));
    }
    return;
  }
  if (!encoder) {
    const int64_t n = ++nilEncoderFrameCnt_;
    if (throttle30(n)) {
      KLOG_INFO(
          "SCKVideoStream[%lu]: dropping frame because encoder is nil stream=%p currentStream=%p "
          "count=%ld",
          instance_, static_cast<void*>(&stream), static_cast<void*>(current.get()), long(n));
    }
    return;
  }
  const auto& picture = sample.picture;
  if (!std::exchange(firstSCKFrameReceived_, true)) {
    KLOG_INFO(
        "SCKVideoStream[%lu]: first frame stream=%p currentStream=%p encoder=%p pixelBuffer=%s "
        "size=%zux%zu encoderSize=%ldx%ld pts=%.6f",
        instance_, static_cast<void*>(&stream), static_cast<void*>(current.get()),
        static_cast<void*>(encoder.get()), picture ? "YES" : "NO",
        size_t(picture ? picture->width() : 0), size_t(picture ? picture->height() : 0),
        long(screenWidth_.load()), long(screenHeight_.load()), sample.pts.seconds());
  }
  stats_.frameReceived();
  reportPipelineStatsIfNeeded();

  const auto bp = backPressure();
  if (picture) {
    std::lock_guard lock(cachedBufferLock_);
    cachedPixelBuffer_ = picture;
  }
  rules::AdmissionInput in{bp, bitrate_, fps_, pauseCast_, keys_.idrReq, pendingEncodeCount_};
  const auto decision = rules::decideAdmission(in);
  if (decision.verdict == rules::Admission::SkipNetwork) {
    const int64_t total = stats_.networkSkipped();
    ++totalNetworkSkips_;
    const int64_t consecutive = ++consecutiveNetworkSkipCnt_;
    if (throttle60(consecutive)) {
      KLOG_WARN(
          "SCKVideoStream: network frame skipped — queueCount=%ld outstanding=%lu/%luB "
          "oldest=%.1fms (bloated=%d,queue=%d,stalled=%d) pauseCast=%d totalSkipped=%ld "
          "consecutive=%ld",
          long(bp.queuedWrites), (unsigned long)bp.outstandingBytes, (unsigned long)decision.limit,
          bp.oldestWriteAgeMs, int(decision.bloated), int(decision.queue), int(decision.stalled),
          int(pauseCast_.load()), long(total), long(consecutive));
    }
    return;
  }
  media::MediaTime pts = sample.pts.isValid() ? sample.pts : msTime(uptimeMs());
  if (decision.verdict == rules::Admission::SkipEncoderBusy) {
    const int64_t n = stats_.encoderRefused();
    ++totalEncoderRefusals_;
    if (throttle60(n)) {
      KLOG_INFO(
          "SCKVideoStream: Frame dropped — encoder backpressure pending=%d max=%d totalDropped=%ld",
          pendingEncodeCount_.load(), rules::kMaxPendingEncodes, long(n));
    }
    return;
  }
  const uint64_t now = uptimeMs();
  const bool forced =
      rules::keyFrameForced(keys_.firstFrame, keys_.idrReq, idrInterval_, now, idrTime_);
  if (forced) KLOG_DEBUG("SCK idr need*************");
  consecutiveNetworkSkipCnt_ = 0;
  const int64_t f = rules::effectiveFps(fps_);
  const media::MediaTime duration = media::MediaTime::make(1000000 / f, 1000000);
  if (picture) {
    if (!forced && rules::tooSoon(lastAcceptedActualPTS_, pts, fps_)) return;
    lastAcceptedActualPTS_ = pts;
    if (forced) idrTime_ = now;
    submit(encoder, picture, pts, duration, forced);
    return;
  }
  if (forced) {
    if (auto cached = copyCachedPixelBuffer()) {
      lastAcceptedActualPTS_ = pts;
      idrTime_ = now;
      submit(encoder, cached, pts, duration, true);
    }
  }
}

bool SCKVideoStream::submit(const std::shared_ptr<media::CompressionSession>& encoder,
                            const media::VideoFramePtr& picture, media::MediaTime pts,
                            media::MediaTime duration, bool forceKeyFrame) {
  ++pendingEncodeCount_;
  stats_.recordEncodeSubmission(pts, wallMs());
  if (encoder->encodeFrame(picture, pts, duration, forceKeyFrame)) return true;
  --pendingEncodeCount_;
  stats_.removeEncodeSubmission(pts);
  stats_.encoderRefused();
  ++totalEncoderRefusals_;
  return false;
}

void SCKVideoStream::requestImmediateIDRFrameIfPossible() {
  auto encoder = currentEncoder();
  auto cached = copyCachedPixelBuffer();
  if (keys_.idrReq != 1 || pauseCast_ || !encoder || !cached) return;
  const uint64_t now = uptimeMs();
  idrTime_ = now;
  KLOG_INFO("SCKVideoStream[%lu]: encoding immediate IDR for receiver request encoder=%p",
            instance_, static_cast<void*>(encoder.get()));
  submit(encoder, cached, msTime(now), media::MediaTime::invalid(), true);
}

// ---------------------------------------------------------------------------------------------
// Frames out

void SCKVideoStream::compressionSessionDidEncode(media::CompressionSession& session,
                                                 const media::EncodedSample& sample) {
  auto encoder = currentEncoder();
  if (encoder.get() != &session) {
    const int64_t n = ++staleEncoderCallbackCnt_;
    if (throttle30(n)) {
      KLOG_INFO(
          "SCKVideoStream[%lu]: dropping stale encoded output encoder=%p currentEncoder=%p "
          "firstFrame=%d count=%ld",
          instance_, static_cast<void*>(&session), static_cast<void*>(encoder.get()),
          int(keys_.firstFrame.load()), long(n));
    }
    return;
  }
  --pendingEncodeCount_;
  stats_.encodeFinished(sample.pts, wallMs());
  const auto outcome = packetizer_.packetize(
      sample, &session, veskoSafetyVer_, env_.scrambleKey,
      [this](uint16_t type, std::vector<uint8_t>&& packet, media::MediaTime pts) {
        sendPacket(type, std::move(packet), pts);
      });
  if (outcome == VideoPacketizer::Outcome::Sent) {
    stats_.frameEncoded();
    return;
  }
  const int64_t n = stats_.encoderDropped();
  ++totalEncoderDrops_;
  if (throttle30(n)) {
    KLOG_INFO("SCKVideoStream[%lu]: dropping non-key output while configuration is due", instance_);
  }
}

void SCKVideoStream::compressionSessionDidDrop(media::CompressionSession& session,
                                               media::MediaTime pts,
                                               const std::optional<foundation::Error>& error) {
  auto encoder = currentEncoder();
  if (encoder.get() != &session) {
    const int64_t n = ++staleEncoderCallbackCnt_;
    if (throttle30(n)) {
      KLOG_INFO(
          "SCKVideoStream[%lu]: ignoring stale dropped frame encoder=%p currentEncoder=%p "
          "count=%ld",
          instance_, static_cast<void*>(&session), static_cast<void*>(encoder.get()), long(n));
    }
    return;
  }
  --pendingEncodeCount_;
  stats_.removeEncodeSubmission(pts);
  const int64_t n = stats_.encoderDropped();
  ++totalEncoderDrops_;
  if (throttle30(n)) {
    KLOG_INFO(
        "SCKVideoStream[%lu]: encoder dropped frame encoder=%p currentEncoder=%p pts=%.6f "
        "total=%ld",
        instance_, static_cast<void*>(&session), static_cast<void*>(encoder.get()),
        pts.isValid() ? pts.seconds() : 0.0, long(n));
  }
}

void SCKVideoStream::post(foundation::DispatchQueue& queue,
                          std::function<void(SCKVideoStream&)> task) {
  std::weak_ptr<SCKVideoStream> weak = weak_from_this();
  queue.async([weak, task = std::move(task)] {
    if (auto self = weak.lock()) task(*self);
  });
}

void SCKVideoStream::resetTimestamps() {
  post(*encoderOutputQueue_, [](SCKVideoStream& self) { self.timestamper_.reset(); });
}

void SCKVideoStream::sendPacket(uint16_t type, std::vector<uint8_t>&& bytes, media::MediaTime pts) {
  const uint64_t timestamp = timestamper_.stamp(pts, uptimeMs());
  writeMediaHeader(bytes, type, timestamp);
  auto packet = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  const int64_t tag = ++currentSockTag_;
  const bool picture = type == kMediaPicture || type == kMediaScrambledPicture;
  // The first picture's tag is known, and the picture counted, before it is handed on: its
  // write may complete on the socket's queue before sckSendData returns, and the startup check
  // on the main queue must not take a screen whose picture already reached the receiver for a
  // static one.
  if (picture) {
    int64_t none = -1;
    firstFrameSockTag_.compare_exchange_strong(none, tag);
    ++totalFramesSentSinceStart_;
  }
  const int64_t before = backPressure().queuedWrites;
  if (auto* d = delegate_.load()) d->sendPacket(packet, tag);
  const int64_t after = backPressure().queuedWrites;
  stats_.packetSent(packet->size(), picture, before, after);
}

void SCKVideoStream::onSocketDidWriteTag(int64_t tag) {
  const int64_t first = firstFrameSockTag_.load();
  if (first != -1 && first == tag && !hasConfirmedFirstFrameWritten_.exchange(true)) {
    KLOG_INFO("SCKVideoStream[%lu]: first frame socket write confirmed (tag=%ld)", instance_,
              long(tag));
  }
}

void SCKVideoStream::reportPipelineStatsIfNeeded() {
  stats_.reportIfNeeded(uptimeMs(), fps_, pendingEncodeCount_, backPressure().queuedWrites);
}

// ---------------------------------------------------------------------------------------------
// Requests

void SCKVideoStream::requestKeyFrame() {
  std::weak_ptr<SCKVideoStream> weak = shared_from_this();
  foundation::DispatchQueue::main().async([weak] {
    if (auto self = weak.lock()) {
      self->keys_.firstFrame = true;
      self->keys_.idrReq = 1;
    }
  });
}

void SCKVideoStream::setPauseResumeMark(bool paused) {
  KLOG_INFO("SCKVideoStream[%lu]: pause changed old=%d new=%d stream=%p encoder=%p", instance_,
            int(pauseCast_.load()), int(paused), static_cast<void*>(nullptr),
            static_cast<void*>(currentEncoder().get()));
  pauseCast_ = paused;
}

void SCKVideoStream::changeEncoderAttributeRelated(const EncoderAttributes& a) {
  if (isDestroyed_) {
    KLOG_INFO(
        "SCKVideoStream[%lu]: ignoring changeEncoderAttributeRelated on destroyed instance (%p)",
        instance_, static_cast<void*>(this));
    return;
  }
  if (env_.castingToSeveral()) {
    KLOG_INFO(
        "SCKVideoStream[%lu]: ignoring encoder attribute request while cast-more list is non-empty",
        instance_);
    return;
  }
  if (auto v = attribute(a, "encoder_req_idr")) keys_.idrReq = *v;
  if (auto v = attribute(a, "encoder_i_interval")) {
    idrInterval_ = *v < 1 ? rules::kDefaultIdrIntervalMs : *v;
  }
  auto ew = attribute(a, "encoder_width");
  auto eh = attribute(a, "encoder_height");
  auto ef = attribute(a, "encoder_fps");
  if (!ew || !eh || !ef) {
    KLOG_INFO("SCKVideoStream[%lu]: request only updated IDR settings req=%ld interval=%ld",
              instance_, long(keys_.idrReq.load()), long(idrInterval_.load()));
    if (keys_.idrReq == 1) {
      keys_.resendSPSPPSForIDR = true;
      requestImmediateIDRFrameIfPossible();
    }
    return;
  }
  if (keys_.idrReq == 1) {
    keys_.resendSPSPPSForIDR = true;
    requestImmediateIDRFrameIfPossible();
  }
  rules::Size source = getMyScreenRect();
  if (env_.castSourceType() == kCastSourceWindow) {
    const uint32_t w = env_.castWindowId();
    if (isTargetWindowMinimized(w)) {
      KLOG_INFO("SCKVideoStream[%lu]: target window %u is minimized, preserving resolution %dx%d",
                instance_, w, int(screenWidth_.load()), int(screenHeight_.load()));
      source = {screenWidth_, screenHeight_};
    } else {
      auto [ww, wh] = getWindowBoundsSizeWithID(w);
      if (ww >= 150 && wh >= 150) {
        source = {int64_t(ww), int64_t(wh)};
      } else if (screenWidth_ >= 1 && screenHeight_ >= 1) {
        source = {screenWidth_, screenHeight_};
      }
    }
  }
  const auto size =
      rules::scaleDown(int32_t(source.width), int32_t(source.height), int32_t(*ew), int32_t(*eh));
  const int64_t newFps = std::max<int64_t>(*ef, 1);
  const auto change = rules::encoderChange({screenWidth_, screenHeight_}, fps_, bitrate_, size,
                                           newFps, attribute(a, "encoder_bitrate"));
  if (!change.sizeOrRate && !change.bitrateChanged) return;
  const int64_t old = bitrate_;
  bitrate_ = change.bitrate;
  if (change.sizeOrRate) {
    screenWidth_ = size.width;
    screenHeight_ = size.height;
    fps_ = newFps;
    isResolutionChangedFromReceiver_ = true;
    stopScreenCapture(false, true);
    return;
  }
  if (auto encoder = currentEncoder())
    applyRatePropertiesToEncoder(*encoder, fps_, bitrate_, "SCKVideoStream");
  KLOG_INFO(
      "SCKVideoStream[%lu]: applied live bitrate receiver=%ld effective=%ld old=%ld restart=0",
      instance_, long(change.bitrate), long(rules::rateProperties(bitrate_, fps_).averageBitRate),
      long(old));
}

void SCKVideoStream::onVirtualDisplayResolutionChanged() {
  if (!isCastSourceExtendDisplay_ || isDestroyed_) return;
  auto source = getMyScreenRect();
  auto size = rules::scaleDown(int32_t(source.width), int32_t(source.height), rules::kMaxWidth,
                               rules::kMaxHeight);
  if (size.width == screenWidth_ && size.height == screenHeight_) return;
  screenWidth_ = size.width;
  screenHeight_ = size.height;
  stopScreenCapture(false, true);
}

// ---------------------------------------------------------------------------------------------
// Content chooser

void SCKVideoStream::contentSharingPickerDidUpdate(const capture::ContentFilter& filter,
                                                   const capture::Rect& contentRect) {
  KLOG_INFO("SCKVideoStream: Picker did update filter, style=%ld", long(filter.kind));
  if (filter.kind == capture::ContentFilter::Kind::Window) {
    KLOG_INFO("SCKVideoStream: Single-window filter detected, expanding to all app windows");
    expandFilterToAllAppWindows(contentRect, filter);
    return;
  }
  updateStreamFilter(filter, true);
}

void SCKVideoStream::contentSharingPickerDidCancel() {
  KLOG_INFO("SCKVideoStream: Picker did cancel for stream");
}

void SCKVideoStream::contentSharingPickerStartDidFail(const foundation::Error& error) {
  KLOG_ERROR("SCKVideoStream: Picker start failed with error: %s", error.message.c_str());
}

void SCKVideoStream::updateStreamFilter(const capture::ContentFilter& filter, bool logResult,
                                        const std::string& app) {
  std::shared_ptr<capture::CaptureStream> stream;
  {
    std::lock_guard lock(refsMutex_);
    stream = scStream_;
  }
  if (!stream) return;
  const bool appFilter = !app.empty();
  stream->updateContentFilter(filter, [logResult, appFilter, app](auto error) {
    if (!logResult) return;
    if (appFilter) {
      if (error) {
        KLOG_ERROR("SCKVideoStream: Failed to apply all-app-windows filter: %s",
                   error->message.c_str());
      } else {
        KLOG_INFO("SCKVideoStream: All app windows filter applied for: %s", app.c_str());
      }
    } else if (error) {
      KLOG_ERROR("SCKVideoStream: Failed to update content filter: %s", error->message.c_str());
    } else {
      KLOG_INFO("SCKVideoStream: Content filter updated successfully");
    }
  });
}

void SCKVideoStream::expandFilterToAllAppWindows(capture::Rect contentRect,
                                                 capture::ContentFilter fallback) {
  if (!env_.capture) return;
  std::weak_ptr<SCKVideoStream> weak = shared_from_this();
  env_.capture->getShareableContent([weak, contentRect, fallback](auto content, auto error) {
    foundation::DispatchQueue::main().async([weak, contentRect, fallback, content, error] {
      auto self = weak.lock();
      if (!self) return;
      if (error || !content) {
        KLOG_ERROR("SCKVideoStream: Failed to get shareable content for filter expansion: %s",
                   error ? error->message.c_str() : "no content");
        self->updateStreamFilter(fallback, false);
        return;
      }
      auto app = applicationForPickedRect(content->windows, contentRect);
      if (!app || content->displays.empty()) {
        KLOG_INFO("SCKVideoStream: Could not find target app, using original filter");
        self->updateStreamFilter(fallback, false);
        return;
      }
      KLOG_INFO("SCKVideoStream: Expanding filter to all windows of: %s", app->c_str());
      capture::ContentFilter expanded;
      expanded.kind = capture::ContentFilter::Kind::DisplayIncludingApplications;
      expanded.display = content->displays.front();
      expanded.includedApps = {*app};
      self->updateStreamFilter(expanded, true, *app);
    });
  });
}

// ---------------------------------------------------------------------------------------------
// Window source

bool SCKVideoStream::isTargetWindowMinimized(uint32_t windowId) {
  if (windowId == 0 || !env_.capture) return false;
  auto info = env_.capture->windowInfo(windowId);
  if (!info || info->minimized || !info->onScreen) return true;  // not on screen
  return info->frame.width < 150 && info->frame.height < 150;
}

std::pair<double, double> SCKVideoStream::getWindowBoundsSizeWithID(uint32_t windowId) {
  if (windowId == 0 || !env_.capture) return {0, 0};
  auto info = env_.capture->windowInfo(windowId);
  if (!info) return {0, 0};
  const double scale = env_.capture->backingScaleFactor();
  return {info->frame.width * scale, info->frame.height * scale};
}

void SCKVideoStream::startWindowMinimizeCheckTimer() {
  stopWindowMinimizeCheckTimer();
  // Only a capture of the window itself is watched: after a fall-back to the display the
  // missing window would otherwise read as minimized and interrupt the display's pictures.
  if (env_.castSourceType() != kCastSourceWindow || !capturingWindow_) return;
  isWindowMinimizedSent_ = false;
  KLOG_INFO("[SCKVideoStream] Starting window minimize check timer for windowID: %u",
            env_.castWindowId());
  std::weak_ptr<SCKVideoStream> weak = shared_from_this();
  windowMinCheckTimer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                                     foundation::milliseconds(400), true, [weak] {
                                                       if (auto self = weak.lock())
                                                         self->onCheckWindowMinimizeTimerTick();
                                                     });
}

void SCKVideoStream::stopWindowMinimizeCheckTimer() {
  if (windowMinCheckTimer_) windowMinCheckTimer_->invalidate();
  windowMinCheckTimer_.reset();
  isWindowMinimizedSent_ = false;
}

void SCKVideoStream::onCheckWindowMinimizeTimerTick() {
  {
    std::lock_guard lock(refsMutex_);
    if (isDestroyed_ || !scStream_) return;
  }
  if (env_.castSourceType() != kCastSourceWindow) return;
  const uint32_t w = env_.castWindowId();
  const bool minimized = isTargetWindowMinimized(w);
  if (minimized && !isWindowMinimizedSent_) {
    isWindowMinimizedSent_ = true;
    KLOG_INFO(
        "[SCKVideoStream] Detected target window %u minimized! Triggering "
        "send150x150MinimizedFrame",
        w);
    send150x150MinimizedFrame();
  } else if (!minimized && isWindowMinimizedSent_) {
    KLOG_INFO(
        "[SCKVideoStream] Detected target window %u restored from dock! Restarting stream for "
        "window resolution",
        w);
    isWindowMinimizedSent_ = false;
    stopScreenCapture(false, true);
  } else if (!minimized) {
    isWindowMinimizedSent_ = false;
  }
}

const std::vector<uint8_t>& SCKVideoStream::minimizedIndicatorConfig() {
  static const std::vector<uint8_t> bytes = {0x00, 0x00, 0x00, 0x01, 0x27, 0x42, 0x00, 0x0c,
                                             0xab, 0x41, 0x82, 0xbc, 0x2d, 0x32, 0x00, 0x00,
                                             0x00, 0x01, 0x28, 0xce, 0x3c, 0x80};
  return bytes;
}

const std::vector<uint8_t>& SCKVideoStream::minimizedIndicatorPicture() {
  static const std::vector<uint8_t> bytes = {
      0x00, 0x00, 0x00, 0x01, 0x06, 0x05, 0x2d, 0x47, 0x56, 0x4a, 0xdc, 0x5c, 0x4c, 0x43, 0x3f,
      0x94, 0xef, 0xc5, 0x11, 0x3c, 0xd1, 0x43, 0xa8, 0x01, 0x00, 0x00, 0x03, 0x00, 0x01, 0x03,
      0x00, 0x00, 0x03, 0x00, 0x01, 0x02, 0x00, 0x03, 0x2a, 0x00, 0x0b, 0x00, 0x00, 0x03, 0x00,
      0x00, 0x03, 0x00, 0x00, 0x03, 0x01, 0x9a, 0x0c, 0x03, 0x91, 0x2b, 0x01, 0x80, 0x00, 0x00,
      0x00, 0x01, 0x25, 0xb8, 0x20, 0x1f, 0xff, 0xff, 0x87, 0xa2, 0x80, 0x00, 0x81, 0x1f, 0xbc,
      0x56, 0xfb, 0xef, 0xbe, 0xfb, 0xef, 0xbf, 0xc3, 0xff, 0xf0, 0xf0, 0x32, 0x17, 0xef, 0xa8,
      0x33, 0x15, 0xae, 0xba, 0xeb, 0xae, 0xba, 0xeb, 0xae, 0xa0, 0xca, 0xba, 0x83, 0x3a, 0xeb,
      0xae, 0xba, 0xeb, 0xae, 0xba, 0xea, 0x0c, 0xab, 0xa8, 0x33, 0xae, 0xba, 0xeb, 0xae, 0xba,
      0xeb, 0xae, 0xa0, 0xca, 0xba, 0x83, 0x3a, 0xeb, 0xae, 0xba, 0xeb, 0xae, 0xba, 0xea, 0x0c,
      0xab, 0xa8, 0x33, 0xae, 0xba, 0xeb, 0xae, 0xba, 0xeb, 0xae, 0xa0, 0xca, 0xba, 0x83, 0x3a,
      0xeb, 0xae, 0xba, 0xeb, 0xae, 0xba, 0xea, 0x0c, 0xab, 0xa8, 0x33, 0xae, 0xba, 0xeb, 0xae,
      0xba, 0xeb, 0xae, 0xa0, 0xca, 0xba, 0x83, 0x3a, 0xeb, 0xae, 0xba, 0xeb, 0xae, 0xba, 0xea,
      0x0c, 0xab, 0xa8, 0x33, 0xae, 0xba, 0xeb, 0xae, 0xba, 0xeb, 0xae, 0xa0, 0xca, 0xbc};
  return bytes;
}

void SCKVideoStream::send150x150MinimizedFrame() {
  KLOG_INFO(
      "[SCKVideoStream] Target window minimized! Sending 150x150 indicator frame to receiver.");
  // Sent from the queue every picture leaves from, so the indicator never lands between a
  // configuration and its picture; the caller waits until it is out.
  auto send = [this] {
    const auto pts = msTime(uptimeMs());
    sendPacket(kMediaCodecConfig, VideoPacketizer::withHeadroom(minimizedIndicatorConfig()), pts);
    auto picture = VideoPacketizer::withHeadroom(minimizedIndicatorPicture());
    if (veskoSafetyVer_) {
      scrambleFramePrefix(std::span<uint8_t>(picture).subspan(kMediaHeaderSize), env_.scrambleKey);
      sendPacket(kMediaScrambledPicture, std::move(picture), pts);
    } else {
      sendPacket(kMediaPicture, std::move(picture), pts);
    }
    // The receiver's decoder now holds the indicator's parameter sets: whatever picture comes
    // next must bring its own configuration and be a key frame.
    keys_.firstFrame = true;
  };
  if (encoderOutputQueue_->isCurrent()) {
    send();
  } else {
    encoderOutputQueue_->sync(send);
  }
}

// ---------------------------------------------------------------------------------------------
// Cached picture

media::VideoFramePtr SCKVideoStream::copyCachedPixelBuffer() {
  std::lock_guard lock(cachedBufferLock_);
  return cachedPixelBuffer_;
}

void SCKVideoStream::clearCachedPixelBuffer() {
  std::lock_guard lock(cachedBufferLock_);
  cachedPixelBuffer_.reset();
}

std::optional<media::RgbaImage> SCKVideoStream::getLatestFrameImageWithMaxSize(double m) {
  auto cached = copyCachedPixelBuffer();
  if (!cached) return std::nullopt;
  auto image = rgbaImageOf(*cached);
  if (!image) return std::nullopt;
  return scaledPreviewImage(image, m);
}

}  // namespace cast
