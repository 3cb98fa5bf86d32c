/*
 * Runs the capture sessions of both paced paths. A start prepares the runtime, makes the encoder,
 * finds the display and opens a capture that delivers its pictures to the runtime, not to this
 * object. main_ holds the configuration, the capture, the encoder and the keep-alive timer,
 * together with a session number by which late answers are recognised and a generation that
 * cancels planned restarts. A new size or encoder request is met by a full stop and a start 50 ms
 * later. The policy selects what differs between display stream and screen input.
 */
#include "cast/paths/PacedVideoStream.h"

#include "cast/KRVirtualDisplayManager.h"
#include "cast/StreamingEncoder.h"
#include "cast/stream/StreamRequests.h"
#include "platform/foundation/Log.h"

namespace cast {

using foundation::uptimeMs;
namespace {

// Atomic, so streams built on different threads still get different numbers; the log lines use
// them to tell streams apart.
std::atomic<unsigned long> gNextPacedInstance{1};

}  // namespace

PacedVideoStream::PacedVideoStream(const StreamPolicy& policy, VideoStreamEnvironment env,
                                   KRVirtualDisplayManager* vdm, bool isVirtual)
    : policy_(policy),
      instance_(gNextPacedInstance.fetch_add(1)),
      env_(std::move(env)),
      krVirtualDisplayManager_(vdm),
      isCastSourceExtendDisplay_(isVirtual),
      runtime_(VideoStreamRuntime::create(policy, instance_, env_)) {
  auto source = getMyScreenRect();
  if (isDisplayStream()) {
    KLOG_INFO("quen inter2, encoder begin width : %d , height: %d", int(source.width),
              int(source.height));
  }
  // The runtime gets the configuration only after it has been fitted to the source, so it never
  // holds the unfitted size.
  main_.config.fitToSource(source);
  runtime_->setConfiguration(main_.config);
  const auto& c = main_.config;
  if (isDisplayStream()) {
    KLOG_INFO("inter2 encoder after width : %zu , height: %zu ,f:%ld", size_t(c.width),
              size_t(c.height), long(c.fps));
  } else {
    KLOG_INFO("ARM12 video session encoder after width : %zu , height: %zu ,f:%ld", size_t(c.width),
              size_t(c.height), long(c.fps));
  }
}

// Needs an owning shared_ptr, because the observers get a weak pointer to this stream; called from
// a constructor it would be empty.
void PacedVideoStream::observe(const std::vector<std::string>& encoderNotifications) {
  observations_ = observeStreamRequests(center(), weak_from_this(), encoderNotifications);
}

// The observations go first, so that no request arrives while the session is being taken apart.
PacedVideoStream::~PacedVideoStream() {
  observations_.clear();
  endCaptureSession();
}

// Empties main_ before anything is stopped, so isStreaming() and hasCaptureStream() are false as
// soon as it returns. The caller owns the returned parts and must stop them itself.
PacedVideoStream::Detached PacedVideoStream::detachCaptureSession() {
  Detached d{std::move(main_.stream), std::move(main_.encoder.session),
             std::move(main_.keepAliveTimer)};
  // The move took only the session pointer; this resets the rest of the link as well.
  main_.encoder = {};
  // The stages let the capture and the encoder go and forget the kept picture; every later
  // output of the encoder is stale; nothing more of the session that ended leaves.
  runtime_->endSession(main_.session, false);
  return d;
}

// Detaches the capture, the encoder and the keep-alive timer, then stops them.
void PacedVideoStream::endCaptureSession() {
  auto d = detachCaptureSession();
  if (d.keepAliveTimer) d.keepAliveTimer->invalidate();
  if (d.stream) d.stream->stopCapture(nullptr);
  if (d.encoder) d.encoder->invalidate();
}

foundation::NotificationCenter& PacedVideoStream::center() const { return env_.center(); }

// Follows the encoder, not the capture: it is already true while a start still waits for the
// display list.
bool PacedVideoStream::isStreaming() const { return main_.encoder.session != nullptr; }

bool PacedVideoStream::hasCaptureStream() const { return main_.stream != nullptr; }

rules::Size PacedVideoStream::getMyScreenRect() {
  return env_.screenSize(krVirtualDisplayManager_, isCastSourceExtendDisplay_);
}

// ---------------------------------------------------------------------------------------------
// Encoder

void PacedVideoStream::initEncoder() {
  // The old encoder is taken out of main_ before it is invalidated, so main_ never refers to one
  // that has been shut down.
  auto old = std::move(main_.encoder.session);
  main_.encoder = {};
  if (old) old->invalidate();
  const auto& c = main_.config;
  foundation::Error error;
  auto encoder = runtime_->makeEncoder(c, &error);
  main_.encoder = EncoderLink::of(encoder);
  // Admission feeds it from now on; a new encoder starts with a key frame behind its own codec
  // configuration.
  runtime_->attachEncoder(main_.encoder);
  if (!encoder) {
    KLOG_ERROR("%s[%lu]: failed to create encoder size=%ldx%ld error=%s", policy_.name, instance_,
               long(c.width), long(c.height), error.message.c_str());
    return;
  }
  // A failed prepare is only logged; the encoder stays attached and in use.
  if (auto e = configureForStreaming(*encoder, c.fps, c.bitrate, policy_.name)) {
    KLOG_ERROR("%s[%lu]: encoder prepare failed: %s", policy_.name, instance_, e->message.c_str());
  }
  KLOG_INFO("%s[%lu]: encoder created=%p size=%ldx%ld fps=%ld bitrate=%d", policy_.name, instance_,
            static_cast<void*>(encoder.get()), long(c.width), long(c.height), long(c.fps),
            int(rules::rateProperties(c.bitrate, c.fps).averageBitRate));
}

// ---------------------------------------------------------------------------------------------
// Start and stop

void PacedVideoStream::startScreenCapture() {
  // Looks at the capture, which is still null while the display list is awaited. A second start in
  // that time gets through, takes a new session number and so makes the first one's answer stale.
  if (hasCaptureStream()) return;
  const uint64_t session = ++main_.session;
  // The screen input takes the rate as it stands; every division by it uses at least 1.
  if (isDisplayStream()) main_.config.fps = rules::effectiveFps(main_.config.fps);
  // The stages start afresh, before any picture of the new capture; the receiver needs a
  // configuration before the first picture.
  runtime_->startSession(session, main_.config, main_.paused);
  // The encoder comes before the capture, so that the first picture already finds it attached.
  initEncoder();

  // The main display is known at once and opened in this call; the extended display has to wait
  // for the display list below.
  if (!isCastSourceExtendDisplay_) {
    std::optional<capture::DisplayInfo> display;
    if (env_.capture) display = env_.capture->mainDisplay();
    if (!isDisplayStream()) {
      KLOG_INFO("ARMVideoStream[%lu]: Main display mode - displayId = %d", instance_,
                int(display ? display->id : 0));
    }
    openCapture(session, display);
    return;
  }
  const uint32_t id =
      krVirtualDisplayManager_ ? krVirtualDisplayManager_->getVirtualExtendDisplayId() : 0;
  if (isDisplayStream()) {
    KLOG_INFO("start screen capture get id = %d", int(id));
  } else {
    KLOG_INFO("M chip start screen capture get id = %d", int(id));
  }
  env_.publishVirtualDisplayId(id);
  if (!env_.capture) {
    // Without a capture provider this opens nothing, but it takes the common path that logs and
    // reports the failure.
    openCapture(session, std::nullopt);
    return;
  }
  // The extended display is captured as the display list has it: an X11 monitor lies beside
  // the others, so its place on the screen is part of what to capture.
  std::weak_ptr<PacedVideoStream> weak = weak_from_this();
  // An id that is not in the list, or no list at all, leaves display empty, and openCapture() then
  // reports Failed.
  env_.capture->getShareableContent([weak, session, id](auto content, auto) {
    std::optional<capture::DisplayInfo> display;
    if (content) {
      for (const auto& d : content->displays) {
        if (d.id == id) display = d;
      }
    }
    // main_ is read only after the hop to the main queue. If a stop or another start has raised
    // the session number meanwhile, the answer is dropped.
    foundation::DispatchQueue::main().async([weak, session, display] {
      auto self = weak.lock();
      if (self && self->main_.session == session) self->openCapture(session, display);
    });
  });
}

// The handler is written into the shared holder rather than replacing it, so callbacks that
// already captured progress_ call the new handler from then on.
void PacedVideoStream::setCaptureProgressHandler(CaptureProgressHandler handler) {
  *progress_ = std::move(handler);
  runtime_->onFirstPicture([progress = progress_] {
    if (*progress) (*progress)(CaptureProgress::FirstPicture, {});
  });
}

void PacedVideoStream::logCaptureCreationFailed() {
  if (isDisplayStream()) {
    KLOG_ERROR("INTELVideoStream[%lu]: CGDisplayStreamCreate failed", instance_);
  } else {
    KLOG_ERROR("ARMVideoStream[%lu]: cannot create screenInput!!!!", instance_);
  }
}

// Opens and starts the capture for the given session. An empty display, a missing provider and a
// failed createStream() all end in the same Failed report, before main_.stream is set, so a later
// start is not blocked by the guard in startScreenCapture().
void PacedVideoStream::openCapture(uint64_t session, std::optional<capture::DisplayInfo> display) {
  std::shared_ptr<capture::CaptureStream> stream;
  if (display && env_.capture) {
    capture::ContentFilter filter;
    filter.kind = capture::ContentFilter::Kind::Display;
    filter.display = *display;
    capture::StreamConfiguration config;
    // Both paths capture at the encoder's size: the encoder takes no other.
    config.width = int(main_.config.width);
    config.height = int(main_.config.height);
    config.minimumFrameInterval =
        double(float(policy_.minimumFrameIntervalFactor *
                     (1.0 / double(rules::effectiveFps(main_.config.fps)))));
    config.queueDepth = 3;
    config.showsCursor = true;
    // The runtime is the receiver and its own capture queue is passed along.
    stream = env_.capture->createStream(filter, config, runtime_.get(), runtime_->captureQueue());
  }
  auto progress = progress_;
  // Captures the shared holder instead of this, so a report needs no live stream object.
  auto report = [progress](CaptureProgress p, const std::string& why) {
    if (*progress) (*progress)(p, why);
  };
  if (!stream) {
    logCaptureCreationFailed();
    report(CaptureProgress::Failed, "no capture of the display");
    return;
  }
  if (!isDisplayStream()) {
    // One capture stream is the screen input and the video output together.
    KLOG_INFO("ARMVideoStream[%lu]: Successfully added screen input to session", instance_);
    KLOG_INFO("ARMVideoStream[%lu]: Successfully added video output to session", instance_);
  }
  // Set before the start is confirmed, so a further startScreenCapture() returns early while this
  // one is pending.
  main_.stream = stream;
  // The intake knows the capture before its first picture.
  runtime_->captureFrom(stream.get());
  if (env_.capture->startAsksUser()) report(CaptureProgress::AskingUser, {});
  std::weak_ptr<PacedVideoStream> weak = weak_from_this();
  // Weak, so that the completion handler does not keep the capture alive after a stop has let it
  // go.
  std::weak_ptr<capture::CaptureStream> started = stream;
  stream->startCapture([weak, session, report, started](std::optional<foundation::Error> error) {
    // Logged before the session check, so an error shows up even when its session has already
    // ended.
    if (error) KLOG_ERROR("ERROR - startScreenCapture error %d", error->code);
    foundation::DispatchQueue::main().async([weak, session, report, started, error] {
      auto self = weak.lock();
      // A stop or a newer start has moved the number on, and the outcome of this capture no longer
      // concerns the handler.
      if (!self || self->main_.session != session) return;
      if (!error) {
        report(CaptureProgress::Started, {});
        auto capture = started.lock();
        if (capture && capture->sharesWithoutRemoteControl())
          report(CaptureProgress::WithoutRemoteControl, {});
      } else {
        report(captureStartFailure(error->code, false), error->message);
      }
    });
  });
  if (isDisplayStream()) {
    KLOG_INFO("INTELVideoStream[%lu]: start screen capture stream=%p", instance_,
              static_cast<void*>(stream.get()));
  }
  runtime_->armStartupRecovery(session);
  if (policy_.keepAlive) {
    auto timer = runtime_->startKeepAlive(session, main_.config.fps);
    // The new timer is in place before the old one is invalidated, so main_ never holds a dead
    // timer.
    if (auto old = std::exchange(main_.keepAliveTimer, timer)) old->invalidate();
  }
}

// Raises both counters before detaching: the session number outdates a pending display lookup or
// start answer, the generation a planned restart. Main_ is then empty, and only the detached parts
// are stopped, in the order timer, capture, encoder, so that what feeds the encoder is told to
// stop before the encoder is invalidated.
void PacedVideoStream::stopScreenCapture(bool destroy) {
  const uint64_t session = ++main_.session;
  ++main_.restartGeneration;
  auto d = detachCaptureSession();
  if (isDisplayStream()) {
    if (d.keepAliveTimer) d.keepAliveTimer->invalidate();
    if (d.stream) {
      d.stream->stopCapture([](std::optional<foundation::Error> error) {
        if (error) KLOG_ERROR("ERROR - stopScreenCapture error %d", error->code);
      });
    }
    if (d.encoder) d.encoder->invalidate();
    KLOG_INFO("stop screen capture");
    return;
  }
  KLOG_INFO("ARMVideoStream[%lu]: stopScreenCapture called, isDestory: %d", (unsigned long)session,
            int(destroy));
  if (d.stream) {
    KLOG_INFO("ARMVideoStream: Stopping screen capture session");
    d.stream->stopCapture(nullptr);
  }
  if (d.encoder) {
    KLOG_INFO("ARMVideoStream: Finishing encoder");
    d.encoder->invalidate();
  }
  KLOG_INFO("ARMVideoStream: Screen capture stopped");
}

void PacedVideoStream::scheduleRestart() {
  // Runs right after a stop; any later stop moves the generation on and cancels this start.
  const uint64_t generation = main_.restartGeneration;
  std::weak_ptr<PacedVideoStream> weak = shared_from_this();
  // If the stop left the generation at 5 and another stop within the 50 ms makes it 6, this block
  // does nothing. The weak pointer lets the stream be destroyed during the wait.
  foundation::DispatchQueue::main().asyncAfter(foundation::seconds(0.05), [weak, generation] {
    auto self = weak.lock();
    if (self && self->main_.restartGeneration == generation) self->startScreenCapture();
  });
}

// ---------------------------------------------------------------------------------------------
// Requests (main queue)

void PacedVideoStream::requestKeyFrame() {
  // Admission owns the request: the next picture it admits is a key frame behind the
  // configuration.
  runtime_->requestKeyFrame();
}

void PacedVideoStream::setPauseResumeMark(bool paused) {
  KLOG_INFO("%s[%lu]: pause changed old=%d new=%d %s=%p encoder=%p", policy_.name, instance_,
            int(main_.paused), int(paused), policy_.captureNoun,
            static_cast<void*>(main_.stream.get()),
            static_cast<void*>(main_.encoder.session.get()));
  // Kept here as well as in the runtime, because startScreenCapture() hands it to the next
  // session; a pause thus survives a restart.
  main_.paused = paused;
  runtime_->setPaused(paused);
}

// Passes the runtime the configuration, a way to read the screen size and the restart as a
// callable. In that callable the stop must come first: it raises the generation that
// scheduleRestart() then reads, and in the opposite order it would cancel the new start.
void PacedVideoStream::changeEncoderAttributeRelated(const EncoderAttributes& a) {
  runtime_->encoderRequest(
      main_.config, a, [this] { return getMyScreenRect(); }, main_.encoder.session.get(),
      [this] {
        const auto& c = main_.config;
        KLOG_INFO("enter changeEncoderAttributeRelated: %ldx%ld@%ld bitrate=%ld", long(c.width),
                  long(c.height), long(c.fps), long(c.bitrate));
        stopScreenCapture(false);
        scheduleRestart();
      });
}

void PacedVideoStream::onVirtualDisplayResolutionChanged() {
  if (!isCastSourceExtendDisplay_) return;
  // Refits the configuration to the new screen size; when fitToSource() returns false, the running
  // capture is left alone.
  if (!main_.config.fitToSource(getMyScreenRect())) return;
  stopScreenCapture(false);
  scheduleRestart();
}

}  // namespace cast
