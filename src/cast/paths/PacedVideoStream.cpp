#include "cast/paths/PacedVideoStream.h"

#include <cinttypes>
#include <cmath>

#include "cast/FrameScrambler.h"
#include "cast/KRVirtualDisplayManager.h"
#include "cast/MediaPacket.h"
#include "cast/StreamingEncoder.h"
#include "cast/stream/StagePost.h"
#include "cast/stream/StreamRequests.h"
#include "platform/foundation/Log.h"

namespace cast {

using foundation::uptimeMs;
using foundation::wallMs;
namespace {

std::atomic<unsigned long> gNextInstance{1};

// Nanoseconds of a presentation time (0 for an invalid one).
uint64_t nanosecondsOf(media::MediaTime t) {
  if (!t.isValid() || t.value < 0) return 0;
  const auto v = uint64_t(t.value), s = uint64_t(t.timescale);
  return (v / s) * 1000000000ull + (v % s) * 1000000000ull / s;
}

media::MediaTime nsTime(uint64_t ns) { return media::MediaTime::make(int64_t(ns), 1000000000); }

}  // namespace

PacedVideoStream::PacedVideoStream(Variant variant, VideoStreamEnvironment env,
                                   KRVirtualDisplayManager* vdm, bool isVirtual)
    : v_(variant),
      instance_(gNextInstance.fetch_add(1)),
      env_(std::move(env)),
      krVirtualDisplayManager_(vdm),
      isCastSourceExtendDisplay_(isVirtual),
      veskoSafetyVer_(env_.veskoSafetyVer),
      captureQueue_(foundation::DispatchQueue::serial(std::string(v_.queuePrefix) + ".capture")),
      encoderOutputQueue_(
          foundation::DispatchQueue::serial(std::string(v_.queuePrefix) + ".encoder-output")),
      pacingQueue_(
          foundation::DispatchQueue::serial(std::string(v_.queuePrefix) + ".sender-pacing")),
      gate_(variant.name),
      outputs_({.name = variant.name, .staleEncoded = "ignoring frame from stale encoder"},
               instance_),
      packetizer_({.name = variant.name,
                   .configOnAnyFirstPicture = variant.configBeforeAnyFirstFrame,
                   .holdPicturesUntilKeyFrame = false,
                   .logKeyFrames = true,
                   .scrambledLog = variant.kind == Kind::DisplayStream
                                       ? "intel send encrypted buffer"
                                       : "veskoSafe , ARM send encrypted buffer"},
                  instance_),
      pacer_(variant.strictOrder) {
  auto source = getMyScreenRect();
  if (v_.kind == Kind::DisplayStream) {
    KLOG_INFO("quen inter2, encoder begin width : %d , height: %d", int(source.width),
              int(source.height));
  }
  main_.config.fitToSource(source);
  admission_.config = main_.config;  // no other thread knows the stream yet
  const auto& c = main_.config;
  if (v_.kind == Kind::DisplayStream) {
    KLOG_INFO("inter2 encoder after width : %zu , height: %zu ,f:%ld", size_t(c.width),
              size_t(c.height), long(c.fps));
  } else {
    KLOG_INFO("ARM12 video session encoder after width : %zu , height: %zu ,f:%ld", size_t(c.width),
              size_t(c.height), long(c.fps));
  }

  // The packetizer's news goes to admission as messages, posted before the picture that
  // caused it is paced: a receiver never sees a picture before admission knows.
  packetizerOutput_.send = std::bind_front(&PacedVideoStream::sendPacket, this);
  packetizerOutput_.reportTo([this](KeyFrameBook::Change change) {
    post(*captureQueue_, [change = std::move(change)](PacedVideoStream& self) {
      change(self.admission_.keyFrames);
    });
  });
}

void PacedVideoStream::observe(const std::vector<std::string>& encoderNotifications) {
  observations_ = observeStreamRequests(center(), weak_from_this(), encoderNotifications);
}

PacedVideoStream::~PacedVideoStream() {
  // No task runs for the stream any more (each holds it while it runs).
  observations_.clear();
  endCaptureSession();
}

PacedVideoStream::Detached PacedVideoStream::detachCaptureSession() {
  Detached d{std::move(main_.stream), std::move(main_.encoder.session),
             std::move(main_.keepAliveTimer)};
  main_.encoder = {};
  // Admission lets the capture and the encoder go and forgets the cached picture; the sender
  // takes every later output of the encoder for a stale one; the pacing queue sends nothing
  // more of the session that ended.
  post(*captureQueue_, [session = main_.session](PacedVideoStream& self) {
    auto& a = self.admission_;
    a.session = session;
    a.stream = nullptr;
    a.encoder = {};
    a.cachedPixelBuffer.reset();
  });
  post(*encoderOutputQueue_, [](PacedVideoStream& self) { self.outputs_.detach(); });
  post(*pacingQueue_,
       [session = main_.session](PacedVideoStream& self) { self.pacing_.session = session; });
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

bool PacedVideoStream::isStreaming() const { return main_.encoder.session != nullptr; }

bool PacedVideoStream::hasCaptureStream() const { return main_.stream != nullptr; }

rules::Size PacedVideoStream::getMyScreenRect() {
  return env_.screenSize(krVirtualDisplayManager_, isCastSourceExtendDisplay_);
}

void PacedVideoStream::post(foundation::DispatchQueue& queue,
                            std::function<void(PacedVideoStream&)> task) {
  postToStage(weak_from_this(), queue, std::move(task));
}

void PacedVideoStream::sendConfigurationToAdmission() {
  post(*captureQueue_,
       [config = main_.config](PacedVideoStream& self) { self.admission_.config = config; });
}

// ---------------------------------------------------------------------------------------------
// Encoder

void PacedVideoStream::initEncoder() {
  auto old = std::move(main_.encoder.session);
  main_.encoder = {};
  if (old) old->invalidate();
  const auto& c = main_.config;
  foundation::Error error;
  auto encoder = env_.createEncoder(c.width, c.height, this, encoderOutputQueue_, &error);
  main_.encoder = EncoderLink::of(encoder);
  // The encoder-output queue learns of the new encoder (and the session and rate its packets
  // are paced for) before admission can submit to it; the encoder's first key frame brings its
  // configuration.
  post(*encoderOutputQueue_,
       [link = main_.encoder, session = main_.session, fps = c.fps](PacedVideoStream& self) {
         auto& out = self.sender_;
         self.outputs_.attach(link);
         out.session = session;
         out.fps = fps;
         if (link.session) self.packetizer_.resendConfigurationWithNextKeyFrame();
       });
  // Admission feeds it from now on; a new encoder starts with a key frame behind its own
  // codec configuration.
  post(*captureQueue_, [link = main_.encoder](PacedVideoStream& self) {
    self.admission_.encoder = link;
    self.admission_.keyFrames.forgetLastKeyFrame();
    if (link.session) self.admission_.keyFrames.askForConfiguration();
  });
  if (!encoder) {
    KLOG_ERROR("%s[%lu]: failed to create encoder size=%ldx%ld error=%s", v_.name, instance_,
               long(c.width), long(c.height), error.message.c_str());
    return;
  }
  if (auto e = configureForStreaming(*encoder, c.fps, c.bitrate, v_.name)) {
    KLOG_ERROR("%s[%lu]: encoder prepare failed: %s", v_.name, instance_, e->message.c_str());
  }
  KLOG_INFO("%s[%lu]: encoder created=%p size=%ldx%ld fps=%ld bitrate=%d", v_.name, instance_,
            static_cast<void*>(encoder.get()), long(c.width), long(c.height), long(c.fps),
            int(rules::rateProperties(c.bitrate, c.fps).averageBitRate));
}

// ---------------------------------------------------------------------------------------------
// Start and stop

void PacedVideoStream::startScreenCapture() {
  if (hasCaptureStream()) return;
  const uint64_t session = ++main_.session;
  stats_.reset(uptimeMs());
  stats_.resetRefusals();
  // The screen input takes the rate as it stands; every division by it uses at least 1.
  if (v_.kind == Kind::DisplayStream) main_.config.fps = rules::effectiveFps(main_.config.fps);
  toPacer([](paced::Pacer& pacer) { pacer.reset(); });
  post(*encoderOutputQueue_, [](PacedVideoStream& self) { self.outputs_.resetStaleCount(); });
  post(*pacingQueue_, [session](PacedVideoStream& self) { self.pacing_.session = session; });
  // Admission starts afresh, before any picture of the new capture; the receiver needs a
  // configuration before the first picture.
  post(*captureQueue_, [session, config = main_.config, paused = main_.paused,
                        tick = uptimeMs()](PacedVideoStream& self) {
    auto& a = self.admission_;
    a.session = session;
    a.config = config;
    a.paused = paused;
    a.captureStartTick = tick;
    a.sentStartupRecoveryIDR = false;
    self.gate_.resetSkipRun();
    a.lastSmoothPTS = media::MediaTime::invalid();
    a.lastAcceptedDisplayTime = 0;
    a.lastAcceptedActualPTS = media::MediaTime::invalid();
    a.keepAlive = {};
    a.keyFrames.askForConfiguration();
  });
  initEncoder();

  if (!isCastSourceExtendDisplay_) {
    std::optional<capture::DisplayInfo> display;
    if (env_.capture) display = env_.capture->mainDisplay();
    if (v_.kind == Kind::ScreenInput) {
      KLOG_INFO("ARMVideoStream[%lu]: Main display mode - displayId = %d", instance_,
                int(display ? display->id : 0));
    }
    openCapture(session, display);
    return;
  }
  const uint32_t id =
      krVirtualDisplayManager_ ? krVirtualDisplayManager_->getVirtualExtendDisplayId() : 0;
  if (v_.kind == Kind::DisplayStream) {
    KLOG_INFO("start screen capture get id = %d", int(id));
  } else {
    KLOG_INFO("M chip start screen capture get id = %d", int(id));
  }
  env_.publishVirtualDisplayId(id);
  if (!env_.capture) {
    openCapture(session, std::nullopt);
    return;
  }
  // The extended display is captured as the display list has it: an X11 monitor lies beside
  // the others, so its place on the screen is part of what to capture.
  std::weak_ptr<PacedVideoStream> weak = weak_from_this();
  env_.capture->getShareableContent([weak, session, id](auto content, auto) {
    std::optional<capture::DisplayInfo> display;
    if (content) {
      for (const auto& d : content->displays) {
        if (d.id == id) display = d;
      }
    }
    foundation::DispatchQueue::main().async([weak, session, display] {
      auto self = weak.lock();
      if (self && self->main_.session == session) self->openCapture(session, display);
    });
  });
}

void PacedVideoStream::logCaptureCreationFailed() {
  if (v_.kind == Kind::DisplayStream) {
    KLOG_ERROR("INTELVideoStream[%lu]: CGDisplayStreamCreate failed", instance_);
  } else {
    KLOG_ERROR("ARMVideoStream[%lu]: cannot create screenInput!!!!", instance_);
  }
}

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
    config.minimumFrameInterval = double(float(
        v_.minimumFrameIntervalFactor * (1.0 / double(rules::effectiveFps(main_.config.fps)))));
    config.queueDepth = 3;
    config.showsCursor = true;
    stream = env_.capture->createStream(filter, config, this, captureQueue_);
  }
  if (!stream) {
    logCaptureCreationFailed();
    return;
  }
  if (v_.kind == Kind::ScreenInput) {
    // One capture stream is the screen input and the video output together.
    KLOG_INFO("ARMVideoStream[%lu]: Successfully added screen input to session", instance_);
    KLOG_INFO("ARMVideoStream[%lu]: Successfully added video output to session", instance_);
  }
  main_.stream = stream;
  // Admission knows the capture before its first picture.
  post(*captureQueue_, [id = static_cast<const void*>(stream.get())](PacedVideoStream& self) {
    self.admission_.stream = id;
  });
  stream->startCapture([](std::optional<foundation::Error> error) {
    if (error) KLOG_ERROR("ERROR - startScreenCapture error %d", error->code);
  });
  if (v_.kind == Kind::DisplayStream) {
    KLOG_INFO("INTELVideoStream[%lu]: start screen capture stream=%p", instance_,
              static_cast<void*>(stream.get()));
  }

  std::weak_ptr<PacedVideoStream> weak = shared_from_this();
  captureQueue_->asyncAfter(foundation::seconds(2), [weak, session] {
    if (auto self = weak.lock()) self->startupRecoveryTimer(session);
  });
  if (v_.keepAlive) {
    const auto interval =
        foundation::seconds(double(float(1.0 / rules::effectiveFps(main_.config.fps))));
    auto timer = foundation::Timer::schedule(*captureQueue_, interval, true, [weak, session] {
      if (auto self = weak.lock()) self->captureTimeout(session);
    });
    if (auto old = std::exchange(main_.keepAliveTimer, timer)) old->invalidate();
  }
}

void PacedVideoStream::stopScreenCapture(bool destroy) {
  const uint64_t session = ++main_.session;
  ++main_.restartGeneration;
  auto d = detachCaptureSession();
  if (v_.kind == Kind::DisplayStream) {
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
  foundation::DispatchQueue::main().asyncAfter(foundation::seconds(0.05), [weak, generation] {
    auto self = weak.lock();
    if (self && self->main_.restartGeneration == generation) self->startScreenCapture();
  });
}

// ---------------------------------------------------------------------------------------------
// Pictures in (capture queue)

void PacedVideoStream::resendConfiguration() {
  post(*encoderOutputQueue_,
       [](PacedVideoStream& self) { self.packetizer_.resendConfigurationWithNextKeyFrame(); });
}

bool PacedVideoStream::submit(const media::VideoFramePtr& picture, media::MediaTime pts,
                              bool forced) {
  const auto& a = admission_;
  // The note goes ahead of the picture: the encoder reports the picture on the encoder-output
  // queue after this message has run there.
  auto sendNote = [this](const void* encoder, media::MediaTime at, const FrameNote& note) {
    post(*encoderOutputQueue_, [encoder, at, note](PacedVideoStream& self) {
      self.outputs_.noteSubmitted(encoder, at, note);
    });
  };
  const auto duration =
      media::MediaTime::make(1000000 / rules::effectiveFps(a.config.fps), 1000000);
  return submitPicture(a.encoder, picture, pts, duration, forced, a.keyFrames.note(), sendNote,
                       stats_);
}

void PacedVideoStream::captureStreamDidOutput(capture::CaptureStream& stream,
                                              const capture::CapturedSample& sample) {
  auto& a = admission_;
  if (a.stream != &stream) return;
  // A delivery without a picture is an unchanged screen: nothing to admit.
  if (!sample.picture) return;
  a.keepAlive.pictureArrived();
  stats_.frameReceived();
  reportPipelineStatsIfNeeded();
  a.cachedPixelBuffer = sample.picture;
  const auto decision = gate_.decide({backPressure(), a.config.bitrate, a.config.fps, a.paused,
                                      a.keyFrames.request(), a.encoder.pendingCount()},
                                     stats_);
  if (decision.verdict != rules::Admission::Admit) return;
  const uint64_t now = uptimeMs();
  bool forced = a.keyFrames.keyFrameDue(a.config.idrInterval, now);
  if (!forced && !a.sentStartupRecoveryIDR && a.captureStartTick != 0 &&
      now - a.captureStartTick >= 1800) {
    forced = true;
    a.sentStartupRecoveryIDR = true;
    resendConfiguration();
    KLOG_INFO("%s[%lu]: sending startup 2s recovery IDR", v_.name, instance_);
  }
  if (forced) {
    a.keyFrames.keyFrameForcedAt(now);
    // The display stream takes a due configuration as "send it with the next key frame".
    if (v_.kind == Kind::DisplayStream && a.keyFrames.takeConfigurationDue()) {
      resendConfiguration();
    }
    if (a.keyFrames.request() != 0) resendConfiguration();
  }

  media::MediaTime t;
  if (v_.displayTimeRateLimit) {
    const uint64_t displayNs = nanosecondsOf(sample.pts);
    if (!forced && paced::displayTimeTooSoon(a.lastAcceptedDisplayTime, displayNs, a.config.fps))
      return;
    a.lastAcceptedDisplayTime = displayNs;
    t = displayNs ? nsTime(displayNs) : media::MediaTime::make(int64_t(now), 1000);
  } else {
    t = sample.pts.isValid() ? sample.pts : media::MediaTime::make(int64_t(now), 1000);
    if (!forced && paced::sampleTimeTooSoon(a.lastAcceptedActualPTS, t, a.config.fps)) return;
    a.lastAcceptedActualPTS = t;
  }
  bool rebase = forced;
  if (!forced) {
    auto s = paced::smoothPresentationTime(a.lastSmoothPTS, t, a.config.fps);
    t = s.pts;
    rebase = s.rebasePacer;
  }
  if (rebase) {
    toPacer([](paced::Pacer& pacer) { pacer.forceRebaseNextFrame(); });
  }
  a.lastSmoothPTS = t;
  submit(sample.picture, t, forced);
}

void PacedVideoStream::captureTimeout(uint64_t session) {
  auto& a = admission_;
  if (session != a.session) return;
  if (!a.keepAlive.tick(a.config.fps)) return;
  const media::VideoFramePtr cached = a.cachedPixelBuffer;
  if (!cached || a.paused) return;
  const auto decision =
      rules::decideAdmission({backPressure(), a.config.bitrate, a.config.fps, false,
                              a.keyFrames.request(), a.encoder.pendingCount()});
  if (decision.verdict != rules::Admission::Admit) return;
  const uint64_t now = uptimeMs();
  const bool forced = a.keyFrames.keyFrameDue(a.config.idrInterval, now);
  if (forced) {
    a.keyFrames.keyFrameForcedAt(now);
    if (a.keyFrames.request() != 0) resendConfiguration();
    toPacer([](paced::Pacer& pacer) { pacer.forceRebaseNextFrame(); });
  }
  const auto t = nsTime(uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(foundation::now().time_since_epoch())
          .count()));
  a.lastSmoothPTS = t;
  if (submit(cached, t, forced)) ++keepAliveEncodes_;
}

void PacedVideoStream::startupRecoveryTimer(uint64_t session) {
  auto& a = admission_;
  if (session != a.session || std::exchange(a.sentStartupRecoveryIDR, true)) return;
  a.keyFrames.takeRequest(1);
  resendConfiguration();
  requestImmediateIDRFrameIfPossible();
}

void PacedVideoStream::requestImmediateIDRFrameIfPossible() {
  auto& a = admission_;
  if (v_.immediateIdrRebasesPacer) {
    toPacer([](paced::Pacer& pacer) { pacer.forceRebaseNextFrame(); });
  }
  resendConfiguration();
  const media::VideoFramePtr cached = a.cachedPixelBuffer;
  if (a.keyFrames.request() != 1 || a.paused || !cached || !a.encoder.session) return;
  const uint64_t now = uptimeMs();
  a.keyFrames.keyFrameForcedAt(now);
  KLOG_INFO("%s[%lu]: encoding immediate IDR for receiver request encoder=%p", v_.name, instance_,
            static_cast<void*>(a.encoder.session.get()));
  media::MediaTime t;
  if (v_.immediateIdrRebasesPacer) {
    t = media::MediaTime::make(int64_t(now), 1000);
    a.lastSmoothPTS = t;
  } else {
    t = nsTime(uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(foundation::now().time_since_epoch())
            .count()));
  }
  submit(cached, t, true);
}

void PacedVideoStream::reportPipelineStatsIfNeeded() {
  const auto& a = admission_;
  stats_.reportIfNeeded(uptimeMs(), a.config.fps, a.encoder.pendingCount(),
                        backPressure().queuedWrites, v_.statsLabel, (unsigned long)a.session);
}

// ---------------------------------------------------------------------------------------------
// Pictures out (encoder-output queue), then the pacing queue

void PacedVideoStream::compressionSessionDidEncode(media::CompressionSession& session,
                                                   const media::EncodedSample& sample) {
  const auto note = outputs_.encoded(session, sample.pts, packetizer_.configurationIsDue(), stats_);
  if (!note) return;
  stats_.frameEncoded();
  packetizer_.packetize(sample, *note, &session, veskoSafetyVer_, env_.scrambleKey,
                        packetizerOutput_);
}

void PacedVideoStream::compressionSessionDidDrop(media::CompressionSession& session,
                                                 media::MediaTime pts,
                                                 const std::optional<foundation::Error>&) {
  outputs_.dropped(session, pts, stats_);
}

void PacedVideoStream::sendPacket(uint16_t type, std::vector<uint8_t>&& bytes,
                                  media::MediaTime pts) {
  auto& out = sender_;
  // The pacer runs on the monotonic clock, so a step of the wall clock neither stalls nor
  // bursts the sender, and every deadline is computed from one reading of it.
  const foundation::TimePoint now = foundation::now();
  const double nowMs = std::chrono::duration<double, std::milli>(now.time_since_epoch()).count();
  const paced::Pacer::Decision d = pacer_.schedule(pts, nowMs, uptimeMs(), out.fps);
  // Packets leave in the order they were produced: a codec configuration and its picture
  // share a slot, and rounding must never put the picture first.
  const foundation::TimePoint deadline =
      std::max(now + std::chrono::duration_cast<foundation::Duration>(
                         std::chrono::duration<double, std::milli>(d.delayMs)),
               out.lastDeadline);
  out.lastDeadline = deadline;
  if (d.rebaseLogged) {
    KLOG_WARN("%s[%lu]: sender pacer rebase ptsDelta=%.3fs diff=%.1fms zeroDelayCnt=%ld", v_.name,
              instance_, d.ptsDelta, d.diffMs, long(d.zeroDelayCount));
  }
  writeMediaHeader(bytes, type, d.timestamp);
  auto packet = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  const uint64_t session = out.session;
  std::weak_ptr<PacedVideoStream> weak = shared_from_this();
  foundation::Scheduler::shared().schedule(deadline, *pacingQueue_, [weak, session, packet, type] {
    auto self = weak.lock();
    if (!self) return;
    auto& pacing = self->pacing_;
    if (pacing.session != session) return;
    const int64_t tag = ++pacing.sockTag;
    self->currentSockTag_ = tag;
    const int64_t before = self->backPressure().queuedWrites;
    if (auto* sink = self->delegate_.load()) sink->sendPacket(packet, tag);
    const int64_t after = self->backPressure().queuedWrites;
    const bool picture = type == kMediaPicture || type == kMediaScrambledPicture;
    self->stats_.packetSent(packet->size(), picture, before, after);
    if (picture) self->totalFramesSent_ = ++pacing.framesSent;
  });
}

void PacedVideoStream::toPacer(std::function<void(paced::Pacer&)> change) {
  // The pacer belongs to the encoder-output queue: a change asked for before a picture is
  // submitted runs there before that picture's output does.
  post(*encoderOutputQueue_,
       [change = std::move(change)](PacedVideoStream& self) { change(self.pacer_); });
}

rules::BackPressure PacedVideoStream::backPressure() {
  return env_.backPressure ? env_.backPressure() : fanOut().backPressure();
}

// ---------------------------------------------------------------------------------------------
// Requests (main queue)

void PacedVideoStream::requestKeyFrame() {
  // Admission owns the request: the next picture it admits is a key frame behind the
  // configuration.
  post(*captureQueue_, [](PacedVideoStream& self) {
    self.admission_.keyFrames.askForConfiguration();
    self.admission_.keyFrames.takeRequest(1);
  });
}

void PacedVideoStream::setPauseResumeMark(bool paused) {
  KLOG_INFO("%s[%lu]: pause changed old=%d new=%d %s=%p encoder=%p", v_.name, instance_,
            int(main_.paused), int(paused), v_.captureNoun, static_cast<void*>(main_.stream.get()),
            static_cast<void*>(main_.encoder.session.get()));
  main_.paused = paused;
  post(*captureQueue_, [paused](PacedVideoStream& self) { self.admission_.paused = paused; });
}

void PacedVideoStream::changeEncoderAttributeRelated(const EncoderAttributes& a) {
  if (env_.castingToSeveral()) {
    KLOG_INFO("%s[%lu]: ignoring encoder attribute request while cast-more list is non-empty",
              v_.name, instance_);
    return;
  }
  auto& c = main_.config;
  const auto request = EncoderRequest::read(a);
  request.applyInterval(c);
  const bool sizeRequested = request.sizeRequested();
  // Admission takes the interval and the request; a pending request of 1 brings the
  // configuration again with an immediate key frame.
  sendConfigurationToAdmission();
  post(*captureQueue_, [idrReq = request.idrReq, sizeRequested](PacedVideoStream& self) {
    auto& adm = self.admission_;
    if (idrReq) adm.keyFrames.takeRequest(*idrReq);
    if (!sizeRequested) {
      KLOG_INFO("%s[%lu]: request only updated IDR settings req=%ld interval=%ld", self.v_.name,
                self.instance_, long(adm.keyFrames.request()), long(adm.config.idrInterval));
    }
    if (adm.keyFrames.request() == 1) {
      self.resendConfiguration();
      self.requestImmediateIDRFrameIfPossible();
    }
  });
  if (!sizeRequested) return;
  const auto change = planConfigChange(c, request, getMyScreenRect(), RateFallback::KeepCurrent);
  if (change.action == ConfigChange::Action::Unchanged) return;
  c = change.config;
  if (change.action == ConfigChange::Action::Restart) {
    KLOG_INFO("enter changeEncoderAttributeRelated: %ldx%ld@%ld bitrate=%ld", long(c.width),
              long(c.height), long(c.fps), long(c.bitrate));
    // The new start hands admission the new configuration.
    stopScreenCapture(false);
    scheduleRestart();
    return;
  }
  sendConfigurationToAdmission();
  if (auto encoder = main_.encoder.session)
    applyRatePropertiesToEncoder(*encoder, c.fps, c.bitrate, v_.name);
  KLOG_INFO("%s[%lu]: applied live bitrate receiver=%ld effective=%ld old=%ld restart=0", v_.name,
            instance_, long(change.askedBitrate),
            long(rules::rateProperties(c.bitrate, c.fps).averageBitRate), long(change.oldBitrate));
}

void PacedVideoStream::onVirtualDisplayResolutionChanged() {
  if (!isCastSourceExtendDisplay_) return;
  if (!main_.config.fitToSource(getMyScreenRect())) return;
  stopScreenCapture(false);
  scheduleRestart();
}

}  // namespace cast
