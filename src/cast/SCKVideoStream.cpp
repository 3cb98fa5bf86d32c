#include "cast/SCKVideoStream.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>

#include "cast/KRVirtualDisplayManager.h"
#include "cast/MediaPacket.h"
#include "cast/ScaledPreviewImage.h"
#include "cast/StreamingEncoder.h"
#include "cast/stream/StreamRequests.h"
#include "platform/foundation/Log.h"

namespace cast {

using foundation::uptimeMs;
using foundation::wallMs;
namespace {

std::atomic<unsigned long> gNextInstance{1};

media::MediaTime msTime(uint64_t ms) { return media::MediaTime::make(int64_t(ms), 1000); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Creation and notifications

std::shared_ptr<SCKVideoStream> SCKVideoStream::create(VideoStreamEnvironment env,
                                                       KRVirtualDisplayManager* vdm,
                                                       bool isVirtual) {
  auto stream = std::make_shared<SCKVideoStream>(std::move(env), vdm, isVirtual);
  stream->observeNotifications();
  std::weak_ptr<SCKVideoStream> weak = stream;
  stream->runtime_->onCaptureStopped([weak](bool sourceLost, const void* stopped, auto& error) {
    if (auto self = weak.lock()) self->onCaptureStopped(sourceLost, stopped, error);
  });
  stream->runtime_->onFirstPicture([weak] {
    if (auto self = weak.lock(); self && !self->main_.destroyed)
      self->report(CaptureProgress::FirstPicture);
  });
  stream->runtime_->onPreparedDelivery([weak](const void* ready) {
    if (auto self = weak.lock()) self->onIncomingDelivery(ready);
  });
  return stream;
}

SCKVideoStream::SCKVideoStream(VideoStreamEnvironment env, KRVirtualDisplayManager* vdm,
                               bool isVirtual)
    : instance_(gNextInstance.fetch_add(1)),
      env_(std::move(env)),
      krVirtualDisplayManager_(vdm),
      veskoSafetyVer_(env_.veskoSafetyVer),
      runtime_(VideoStreamRuntime::create(StreamPolicy::shareableContent(), instance_, env_)) {
  main_.extendDisplay = isVirtual;
  // The extended display's size is known without asking the X server (its manager read it
  // when it was added); the main display's comes with the display list at the start.
  if (isVirtual) {
    auto source = getMyScreenRect();
    KLOG_INFO("SCK init2, encoder begin width : %d , height: %d", int(source.width),
              int(source.height));
    main_.config.fitToSource(source);
    main_.sizedToDisplay = true;
  }
  runtime_->setConfiguration(main_.config);
  KLOG_INFO("SCK2 encoder after width : %zu , height: %zu ,f:%ld", size_t(main_.config.width),
            size_t(main_.config.height), long(main_.config.fps));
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
  stopSourceWatch();
  observations_.clear();
  ContentSharingPicker::shared().removeObserver(this);
  auto stream = std::move(main_.stream);
  auto encoder = std::move(main_.encoder.session);
  if (stream) stream->stopCapture(nullptr);
  if (main_.incoming && main_.incoming->stream) main_.incoming->stream->stopCapture(nullptr);
  if (encoder) encoder->invalidate();
  runtime_->endSession(main_.session, true);
  KLOG_INFO("SCKVideoStream[%lu]: dealloc called (%p)", instance_, static_cast<void*>(this));
}

foundation::NotificationCenter& SCKVideoStream::center() const { return env_.center(); }

std::shared_ptr<media::CompressionSession> SCKVideoStream::currentEncoder() const {
  return main_.encoder.session;
}

SCKVideoStream::Counters SCKVideoStream::counters() const {
  const auto& r = *runtime_;
  return {r.networkSkips(), r.encoderRefusals(), r.encoderDrops(), r.framesSent(),
          r.pictureCopies()};
}

bool SCKVideoStream::isStreaming() const { return main_.stream != nullptr || main_.starting; }

rules::Size SCKVideoStream::getMyScreenRect() {
  // The extended display's size is its manager's; the main display's is what was last read off
  // the main queue (never asked of the X server here).
  if (main_.extendDisplay) return env_.screenSize(krVirtualDisplayManager_, true);
  return main_.mainDisplaySize;
}

// ---------------------------------------------------------------------------------------------
// Encoder

void SCKVideoStream::initEncoder() {
  const auto& c = main_.config;
  KLOG_INFO("SCKVideoStream[%lu]: creating encoder=%ldx%ld fps=%ld bitrate=%ld oldEncoder=%p",
            instance_, long(c.width), long(c.height), long(c.fps), long(c.bitrate),
            static_cast<void*>(main_.encoder.session.get()));
  foundation::Error error;
  auto encoder = runtime_->makeEncoder(c, &error);
  main_.encoder = EncoderLink::of(encoder);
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
  runtime_->startSession(session, main_.config, main_.paused);
  main_.sentStartupRecoveryIDR = false;
  KLOG_INFO(
      "SCKVideoStream[%lu]: start requested config=%ldx%ld@%ld bitrate=%ld virtual=%d thread=%s",
      instance_, long(c.width), long(c.height), long(c.fps), long(c.bitrate),
      int(main_.extendDisplay),
      foundation::DispatchQueue::main().isMainThread() ? "main" : "background");

  // The main display is found in the display list (off the main queue); the extended display
  // by the id its manager holds (0: there is none).
  uint32_t displayId = 0;
  if (main_.extendDisplay) {
    displayId =
        krVirtualDisplayManager_ ? krVirtualDisplayManager_->getVirtualExtendDisplayId() : 0;
    KLOG_INFO("SCK start screen capture get id = %d", int(displayId));
    env_.publishVirtualDisplayId(displayId);
  }
  if (!env_.capture) {
    KLOG_ERROR("SCKVideoStream: getShareableContent error: %s", "no display server");
    main_.starting = false;
    report(CaptureProgress::NoDisplay, "no display server");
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
    report(CaptureProgress::Failed, error ? error->message : "no content");
    return;
  }
  // A receiver's request before any display list was read had no size to scale from: the start
  // then takes its source's own.
  const bool keepSize = std::exchange(main_.resolutionChangedFromReceiver, false) &&
                        main_.config.width > 0 && main_.config.height > 0;
  if (!content->displays.empty()) main_.mainDisplaySize = displaySize(content->displays.front());
  const CaptureSource source{env_.castSourceType(), env_.castWindowId()};
  KLOG_INFO(
      "[SCKVideoStream startScreenCapture] resolving window. castSourceType: %ld, selectedWinID: "
      "%u",
      long(source.type), source.windowId);
  CaptureProgress failure = CaptureProgress::Failed;
  std::string why;
  // The extended display chosen is captured or nothing, at a fresh start as at a restart (a
  // lost source, a receiver's new size): never the main display in its place.
  auto plan = planCapture(*content, source, displayId, main_.extendDisplay, keepSize, main_.config,
                          failure, why);
  // A display share's first start takes its display's size (as does a window of no size).
  if (plan && !keepSize && !main_.sizedToDisplay && (!plan->window || main_.config.width <= 0))
    main_.config.fitToSource(displaySize(plan->filter.display));
  main_.sizedToDisplay = true;
  if (!plan) {
    main_.starting = false;
    auto keep = shared_from_this();  // the owner may drop this stream when told
    report(failure, why);
    if (main_.destroyed) return;
    if (auto* d = runtime_->delegate()) d->streamDidStop();
    return;
  }
  main_.capturingWindow = plan->window;
  main_.window.reset();
  if (plan->window) main_.window = plan->filter.window;
  KLOG_INFO("SCKVideoStream: Using display ID=%u, size=%ldx%ld", plan->filter.display.id,
            long(main_.config.width), long(main_.config.height));
  if (plan->window) {
    KLOG_INFO(
        "[SCKVideoStream startScreenCapture] Initializing filter: initWithDesktopIndependentWindow "
        "for window: %u",
        source.windowId);
  } else {
    KLOG_INFO(
        "[SCKVideoStream startScreenCapture] Initializing filter: initWithDisplay "
        "excludingWindows: @[]");
  }
  configureStream(session, plan->filter);
}

rules::Size SCKVideoStream::displaySize(const capture::DisplayInfo& display) const {
  const double scale = env_.capture ? env_.capture->backingScaleFactor() : 1.0;
  return {int64_t(int32_t(display.frame.width * scale)),
          int64_t(int32_t(display.frame.height * scale))};
}

std::optional<SCKVideoStream::Plan> SCKVideoStream::planCapture(
    const capture::ShareableContent& content, const CaptureSource& source, uint32_t displayId,
    bool extended, bool keepSize, VideoConfig& config, CaptureProgress& failure, std::string& why) {
  const capture::DisplayInfo* display = nullptr;
  if (extended) {
    for (const auto& d : content.displays) {
      if (displayId != 0 && d.id == displayId) display = &d;
    }
    if (!display) {
      KLOG_WARN(
          "SCKVideoStream[%lu]: the extended display (%u) is not listed: nothing is captured in "
          "its place",
          instance_, displayId);
      failure = CaptureProgress::NoDisplay;
      why = "the extended display to share is gone";
      return std::nullopt;
    }
  } else if (!content.displays.empty()) {
    display = &content.displays.front();  // the main display
  }
  if (!display) {
    KLOG_ERROR(
        "SCKVideoStream[%lu]: No displays available (shareableContent.displays=0). "
        "Disconnecting cast.",
        instance_);
    failure = CaptureProgress::Failed;
    why = "no display to share";
    return std::nullopt;
  }
  Plan plan;
  plan.filter.kind = capture::ContentFilter::Kind::Display;
  plan.filter.display = *display;
  if (source.type != kCastSourceWindow) return plan;
  const capture::WindowInfo* window = nullptr;
  for (const auto& w : content.windows) {
    if (source.windowId != 0 && w.id == source.windowId) window = &w;
  }
  if (!window) {
    // The user chose one window: the display in its place would show everything else on the
    // screen. The window is gone (closed after it was picked, or during its share), so nothing
    // is captured.
    KLOG_WARN(
        "[SCKVideoStream startScreenCapture] Window ID %u not found in shareableContent.windows: "
        "the window chosen to share is gone; nothing is captured in its place.",
        source.windowId);
    failure = CaptureProgress::WindowGone;
    why = "the window chosen to share is no longer open";
    return std::nullopt;
  }
  if (!window->frame.empty()) {
    if (!keepSize) {
      const double scale = env_.capture->backingScaleFactor();
      auto size = rules::scaleDown(int32_t(window->frame.width * scale),
                                   int32_t(window->frame.height * scale), rules::kMaxWidth,
                                   rules::kMaxHeight);
      config.width = size.width;
      config.height = size.height;
    }
    KLOG_INFO("SCKVideoStream: Found target window ID=%u (App: %s, Title: %s), size=%ldx%ld",
              source.windowId, window->appId.c_str(), window->title.c_str(), long(config.width),
              long(config.height));
  }
  plan.filter.kind = capture::ContentFilter::Kind::Window;
  plan.filter.window = *window;
  plan.window = true;
  return plan;
}

capture::StreamConfiguration SCKVideoStream::streamConfiguration(const VideoConfig& c) const {
  capture::StreamConfiguration config;
  config.width = int(c.width);
  config.height = int(c.height);
  config.minimumFrameInterval =
      runtime_->policy().minimumFrameIntervalFactor / double(rules::effectiveFps(c.fps));
  config.queueDepth = 3;
  config.showsCursor = true;
  return config;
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
  auto created = env_.capture->createStream(filter, streamConfiguration(main_.config),
                                            runtime_.get(), runtime_->captureQueue());
  main_.stream = created;
  // The stages take the encoder, the configuration and the capture before the capture's first
  // picture (the capture starts below); the new encoder's first picture needs a configuration.
  runtime_->setConfiguration(main_.config);
  runtime_->setPaused(main_.paused);
  runtime_->attachEncoder(main_.encoder);
  runtime_->captureFrom(created.get());
  KLOG_INFO("SCKVideoStream[%lu]: stream created=%p encoder=%p", instance_,
            static_cast<void*>(created.get()), static_cast<void*>(main_.encoder.session.get()));
  // Where the desktop asks the user first, the start lasts as long as its dialog is open.
  if (env_.capture->startAsksUser()) report(CaptureProgress::AskingUser);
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
    report(captureStartFailure(error->code, main_.capturingWindow), error->message);
    return;
  }
  KLOG_INFO(
      "SCKVideoStream[%lu]: capture started stream=%p currentStream=%p encoder=%p "
      "config=%ldx%ld@%ld",
      instance_, static_cast<void*>(created.get()), static_cast<void*>(created.get()),
      static_cast<void*>(main_.encoder.session.get()), long(main_.config.width),
      long(main_.config.height), long(main_.config.fps));
  captureRuns(session);
  report(CaptureProgress::Started);
  if (created->sharesWithoutRemoteControl()) report(CaptureProgress::WithoutRemoteControl);
}

void SCKVideoStream::captureRuns(uint64_t session) {
  main_.retriedAfterPickerChange = false;
  runtime_->resetSkipRun();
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
  startSourceWatch();
}

// ---------------------------------------------------------------------------------------------
// Switch of source

void SCKVideoStream::switchSource(const CaptureSource& source, SourceSwitchHandler done) {
  if (main_.destroyed) {
    done(CaptureProgress::Failed, "the stream has ended");
    return;
  }
  if (main_.incoming) endIncoming(CaptureProgress::Failed, "another source was chosen");
  if (!env_.capture) {
    done(CaptureProgress::NoDisplay, "no display server");
    return;
  }
  Incoming in;
  in.id = ++main_.switches;
  in.source = source;
  in.done = std::move(done);
  in.config = main_.config;
  if (source.type == kCastSourceExtendDisplay) {
    in.displayId =
        krVirtualDisplayManager_ ? krVirtualDisplayManager_->getVirtualExtendDisplayId() : 0;
  }
  KLOG_INFO(
      "SCKVideoStream[%lu]: switching the source to type %ld window %u display %u; the running "
      "capture goes on until the new one runs",
      instance_, long(source.type), source.windowId, in.displayId);
  const uint64_t id = in.id;
  main_.incoming = std::move(in);
  std::weak_ptr<SCKVideoStream> weak = shared_from_this();
  env_.capture->getShareableContent([weak, id](auto content, auto error) {
    foundation::DispatchQueue::main().async([weak, id, content, error] {
      if (auto self = weak.lock()) self->onIncomingContent(id, content, error);
    });
  });
}

void SCKVideoStream::onIncomingContent(uint64_t id,
                                       std::optional<capture::ShareableContent> content,
                                       std::optional<foundation::Error> error) {
  if (!main_.incoming || main_.incoming->id != id) return;
  Incoming& in = *main_.incoming;
  if (error || !content) {
    endIncoming(CaptureProgress::Failed, error ? error->message : "no content");
    return;
  }
  if (!content->displays.empty()) main_.mainDisplaySize = displaySize(content->displays.front());
  CaptureProgress failure = CaptureProgress::Failed;
  std::string why;
  // The extended display chosen is captured or nothing: never the main display in its place.
  auto plan = planCapture(*content, in.source, in.displayId,
                          /*extended=*/in.source.type == kCastSourceExtendDisplay,
                          /*keepSize=*/false, in.config, failure, why);
  if (!plan) {
    endIncoming(failure, why);
    return;
  }
  // A display is captured at its own size (a window's is its own, found with it).
  if (!plan->window) in.config.fitToSource(displaySize(plan->filter.display));
  in.window = plan->window;
  if (plan->window) in.windowInfo = plan->filter.window;
  in.stream = env_.capture->createStream(plan->filter, streamConfiguration(in.config),
                                         runtime_.get(), runtime_->captureQueue());
  if (!in.stream) {
    endIncoming(CaptureProgress::Failed, "the capture could not be made");
    return;
  }
  // Its pictures go nowhere until it takes the running capture's place.
  runtime_->prepareCapture(in.stream.get());
  std::weak_ptr<SCKVideoStream> weak = shared_from_this();
  auto created = in.stream;
  created->startCapture([weak, id, created](std::optional<foundation::Error> error) {
    foundation::DispatchQueue::main().async([weak, id, created, error] {
      if (auto self = weak.lock()) {
        self->onIncomingStarted(id, error);
      } else {
        created->stopCapture(nullptr);
      }
    });
  });
}

void SCKVideoStream::onIncomingStarted(uint64_t id, std::optional<foundation::Error> error) {
  if (!main_.incoming || main_.incoming->id != id) return;
  if (error) {
    endIncoming(switchFailure(error->code, main_.incoming->window), error->message);
    return;
  }
  main_.incoming->started = true;
  takeIncomingOnceItRuns();
}

void SCKVideoStream::onIncomingDelivery(const void* ready) {
  if (!main_.incoming || main_.incoming->stream.get() != ready) return;
  main_.incoming->delivered = true;
  takeIncomingOnceItRuns();
}

CaptureProgress SCKVideoStream::switchFailure(int code, bool window) {
  // A display that went away is a display that could not be reached.
  if (code == capture::kCaptureSourceLost && !window) return CaptureProgress::NoDisplay;
  return captureStartFailure(code, window);
}

void SCKVideoStream::endIncoming(CaptureProgress outcome, const std::string& why) {
  Incoming in = std::move(*main_.incoming);
  main_.incoming.reset();
  runtime_->prepareCapture(nullptr);
  if (in.stream) in.stream->stopCapture(nullptr);
  KLOG_WARN("SCKVideoStream[%lu]: the source was not switched (%s); the running capture goes on",
            instance_, why.c_str());
  auto keep = shared_from_this();  // the owner may drop this stream when told
  in.done(outcome, why);
}

void SCKVideoStream::takeIncomingOnceItRuns() {
  // Running means started and delivering: a capture that ends before its first delivery (its
  // window closed as it started) never takes the running one's place.
  if (!main_.incoming->started || !main_.incoming->delivered) return;
  Incoming in = std::move(*main_.incoming);
  main_.incoming.reset();
  KLOG_INFO("SCKVideoStream[%lu]: the new source runs and takes the running capture's place",
            instance_);
  // The old capture and its encoder end here, as a restart ends them: what the encoder still
  // holds of it is stale, a start or restart of it still under way finds its session gone.
  ++main_.restartGeneration;
  stopSourceWatch();
  ++main_.session;
  main_.starting = false;
  detachAndFinish();
  main_.config = in.config;
  main_.extendDisplay = in.source.type == kCastSourceExtendDisplay;
  if (main_.extendDisplay) env_.publishVirtualDisplayId(in.displayId);
  main_.capturingWindow = in.window;
  main_.window = in.windowInfo;
  const uint64_t session = ++main_.session;
  // The stages start afresh with the new capture, which brings its last picture: the receiver
  // gets a configuration and a key frame of the new source before anything else of it.
  runtime_->startSession(session, main_.config, main_.paused);
  main_.sentStartupRecoveryIDR = false;
  initEncoder();
  main_.stream = in.stream;
  runtime_->setConfiguration(main_.config);
  runtime_->setPaused(main_.paused);
  runtime_->attachEncoder(main_.encoder);
  runtime_->captureFrom(in.stream.get());
  // The owner records the new source before the stream reads it again (its restarts, the
  // minimized-window watch).
  auto keep = shared_from_this();
  in.done(CaptureProgress::Started, {});
  if (main_.destroyed) return;
  captureRuns(session);
  if (in.stream->sharesWithoutRemoteControl()) report(CaptureProgress::WithoutRemoteControl);
}

void SCKVideoStream::startupRecovery(uint64_t session) {
  if (main_.destroyed || session != main_.session || main_.sentStartupRecoveryIDR) return;
  main_.sentStartupRecoveryIDR = true;
  runtime_->checkStartupRecovery();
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
    // A switch under way ends with the stream; its owner stopped it and is not told.
    if (main_.incoming) {
      if (main_.incoming->stream) main_.incoming->stream->stopCapture(nullptr);
      main_.incoming.reset();
      runtime_->prepareCapture(nullptr);
    }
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
    stopSourceWatch();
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
  // The stages let the capture and the encoder go; every later output of the encoder is stale
  // and the timestamps start afresh.
  runtime_->endSession(main_.session, main_.destroyed);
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

void SCKVideoStream::onCaptureStopped(bool sourceLost, const void* stream,
                                      const foundation::Error& error) {
  if (main_.incoming && main_.incoming->stream.get() == stream) {
    // The new source's capture ended before it took the running one's place.
    endIncoming(switchFailure(error.code, main_.incoming->window), error.message);
    return;
  }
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
    stopSourceWatch();
    detachAndFinish();
    scheduleRestart(weak_from_this(), foundation::milliseconds(500), generation);
    return;
  }
  stopSourceWatch();
  detachAndFinish();
  // The owner is told why the share ends (a desktop portal that went away, a display gone), and
  // may drop this stream when told.
  auto keep = shared_from_this();
  report(CaptureProgress::Failed, error.message);
  if (main_.destroyed) return;
  if (auto* d = runtime_->delegate()) d->streamDidStop();
}

// ---------------------------------------------------------------------------------------------
// Requests

void SCKVideoStream::requestKeyFrame() {
  // Admission owns the request: the next picture it admits is a key frame behind the
  // configuration.
  runtime_->requestKeyFrame();
}

void SCKVideoStream::setPauseResumeMark(bool paused) {
  KLOG_INFO("SCKVideoStream[%lu]: pause changed old=%d new=%d stream=%p encoder=%p", instance_,
            int(main_.paused), int(paused), static_cast<void*>(nullptr),
            static_cast<void*>(main_.encoder.session.get()));
  main_.paused = paused;
  runtime_->setPaused(paused);
}

void SCKVideoStream::changeEncoderAttributeRelated(const EncoderAttributes& a) {
  if (main_.destroyed) {
    KLOG_INFO(
        "SCKVideoStream[%lu]: ignoring changeEncoderAttributeRelated on destroyed instance (%p)",
        instance_, static_cast<void*>(this));
    return;
  }
  runtime_->encoderRequest(
      main_.config, a, [this] { return requestSourceSize(); }, main_.encoder.session.get(),
      [this] {
        main_.resolutionChangedFromReceiver = true;
        stopScreenCapture(false, true);
      });
}

rules::Size SCKVideoStream::requestSourceSize() {
  // Answered from what was last read off the main queue (the start's display list, the source's
  // watch), so a receiver's request never waits for the X server. A shared window is sized by its
  // own bounds: the minimized one keeps the current size, and one too small to read falls back to
  // the current size too.
  const auto& c = main_.config;
  if (env_.castSourceType() != kCastSourceWindow) return getMyScreenRect();
  const uint32_t w = env_.castWindowId();
  std::optional<capture::WindowInfo> window;
  if (main_.window && main_.window->id == w) window = main_.window;
  if (w != 0 && isTargetWindowMinimized(window)) {
    KLOG_INFO("SCKVideoStream[%lu]: target window %u is minimized, preserving resolution %dx%d",
              instance_, w, int(c.width), int(c.height));
    return {c.width, c.height};
  }
  auto [ww, wh] = window ? getWindowBoundsSize(*window) : std::pair<double, double>{0, 0};
  if (ww >= 150 && wh >= 150) return {int64_t(ww), int64_t(wh)};
  if (c.width >= 1 && c.height >= 1) return {c.width, c.height};
  return getMyScreenRect();
}

void SCKVideoStream::onVirtualDisplayResolutionChanged() {
  if (!main_.extendDisplay || main_.destroyed) return;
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

bool SCKVideoStream::isTargetWindowMinimized(const std::optional<capture::WindowInfo>& info) {
  if (!info || info->minimized || !info->onScreen) return true;  // not on screen
  return info->frame.width < 150 && info->frame.height < 150;
}

std::pair<double, double> SCKVideoStream::getWindowBoundsSize(const capture::WindowInfo& info) {
  const double scale = env_.capture ? env_.capture->backingScaleFactor() : 1.0;
  return {info.frame.width * scale, info.frame.height * scale};
}

void SCKVideoStream::startSourceWatch() {
  stopSourceWatch();
  // The extended display's size is its manager's to read: nothing to watch.
  if (main_.extendDisplay || !env_.capture) return;
  // A window share is watched as a window only while its capture captures the window itself.
  if (env_.castSourceType() == kCastSourceWindow && !main_.capturingWindow) return;
  if (main_.capturingWindow) {
    KLOG_INFO("[SCKVideoStream] Starting window minimize check timer for windowID: %u",
              env_.castWindowId());
  }
  const uint64_t watch = main_.sourceWatch;
  std::weak_ptr<SCKVideoStream> weak = shared_from_this();
  main_.sourceWatchTimer = foundation::Timer::schedule(
      foundation::DispatchQueue::main(), foundation::milliseconds(400), true, [weak, watch] {
        if (auto self = weak.lock()) self->readSource(watch);
      });
}

void SCKVideoStream::stopSourceWatch() {
  if (main_.sourceWatchTimer) main_.sourceWatchTimer->invalidate();
  main_.sourceWatchTimer.reset();
  // A reading still on its way belongs to the watch that ends here.
  ++main_.sourceWatch;
  main_.readingSource = false;
  main_.windowMinimizedSent = false;
}

void SCKVideoStream::readSource(uint64_t watch) {
  if (main_.destroyed || !main_.stream || watch != main_.sourceWatch) return;
  // One question at a time: a server that does not answer is not asked again meanwhile.
  if (main_.readingSource) return;
  const bool window = main_.capturingWindow;
  const uint32_t windowId = window ? env_.castWindowId() : 0;
  if (window && windowId == 0) return;
  main_.readingSource = true;
  if (!watchQueue_) watchQueue_ = foundation::DispatchQueue::serial("com.korvia.sck.sourceWatch");
  // The task holds its queue: a stream gone meanwhile lets it go from the queue's own thread.
  watchQueue_->async([queue = watchQueue_, capture = env_.capture, weak = weak_from_this(), watch,
                      window, windowId] {
    SourceReading reading;
    reading.window = window;
    if (window) {
      reading.windowInfo = capture->windowInfo(windowId);
    } else {
      reading.mainDisplay = capture->mainDisplay();
    }
    foundation::DispatchQueue::main().async([weak, watch, reading] {
      if (auto self = weak.lock()) self->sourceRead(watch, reading);
    });
  });
}

void SCKVideoStream::sourceRead(uint64_t watch, const SourceReading& reading) {
  if (main_.destroyed || watch != main_.sourceWatch) return;
  main_.readingSource = false;
  ++main_.sourceReadings;
  if (!reading.window) {
    if (reading.mainDisplay) main_.mainDisplaySize = displaySize(*reading.mainDisplay);
    return;
  }
  main_.window = reading.windowInfo;
  windowRead(reading.windowInfo);
}

void SCKVideoStream::windowRead(const std::optional<capture::WindowInfo>& window) {
  if (!main_.stream || env_.castSourceType() != kCastSourceWindow) return;
  const uint32_t w = env_.castWindowId();
  const bool minimized = isTargetWindowMinimized(window);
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
  runtime_->sendOwnPackets([this](Sender& sender) {
    const auto pts = msTime(uptimeMs());
    sender.send(kMediaCodecConfig, VideoPacketizer::withHeadroom(minimizedIndicatorConfig()), pts);
    auto picture = VideoPacketizer::withHeadroom(minimizedIndicatorPicture());
    if (veskoSafetyVer_) {
      scrambleFramePrefix(std::span<uint8_t>(picture).subspan(kMediaHeaderSize), env_.scrambleKey);
      sender.send(kMediaScrambledPicture, std::move(picture), pts);
    } else {
      sender.send(kMediaPicture, std::move(picture), pts);
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Cached picture

std::optional<media::RgbaImage> SCKVideoStream::getLatestFrameImageWithMaxSize(double m) {
  auto cached = runtime_->latestPicture();
  if (!cached) return std::nullopt;
  auto image = rgbaImageOf(*cached);
  if (!image) return std::nullopt;
  return scaledPreviewImage(image, m);
}

}  // namespace cast
