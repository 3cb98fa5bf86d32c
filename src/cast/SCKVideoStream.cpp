#include "cast/SCKVideoStream.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>

#include "cast/KRVirtualDisplayManager.h"
#include "cast/MediaPacket.h"
#include "cast/ScaledPreviewImage.h"
#include "cast/StreamingEncoder.h"
#include "cast/stream/StagePost.h"
#include "cast/stream/StreamRequests.h"
#include "platform/foundation/Log.h"

namespace cast {

using foundation::uptimeMs;
using foundation::wallMs;
namespace {

std::atomic<unsigned long> gNextInstance{1};

bool throttle30(int64_t n) { return n == 1 || n % 30 == 0; }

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
      veskoSafetyVer_(env_.veskoSafetyVer),
      captureQueue_(foundation::DispatchQueue::serial("com.korvia.sck.capture")),
      encoderOutputQueue_(foundation::DispatchQueue::serial("com.korvia.sck.encoder-output")),
      outputs_({.name = "SCKVideoStream", .staleEncoded = "dropping stale encoded output encoder"},
               instance_),
      packetizer_({.name = "SCKVideoStream",
                   .configOnAnyFirstPicture = true,
                   .holdPicturesUntilKeyFrame = true,
                   .logKeyFrames = false,
                   .scrambledLog = "SCK send encrypted buffer"},
                  instance_) {
  auto source = getMyScreenRect();
  KLOG_INFO("SCK init2, encoder begin width : %d , height: %d", int(source.width),
            int(source.height));
  main_.config.fitToSource(source);
  admission_.config = main_.config;  // no other thread knows the stream yet
  KLOG_INFO("SCK2 encoder after width : %zu , height: %zu ,f:%ld", size_t(main_.config.width),
            size_t(main_.config.height), long(main_.config.fps));

  // The packetizer's news goes to admission as messages, posted before the picture that
  // caused it is handed on: a receiver never sees a picture before admission knows.
  packetizerOutput_.send = std::bind_front(&SCKVideoStream::sendPacket, this);
  packetizerOutput_.reportTo([this](KeyFrameBook::Change change) {
    post(*captureQueue_, [change = std::move(change)](SCKVideoStream& self) {
      change(self.admission_.keyFrames);
      self.idrReqMirror_ = self.admission_.keyFrames.request();
    });
  });
}

void SCKVideoStream::observeNotifications() {
  observations_ =
      observeStreamRequests(center(), weak_from_this(), {kChangeEncoderAttributeNotification});
}

void SCKVideoStream::unregisterAllObservers() {
  KLOG_INFO("SCKVideoStream[%lu]: unregistering all notification observers (%p)", instance_,
            static_cast<void*>(this));
  ContentSharingPicker::shared().removeObserver(this);
  ContentSharingPicker::shared().setActive(false);
  observations_.clear();
}

SCKVideoStream::~SCKVideoStream() {
  // No task runs for the stream any more (each holds it while it runs): every stage's state is
  // the destructor's.
  main_.destroyed = true;
  ++main_.restartGeneration;
  stopWindowMinimizeCheckTimer();
  observations_.clear();
  ContentSharingPicker::shared().removeObserver(this);
  auto stream = std::move(main_.stream);
  auto encoder = std::move(main_.encoder.session);
  if (stream) stream->stopCapture(nullptr);
  if (encoder) encoder->invalidate();
  {
    std::lock_guard lock(cachedBufferLock_);
    cachedPixelBuffer_.reset();
  }
  KLOG_INFO("SCKVideoStream[%lu]: dealloc called (%p)", instance_, static_cast<void*>(this));
}

foundation::NotificationCenter& SCKVideoStream::center() const { return env_.center(); }

std::shared_ptr<media::CompressionSession> SCKVideoStream::currentEncoder() const {
  return main_.encoder.session;
}

SCKVideoStream::Counters SCKVideoStream::counters() const {
  return {gate_.networkSkips(), gate_.encoderRefusals(), totalEncoderDrops_,
          totalFramesSentSinceStart_, packetizer_.pictureCopies()};
}

bool SCKVideoStream::isStreaming() const { return main_.stream != nullptr || main_.starting; }

rules::Size SCKVideoStream::getMyScreenRect() {
  return env_.screenSize(krVirtualDisplayManager_, isCastSourceExtendDisplay_);
}

// ---------------------------------------------------------------------------------------------
// Encoder

void SCKVideoStream::initEncoder() {
  const auto& c = main_.config;
  KLOG_INFO("SCKVideoStream[%lu]: creating encoder=%ldx%ld fps=%ld bitrate=%ld oldEncoder=%p",
            instance_, long(c.width), long(c.height), long(c.fps), long(c.bitrate),
            static_cast<void*>(main_.encoder.session.get()));
  foundation::Error error;
  auto encoder = env_.createEncoder(c.width, c.height, this, encoderOutputQueue_, &error);
  main_.encoder = EncoderLink::of(encoder);
  // The encoder-output queue learns of the new encoder before admission can submit to it (it
  // learns later, from configureStream), so no output of it is taken for a stale one; the
  // encoder's first key frame brings its configuration.
  post(*encoderOutputQueue_, [link = main_.encoder](SCKVideoStream& self) {
    self.outputs_.attach(link);
    if (link.session) self.packetizer_.resendConfigurationWithNextKeyFrame();
  });
  if (!encoder) {
    KLOG_ERROR("SCKVideoStream: Encoder init failed: %s", error.message.c_str());
    return;
  }
  if (auto e = configureForStreaming(*encoder, c.fps, c.bitrate, "SCKVideoStream")) {
    KLOG_ERROR("SCKVideoStream: Encoder init failed: %s", e->message.c_str());
  }
  KLOG_INFO("SCKVideoStream[%lu]: encoder created=%p size=%ldx%ld fps=%ld bitrate=%d", instance_,
            static_cast<void*>(encoder.get()), long(c.width), long(c.height), long(c.fps),
            int(c.bitrate < 1 ? rules::kDefaultBitrate : c.bitrate));
}

void SCKVideoStream::sendConfigurationToAdmission() {
  post(*captureQueue_,
       [config = main_.config](SCKVideoStream& self) { self.admission_.config = config; });
}

// ---------------------------------------------------------------------------------------------
// Start

void SCKVideoStream::startScreenCapture() {
  if (main_.destroyed) {
    KLOG_WARN(
        "SCKVideoStream[%lu]: startScreenCapture called on DESTROYED instance (%p)! Aborting.",
        instance_, static_cast<void*>(this));
    return;
  }
  const auto& c = main_.config;
  if (isStreaming()) {
    KLOG_INFO(
        "SCKVideoStream[%lu]: start skipped stream=%p encoder=%p isStarting=%d "
        "config=%ldx%ld@%ld bitrate=%ld",
        instance_, static_cast<void*>(main_.stream.get()),
        static_cast<void*>(main_.encoder.session.get()), int(main_.starting), long(c.width),
        long(c.height), long(c.fps), long(c.bitrate));
    return;
  }
  const uint64_t session = ++main_.session;
  main_.starting = true;
  // The stages start afresh on their own queues, before any picture of the new capture; the
  // receiver needs a configuration before the first picture.
  post(*captureQueue_, [](SCKVideoStream& self) {
    auto& a = self.admission_;
    a.firstFrameReceived = false;
    a.staleStreamFrameCnt = a.nilEncoderFrameCnt = 0;
    a.lastAcceptedActualPTS = media::MediaTime::invalid();
    a.keyFrames.askForConfiguration();
  });
  post(*encoderOutputQueue_, [](SCKVideoStream& self) {
    auto& out = self.sender_;
    self.outputs_.resetStaleCount();
    self.timestamper_.reset();
    out.framesSentSinceStart = 0;
    self.totalFramesSentSinceStart_ = 0;
    out.firstFrameSockTag = -1;
    out.firstFrameWritten = false;
    self.firstFrameWrittenMirror_ = false;
  });
  stats_.reset(uptimeMs());
  main_.sentStartupRecoveryIDR = false;
  KLOG_INFO(
      "SCKVideoStream[%lu]: start requested config=%ldx%ld@%ld bitrate=%ld virtual=%d thread=%s",
      instance_, long(c.width), long(c.height), long(c.fps), long(c.bitrate),
      int(isCastSourceExtendDisplay_),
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
    main_.starting = false;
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
  if (main_.destroyed || session != main_.session) {
    KLOG_WARN(
        "SCKVideoStream[%lu]: getShareableContent returned for stale/destroyed session "
        "(currentSession=%lu destroyed=%d)",
        instance_, (unsigned long)main_.session, int(main_.destroyed));
    main_.starting = false;
    return;
  }
  KLOG_INFO(
      "SCKVideoStream[%lu]: shareable content callback currentSession=%lu displays=%lu error=%s",
      instance_, (unsigned long)session, (unsigned long)(content ? content->displays.size() : 0),
      error ? error->message.c_str() : "(null)");
  if (error || !content) {
    KLOG_ERROR("SCKVideoStream: getShareableContent error: %s",
               error ? error->message.c_str() : "no content");
    main_.starting = false;
    return;
  }
  const bool keepSize = std::exchange(main_.resolutionChangedFromReceiver, false);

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
    main_.starting = false;
    if (auto* d = delegate_.load()) d->streamDidStop();
    return;
  }

  main_.capturingWindow = false;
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
          main_.config.width = size.width;
          main_.config.height = size.height;
        }
        KLOG_INFO("SCKVideoStream: Found target window ID=%u (App: %s, Title: %s), size=%ldx%ld",
                  windowId, window->appId.c_str(), window->title.c_str(), long(main_.config.width),
                  long(main_.config.height));
      }
      filter.kind = capture::ContentFilter::Kind::Window;
      filter.window = *window;
      main_.capturingWindow = true;
    } else {
      KLOG_WARN(
          "[SCKVideoStream startScreenCapture] Window ID %u not found in shareableContent.windows! "
          "Falling back to full screen display.",
          windowId);
    }
  }
  KLOG_INFO("SCKVideoStream: Using display ID=%u, size=%ldx%ld", display->id,
            long(main_.config.width), long(main_.config.height));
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
  if (main_.destroyed || session != main_.session) {
    KLOG_WARN(
        "SCKVideoStream[%lu]: aborting stream config because instance destroyed or session "
        "changed (currentSession=%lu destroyed=%d)",
        instance_, (unsigned long)main_.session, int(main_.destroyed));
    main_.starting = false;
    return;
  }
  KLOG_INFO(
      "SCKVideoStream[%lu]: configuring stream currentSession=%lu currentStream=%p "
      "config=%ldx%ld@%ld",
      instance_, (unsigned long)session, static_cast<void*>(nullptr), long(main_.config.width),
      long(main_.config.height), long(main_.config.fps));
  initEncoder();
  capture::StreamConfiguration config;
  config.width = int(main_.config.width);
  config.height = int(main_.config.height);
  config.minimumFrameInterval = 9.0 / (10.0 * double(rules::effectiveFps(main_.config.fps)));
  config.queueDepth = 3;
  config.showsCursor = true;
  auto created = env_.capture->createStream(filter, config, this, captureQueue_);
  main_.stream = created;
  // Admission takes the capture, the encoder and the configuration before the capture's first
  // picture (the capture starts below); the new encoder's first picture needs a configuration.
  post(*captureQueue_, [stream = static_cast<const void*>(created.get()), link = main_.encoder,
                        c = main_.config, paused = main_.paused](SCKVideoStream& self) {
    auto& a = self.admission_;
    a.stream = stream;
    a.encoder = link;
    a.config = c;
    a.paused = paused;
    a.keyFrames.forgetLastKeyFrame();
    if (link.session) a.keyFrames.askForConfiguration();
  });
  KLOG_INFO("SCKVideoStream[%lu]: stream created=%p encoder=%p", instance_,
            static_cast<void*>(created.get()), static_cast<void*>(main_.encoder.session.get()));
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
  if (main_.destroyed || session != main_.session) {
    KLOG_WARN(
        "SCKVideoStream[%lu]: startCapture finished but instance destroyed or session changed, "
        "stopping createdStream=%p",
        instance_, static_cast<void*>(created.get()));
    created->stopCapture(nullptr);
    if (main_.stream == created) main_.stream.reset();
    main_.starting = false;
    return;
  }
  if (error) {
    KLOG_ERROR("SCKVideoStream[%lu]: startCapture failed stream=%p currentStream=%p error=%s",
               instance_, static_cast<void*>(created.get()), static_cast<void*>(created.get()),
               error->message.c_str());
    if (main_.stream == created) main_.stream.reset();
    main_.starting = false;
    return;
  }
  KLOG_INFO(
      "SCKVideoStream[%lu]: capture started stream=%p currentStream=%p encoder=%p "
      "config=%ldx%ld@%ld",
      instance_, static_cast<void*>(created.get()), static_cast<void*>(created.get()),
      static_cast<void*>(main_.encoder.session.get()), long(main_.config.width),
      long(main_.config.height), long(main_.config.fps));
  main_.retriedAfterPickerChange = false;
  post(*captureQueue_, [](SCKVideoStream& self) { self.gate_.resetSkipRun(); });
  if (!main_.destroyed) {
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
  main_.starting = false;
  startWindowMinimizeCheckTimer();
}

void SCKVideoStream::startupRecovery(uint64_t session) {
  if (main_.destroyed || session != main_.session || main_.sentStartupRecoveryIDR) return;
  main_.sentStartupRecoveryIDR = true;
  // What went out and was written is the sender's to know: it decides there and asks
  // admission for the key frame when the start needs one.
  post(*encoderOutputQueue_, [](SCKVideoStream& self) {
    const long sent = long(self.sender_.framesSentSinceStart);
    const int written = int(self.sender_.firstFrameWritten);
    if (sent > 1 && written) {
      KLOG_INFO(
          "SCKVideoStream[%lu]: video stream active at 2s (sent=%ld, written=%d), skip 2s "
          "recovery IDR",
          self.instance_, sent, written);
      return;
    }
    KLOG_INFO(
        "SCKVideoStream[%lu]: static screen or unconfirmed first frame at 2s (sent=%ld, "
        "written=%d), sending 2s recovery IDR",
        self.instance_, sent, written);
    self.post(*self.captureQueue_, [](SCKVideoStream& s) { s.onKeyFrameRequest(1, false); });
  });
}

// ---------------------------------------------------------------------------------------------
// Stop

void SCKVideoStream::stopScreenCapture(bool destroy, bool restart) {
  if (main_.destroyed) {
    KLOG_INFO(
        "SCKVideoStream[%lu]: stopScreenCapture called on already destroyed instance (%p), "
        "ignoring",
        instance_, static_cast<void*>(this));
    return;
  }
  // Any restart scheduled earlier belongs to a session this stop ends.
  ++main_.restartGeneration;
  if (destroy) {
    main_.destroyed = true;
    unregisterAllObservers();
    restart = false;
  }
  std::shared_ptr<capture::CaptureStream> stream = main_.stream;
  KLOG_INFO(
      "SCKVideoStream[%lu]: stop requested destroy=%d restart=%d stream=%p encoder=%p "
      "isStarting=%d config=%ldx%ld@%ld",
      instance_, int(destroy), int(restart), static_cast<void*>(stream.get()),
      static_cast<void*>(main_.encoder.session.get()), int(main_.starting),
      long(main_.config.width), long(main_.config.height), long(main_.config.fps));
  if (stream) {
    main_.starting = false;
    stopWindowMinimizeCheckTimer();
    // A start still in flight finds its session gone.
    if (destroy || restart) ++main_.session;
    detachAndFinish();
    // The restart belongs to this stop: a later stop (or the end of the stream) moves the
    // generation on and cancels it, however late the capture reports the stop.
    std::weak_ptr<SCKVideoStream> weak = shared_from_this();
    const uint64_t generation = main_.restartGeneration;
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
    ++main_.session;
    main_.starting = false;
    if (main_.encoder.session) detachAndFinish();
    return;
  }
  if (restart && !main_.starting) {
    KLOG_INFO("SCKVideoStream[%lu]: no active stream; starting restart immediately", instance_);
    startScreenCapture();
  } else {
    KLOG_INFO("SCKVideoStream[%lu]: no active stream; restart=%d isStarting=%d", instance_,
              int(restart), int(main_.starting));
  }
}

void SCKVideoStream::detachAndFinish() {
  auto stream = std::move(main_.stream);
  auto encoder = std::move(main_.encoder.session);
  main_.encoder = {};
  // Admission lets the capture and the encoder go and forgets the cached picture; the sender
  // takes every later output of the encoder for a stale one and starts its timestamps afresh.
  post(*captureQueue_, [destroyed = main_.destroyed](SCKVideoStream& self) {
    auto& a = self.admission_;
    a.stream = nullptr;
    a.encoder = {};
    a.destroyed = destroyed;
    std::lock_guard lock(self.cachedBufferLock_);
    self.cachedPixelBuffer_.reset();
  });
  post(*encoderOutputQueue_, [](SCKVideoStream& self) {
    self.outputs_.detach();
    self.timestamper_.reset();
  });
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
    if (!self || self->main_.destroyed || self->main_.restartGeneration != generation) return;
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
  // Reported on whatever thread the capture ends on: the main queue, which owns the restart,
  // handles it.
  const bool sourceLost = error.code == capture::kCaptureSourceLost;
  const void* stopped = &stream;
  post(foundation::DispatchQueue::main(), [sourceLost, stopped, error](SCKVideoStream& self) {
    self.onCaptureStopped(sourceLost, stopped, error);
  });
}

void SCKVideoStream::onCaptureStopped(bool sourceLost, const void* stream,
                                      const foundation::Error& error) {
  KLOG_ERROR(
      "SCKVideoStream[%lu]: [STREAM_STOPPED_BY_SYSTEM] delegate stop stream=%p currentStream=%p "
      "encoder=%p error=%s (%d)",
      instance_, stream, stream, static_cast<void*>(main_.encoder.session.get()),
      error.message.c_str(), error.code);
  if (sourceLost && !main_.retriedAfterPickerChange) {
    KLOG_WARN(
        "SCKVideoStream[%lu]: Capture source lost (-3815), screen might be resetting/blanking. "
        "Scheduling recovery in 0.5s...",
        instance_);
    main_.retriedAfterPickerChange = true;
    if (main_.destroyed) return;
    const uint64_t generation = ++main_.restartGeneration;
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
  auto& a = admission_;
  if (a.destroyed || a.stream != &stream) {
    const int64_t n = ++a.staleStreamFrameCnt;
    if (throttle30(n)) {
      KLOG_INFO(
          "SCKVideoStream[%lu]: dropping frame from stale/destroyed stream=%p currentStream=%p "
          "encoder=%p destroyed=%d count=%ld",
          instance_, static_cast<void*>(&stream), a.stream,
          static_cast<void*>(a.encoder.session.get()), int(a.destroyed), long(n));
    }
    return;
  }
  if (!a.encoder.session) {
    const int64_t n = ++a.nilEncoderFrameCnt;
    if (throttle30(n)) {
      KLOG_INFO(
          "SCKVideoStream[%lu]: dropping frame because encoder is nil stream=%p currentStream=%p "
          "count=%ld",
          instance_, static_cast<void*>(&stream), a.stream, long(n));
    }
    return;
  }
  const auto& picture = sample.picture;
  if (!std::exchange(a.firstFrameReceived, true)) {
    KLOG_INFO(
        "SCKVideoStream[%lu]: first frame stream=%p currentStream=%p encoder=%p pixelBuffer=%s "
        "size=%zux%zu encoderSize=%ldx%ld pts=%.6f",
        instance_, static_cast<void*>(&stream), a.stream,
        static_cast<void*>(a.encoder.session.get()), picture ? "YES" : "NO",
        size_t(picture ? picture->width() : 0), size_t(picture ? picture->height() : 0),
        long(a.config.width), long(a.config.height), sample.pts.seconds());
  }
  stats_.frameReceived();
  reportPipelineStatsIfNeeded();

  const auto bp = backPressure();
  if (picture) cachePicture(picture);
  const auto decision = gate_.decide({bp, a.config.bitrate, a.config.fps, a.paused,
                                      a.keyFrames.request(), a.encoder.pendingCount()},
                                     stats_);
  if (decision.verdict != rules::Admission::Admit) return;
  media::MediaTime pts = sample.pts.isValid() ? sample.pts : msTime(uptimeMs());
  const uint64_t now = uptimeMs();
  const bool forced = a.keyFrames.keyFrameDue(a.config.idrInterval, now);
  if (forced) KLOG_DEBUG("SCK idr need*************");
  const int64_t f = rules::effectiveFps(a.config.fps);
  const media::MediaTime duration = media::MediaTime::make(1000000 / f, 1000000);
  if (picture) {
    if (!forced && rules::tooSoon(a.lastAcceptedActualPTS, pts, a.config.fps)) return;
    a.lastAcceptedActualPTS = pts;
    if (forced) a.keyFrames.keyFrameForcedAt(now);
    submit(picture, pts, duration, forced);
    return;
  }
  if (forced) {
    if (auto cached = copyCachedPixelBuffer()) {
      a.lastAcceptedActualPTS = pts;
      a.keyFrames.keyFrameForcedAt(now);
      submit(cached, pts, duration, true);
    }
  }
}

bool SCKVideoStream::submit(const media::VideoFramePtr& picture, media::MediaTime pts,
                            media::MediaTime duration, bool forceKeyFrame) {
  const auto& a = admission_;
  // The note goes ahead of the picture: the encoder reports the picture on the encoder-output
  // queue after this message has run there.
  auto sendNote = [this](const void* encoder, media::MediaTime at, const FrameNote& note) {
    post(*encoderOutputQueue_, [encoder, at, note](SCKVideoStream& self) {
      self.outputs_.noteSubmitted(encoder, at, note);
    });
  };
  if (submitPicture(a.encoder, picture, pts, duration, forceKeyFrame, a.keyFrames.note(), sendNote,
                    stats_))
    return true;
  gate_.encoderRefused();
  return false;
}

void SCKVideoStream::requestImmediateIDRFrameIfPossible() {
  const auto& a = admission_;
  auto cached = copyCachedPixelBuffer();
  if (a.keyFrames.request() != 1 || a.paused || !a.encoder.session || !cached) return;
  const uint64_t now = uptimeMs();
  admission_.keyFrames.keyFrameForcedAt(now);
  KLOG_INFO("SCKVideoStream[%lu]: encoding immediate IDR for receiver request encoder=%p",
            instance_, static_cast<void*>(a.encoder.session.get()));
  submit(cached, msTime(now), media::MediaTime::invalid(), true);
}

void SCKVideoStream::setKeyFrameRequest(int64_t idrReq) {
  admission_.keyFrames.takeRequest(idrReq);
  idrReqMirror_ = idrReq;
}

void SCKVideoStream::onKeyFrameRequest(std::optional<int64_t> idrReq, bool resendConfiguration) {
  if (idrReq) setKeyFrameRequest(*idrReq);
  if (admission_.keyFrames.request() != 1) return;
  if (resendConfiguration) {
    // Posted before the immediate key frame is submitted, so it is there when that comes out.
    post(*encoderOutputQueue_,
         [](SCKVideoStream& self) { self.packetizer_.resendConfigurationWithNextKeyFrame(); });
  }
  requestImmediateIDRFrameIfPossible();
}

void SCKVideoStream::cachePicture(media::VideoFramePtr picture) {
  std::lock_guard lock(cachedBufferLock_);
  cachedPixelBuffer_ = std::move(picture);
}

void SCKVideoStream::reportPipelineStatsIfNeeded() {
  stats_.reportIfNeeded(uptimeMs(), admission_.config.fps, admission_.encoder.pendingCount(),
                        backPressure().queuedWrites);
}

// ---------------------------------------------------------------------------------------------
// Frames out

void SCKVideoStream::compressionSessionDidEncode(media::CompressionSession& session,
                                                 const media::EncodedSample& sample) {
  const auto note = outputs_.encoded(session, sample.pts, packetizer_.configurationIsDue(), stats_);
  if (!note) return;
  const auto outcome = packetizer_.packetize(sample, *note, &session, veskoSafetyVer_,
                                             env_.scrambleKey, packetizerOutput_);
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
                                               const std::optional<foundation::Error>&) {
  if (outputs_.dropped(session, pts, stats_)) ++totalEncoderDrops_;
}

void SCKVideoStream::post(foundation::DispatchQueue& queue,
                          std::function<void(SCKVideoStream&)> task) {
  postToStage(weak_from_this(), queue, std::move(task));
}

void SCKVideoStream::sendPacket(uint16_t type, std::vector<uint8_t>&& bytes, media::MediaTime pts) {
  auto& out = sender_;
  const uint64_t timestamp = timestamper_.stamp(pts, uptimeMs());
  writeMediaHeader(bytes, type, timestamp);
  auto packet = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  const int64_t tag = ++out.sockTag;
  sockTagMirror_ = tag;
  const bool picture = type == kMediaPicture || type == kMediaScrambledPicture;
  // The first picture's tag is known, and the picture counted, before it is handed on: its
  // write may complete on the socket's queue before the send returns, and whoever reads the
  // count must not find a picture that already reached the receiver missing from it.
  if (picture) {
    if (out.firstFrameSockTag == -1) out.firstFrameSockTag = tag;
    totalFramesSentSinceStart_ = ++out.framesSentSinceStart;
  }
  const int64_t before = backPressure().queuedWrites;
  if (auto* d = delegate_.load()) d->sendPacket(packet, tag);
  const int64_t after = backPressure().queuedWrites;
  stats_.packetSent(packet->size(), picture, before, after);
}

void SCKVideoStream::onSocketDidWriteTag(int64_t tag) {
  // The first picture's tag belongs to the sender: a write reported from elsewhere goes there.
  if (encoderOutputQueue_->isCurrent()) {
    confirmWrite(tag);
  } else {
    post(*encoderOutputQueue_, [tag](SCKVideoStream& self) { self.confirmWrite(tag); });
  }
}

void SCKVideoStream::confirmWrite(int64_t tag) {
  auto& out = sender_;
  if (out.firstFrameSockTag != -1 && out.firstFrameSockTag == tag && !out.firstFrameWritten) {
    out.firstFrameWritten = true;
    firstFrameWrittenMirror_ = true;
    KLOG_INFO("SCKVideoStream[%lu]: first frame socket write confirmed (tag=%ld)", instance_,
              long(tag));
  }
}

// ---------------------------------------------------------------------------------------------
// Requests

void SCKVideoStream::requestKeyFrame() {
  // Admission owns the request: the next picture it admits is a key frame behind the
  // configuration.
  post(*captureQueue_, [](SCKVideoStream& self) {
    self.admission_.keyFrames.askForConfiguration();
    self.setKeyFrameRequest(1);
  });
}

void SCKVideoStream::setPauseResumeMark(bool paused) {
  KLOG_INFO("SCKVideoStream[%lu]: pause changed old=%d new=%d stream=%p encoder=%p", instance_,
            int(main_.paused), int(paused), static_cast<void*>(nullptr),
            static_cast<void*>(main_.encoder.session.get()));
  main_.paused = paused;
  post(*captureQueue_, [paused](SCKVideoStream& self) { self.admission_.paused = paused; });
}

void SCKVideoStream::changeEncoderAttributeRelated(const EncoderAttributes& a) {
  if (main_.destroyed) {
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
  auto& c = main_.config;
  const auto request = EncoderRequest::read(a);
  request.applyInterval(c);
  const bool sizeRequested = request.sizeRequested();
  // Admission takes the interval and the request; a pending request of 1 brings the
  // configuration again with an immediate key frame.
  sendConfigurationToAdmission();
  post(*captureQueue_, [idrReq = request.idrReq, sizeRequested](SCKVideoStream& self) {
    if (!sizeRequested) {
      KLOG_INFO("SCKVideoStream[%lu]: request only updated IDR settings req=%ld interval=%ld",
                self.instance_, long(idrReq ? *idrReq : self.admission_.keyFrames.request()),
                long(self.admission_.config.idrInterval));
    }
    self.onKeyFrameRequest(idrReq, true);
  });
  if (!sizeRequested) return;
  // A shared window is sized by its own bounds: the minimized one keeps the current size, and
  // one too small to read falls back to the current size too.
  rules::Size source = getMyScreenRect();
  if (env_.castSourceType() == kCastSourceWindow) {
    const uint32_t w = env_.castWindowId();
    if (isTargetWindowMinimized(w)) {
      KLOG_INFO("SCKVideoStream[%lu]: target window %u is minimized, preserving resolution %dx%d",
                instance_, w, int(c.width), int(c.height));
      source = {c.width, c.height};
    } else {
      auto [ww, wh] = getWindowBoundsSizeWithID(w);
      if (ww >= 150 && wh >= 150) {
        source = {int64_t(ww), int64_t(wh)};
      } else if (c.width >= 1 && c.height >= 1) {
        source = {c.width, c.height};
      }
    }
  }
  const auto change = planConfigChange(c, request, source, RateFallback::AtLeastOne);
  if (change.action == ConfigChange::Action::Unchanged) return;
  c = change.config;
  if (change.action == ConfigChange::Action::Restart) {
    main_.resolutionChangedFromReceiver = true;
    // The new start hands admission the new configuration.
    stopScreenCapture(false, true);
    return;
  }
  sendConfigurationToAdmission();
  if (auto encoder = main_.encoder.session)
    applyRatePropertiesToEncoder(*encoder, c.fps, c.bitrate, "SCKVideoStream");
  KLOG_INFO(
      "SCKVideoStream[%lu]: applied live bitrate receiver=%ld effective=%ld old=%ld restart=0",
      instance_, long(change.askedBitrate),
      long(rules::rateProperties(c.bitrate, c.fps).averageBitRate), long(change.oldBitrate));
}

void SCKVideoStream::onVirtualDisplayResolutionChanged() {
  if (!isCastSourceExtendDisplay_ || main_.destroyed) return;
  if (main_.config.fitToSource(getMyScreenRect())) stopScreenCapture(false, true);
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
  std::shared_ptr<capture::CaptureStream> stream = main_.stream;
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
  if (env_.castSourceType() != kCastSourceWindow || !main_.capturingWindow) return;
  main_.windowMinimizedSent = false;
  KLOG_INFO("[SCKVideoStream] Starting window minimize check timer for windowID: %u",
            env_.castWindowId());
  std::weak_ptr<SCKVideoStream> weak = shared_from_this();
  main_.windowMinCheckTimer = foundation::Timer::schedule(
      foundation::DispatchQueue::main(), foundation::milliseconds(400), true, [weak] {
        if (auto self = weak.lock()) self->onCheckWindowMinimizeTimerTick();
      });
}

void SCKVideoStream::stopWindowMinimizeCheckTimer() {
  if (main_.windowMinCheckTimer) main_.windowMinCheckTimer->invalidate();
  main_.windowMinCheckTimer.reset();
  main_.windowMinimizedSent = false;
}

void SCKVideoStream::onCheckWindowMinimizeTimerTick() {
  if (main_.destroyed || !main_.stream) return;
  if (env_.castSourceType() != kCastSourceWindow) return;
  const uint32_t w = env_.castWindowId();
  const bool minimized = isTargetWindowMinimized(w);
  if (minimized && !main_.windowMinimizedSent) {
    main_.windowMinimizedSent = true;
    KLOG_INFO(
        "[SCKVideoStream] Detected target window %u minimized! Triggering "
        "send150x150MinimizedFrame",
        w);
    send150x150MinimizedFrame();
  } else if (!minimized && main_.windowMinimizedSent) {
    KLOG_INFO(
        "[SCKVideoStream] Detected target window %u restored from dock! Restarting stream for "
        "window resolution",
        w);
    main_.windowMinimizedSent = false;
    stopScreenCapture(false, true);
  } else if (!minimized) {
    main_.windowMinimizedSent = false;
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
    // next must bring its own configuration (the packetizer's to know) and be a key frame
    // (admission's).
    packetizer_.configurationDue();
    post(*captureQueue_,
         [](SCKVideoStream& self) { self.admission_.keyFrames.askForConfiguration(); });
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

std::optional<media::RgbaImage> SCKVideoStream::getLatestFrameImageWithMaxSize(double m) {
  auto cached = copyCachedPixelBuffer();
  if (!cached) return std::nullopt;
  auto image = rgbaImageOf(*cached);
  if (!image) return std::nullopt;
  return scaledPreviewImage(image, m);
}

}  // namespace cast
