#include "cast/paths/PacedVideoStream.h"

#include <cinttypes>
#include <cmath>

#include "cast/FrameScrambler.h"
#include "cast/KRVirtualDisplayManager.h"
#include "cast/MediaPacket.h"
#include "cast/StreamingEncoder.h"
#include "platform/foundation/Log.h"

namespace cast {

using foundation::uptimeMs;
using foundation::wallMs;
namespace {

std::atomic<unsigned long> gNextInstance{1};

bool throttle30(int64_t n) { return n == 1 || n % 30 == 0; }
bool throttle60(int64_t n) { return n == 1 || n % 60 == 0; }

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
      captureQueue_(foundation::DispatchQueue::serial(std::string(v_.queuePrefix) + ".capture")),
      encoderOutputQueue_(
          foundation::DispatchQueue::serial(std::string(v_.queuePrefix) + ".encoder-output")),
      pacingQueue_(
          foundation::DispatchQueue::serial(std::string(v_.queuePrefix) + ".sender-pacing")),
      packetizer_({.name = variant.name,
                   .configOnAnyFirstPicture = variant.configBeforeAnyFirstFrame,
                   .holdPicturesUntilKeyFrame = false,
                   .logKeyFrames = true,
                   .scrambledLog = variant.kind == Kind::DisplayStream
                                       ? "intel send encrypted buffer"
                                       : "veskoSafe , ARM send encrypted buffer"},
                  instance_),
      pacer_(variant.strictOrder) {
  veskoSafetyVer_ = env_.veskoSafetyVer;
  auto source = getMyScreenRect();
  if (v_.kind == Kind::DisplayStream) {
    KLOG_INFO("quen inter2, encoder begin width : %d , height: %d", int(source.width),
              int(source.height));
  }
  auto size = rules::scaleDown(int32_t(source.width), int32_t(source.height), rules::kMaxWidth,
                               rules::kMaxHeight);
  screenWidth_ = size.width;
  screenHeight_ = size.height;
  if (v_.kind == Kind::DisplayStream) {
    KLOG_INFO("inter2 encoder after width : %zu , height: %zu ,f:%ld", size_t(size.width),
              size_t(size.height), long(fps_.load()));
  } else {
    KLOG_INFO("ARM12 video session encoder after width : %zu , height: %zu ,f:%ld",
              size_t(size.width), size_t(size.height), long(fps_.load()));
  }
}

void PacedVideoStream::observe(const std::vector<std::string>& encoderNotifications) {
  std::weak_ptr<PacedVideoStream> weak = shared_from_this();
  for (const auto& name : encoderNotifications) {
    observations_.push_back(center().addObserver(name, [weak](const foundation::Notification& n) {
      auto self = weak.lock();
      if (!self) return;
      const auto* attrs = n.objectAs<EncoderAttributes>();
      self->changeEncoderAttributeRelated(attrs ? *attrs : EncoderAttributes{});
    }));
  }
  observations_.push_back(center().addObserver(kVirtualDisplayResolutionChangedNotification,
                                               [weak](const foundation::Notification&) {
                                                 if (auto self = weak.lock())
                                                   self->onVirtualDisplayResolutionChanged();
                                               }));
}

PacedVideoStream::~PacedVideoStream() {
  observations_.clear();
  endCaptureSession();
}

PacedVideoStream::Detached PacedVideoStream::detachCaptureSession() {
  std::lock_guard lock(refsMutex_);
  return {std::move(stream_), std::move(encoder_), std::move(keepAliveTimer_)};
}

// Detaches the capture, the encoder and the keep-alive timer, then stops them outside the lock.
void PacedVideoStream::endCaptureSession() {
  auto d = detachCaptureSession();
  if (d.keepAliveTimer) d.keepAliveTimer->invalidate();
  if (d.stream) d.stream->stopCapture(nullptr);
  if (d.encoder) d.encoder->invalidate();
}

foundation::NotificationCenter& PacedVideoStream::center() const { return env_.center(); }

std::shared_ptr<media::CompressionSession> PacedVideoStream::currentEncoder() const {
  std::lock_guard lock(refsMutex_);
  return encoder_;
}

bool PacedVideoStream::isStreaming() const { return currentEncoder() != nullptr; }

bool PacedVideoStream::hasCaptureStream() const {
  std::lock_guard lock(refsMutex_);
  return stream_ != nullptr;
}

rules::Size PacedVideoStream::getMyScreenRect() {
  return env_.screenSize(krVirtualDisplayManager_, isCastSourceExtendDisplay_);
}

// ---------------------------------------------------------------------------------------------
// Encoder

void PacedVideoStream::initEncoder() {
  std::shared_ptr<media::CompressionSession> old;
  {
    std::lock_guard lock(refsMutex_);
    old = std::move(encoder_);
  }
  if (old) old->invalidate();
  foundation::Error error;
  auto encoder = env_.createEncoder(screenWidth_, screenHeight_, this, encoderOutputQueue_, &error);
  {
    std::lock_guard lock(refsMutex_);
    encoder_ = encoder;
  }
  if (!encoder) {
    KLOG_ERROR("%s[%lu]: failed to create encoder size=%ldx%ld error=%s", v_.name, instance_,
               long(screenWidth_.load()), long(screenHeight_.load()), error.message.c_str());
    return;
  }
  pendingEncodeCount_ = 0;
  // A new encoder starts with a key frame behind its own codec configuration.
  keys_.firstFrame = true;
  keys_.resendSPSPPSForIDR = true;
  idrTime_ = 0;
  if (auto e = configureForStreaming(*encoder, fps_, bitrate_, v_.name)) {
    KLOG_ERROR("%s[%lu]: encoder prepare failed: %s", v_.name, instance_, e->message.c_str());
  }
  KLOG_INFO("%s[%lu]: encoder created=%p size=%ldx%ld fps=%ld bitrate=%d", v_.name, instance_,
            static_cast<void*>(encoder.get()), long(screenWidth_.load()),
            long(screenHeight_.load()), long(fps_.load()),
            int(rules::rateProperties(bitrate_, fps_).averageBitRate));
}

// ---------------------------------------------------------------------------------------------
// Start and stop

void PacedVideoStream::startScreenCapture() {
  if (hasCaptureStream()) return;
  const uint64_t session = ++captureSessionID_;
  keys_.firstFrame = true;
  captureStartTick_ = uptimeMs();
  hasSentStartupRecoveryIDR_ = false;
  consecutiveNetworkSkipCnt_ = 0;
  staleEncoderCallbackCnt_ = 0;
  stats_.reset(uptimeMs());
  stats_.resetRefusals();
  // The screen input takes the rate as it stands; every division by it uses at least 1.
  if (v_.kind == Kind::DisplayStream) fps_ = rules::effectiveFps(fps_);
  toPacer([](paced::Pacer& pacer) { pacer.reset(); });
  std::weak_ptr<PacedVideoStream> weak = shared_from_this();
  captureQueue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->lastSmoothPTS_ = media::MediaTime::invalid();
    self->lastAcceptedDisplayTime_ = 0;
    self->lastAcceptedActualPTS_ = media::MediaTime::invalid();
    self->keepAlive_ = {};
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
  env_.capture->getShareableContent([weak, session, id](auto content, auto) {
    std::optional<capture::DisplayInfo> display;
    if (content) {
      for (const auto& d : content->displays) {
        if (d.id == id) display = d;
      }
    }
    foundation::DispatchQueue::main().async([weak, session, display] {
      auto self = weak.lock();
      if (self && self->captureSessionID_ == session) self->openCapture(session, display);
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
    config.width = int(screenWidth_);
    config.height = int(screenHeight_);
    config.minimumFrameInterval =
        double(float(v_.minimumFrameIntervalFactor * (1.0 / double(rules::effectiveFps(fps_)))));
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
  {
    std::lock_guard lock(refsMutex_);
    stream_ = stream;
  }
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
    const auto interval = foundation::seconds(double(float(1.0 / rules::effectiveFps(fps_))));
    auto timer = foundation::Timer::schedule(*captureQueue_, interval, true, [weak, session] {
      if (auto self = weak.lock()) self->captureTimeout(session);
    });
    std::shared_ptr<foundation::Timer> old;
    {
      std::lock_guard lock(refsMutex_);
      old = std::exchange(keepAliveTimer_, timer);
    }
    if (old) old->invalidate();
  }
}

void PacedVideoStream::stopScreenCapture(bool destroy) {
  const uint64_t session = ++captureSessionID_;
  ++restartGeneration_;
  auto d = detachCaptureSession();
  if (v_.kind == Kind::DisplayStream) {
    if (d.keepAliveTimer) d.keepAliveTimer->invalidate();
    if (d.stream) {
      d.stream->stopCapture([](std::optional<foundation::Error> error) {
        if (error) KLOG_ERROR("ERROR - stopScreenCapture error %d", error->code);
      });
    }
    if (d.encoder) d.encoder->invalidate();
    {
      std::lock_guard lock(cachedBufferLock_);
      cachedPixelBuffer_.reset();
    }
    pendingEncodeCount_ = 0;
    KLOG_INFO("stop screen capture");
    return;
  }
  KLOG_INFO("ARMVideoStream[%lu]: stopScreenCapture called, isDestory: %d", (unsigned long)session,
            int(destroy));
  {
    std::lock_guard lock(cachedBufferLock_);
    cachedPixelBuffer_.reset();
  }
  if (d.stream) {
    KLOG_INFO("ARMVideoStream: Stopping screen capture session");
    d.stream->stopCapture(nullptr);
  }
  if (d.encoder) {
    KLOG_INFO("ARMVideoStream: Finishing encoder");
    d.encoder->invalidate();
  }
  pendingEncodeCount_ = 0;
  KLOG_INFO("ARMVideoStream: Screen capture stopped");
}

void PacedVideoStream::scheduleRestart() {
  // Runs right after a stop; any later stop moves the generation on and cancels this start.
  const uint64_t generation = restartGeneration_;
  std::weak_ptr<PacedVideoStream> weak = shared_from_this();
  foundation::DispatchQueue::main().asyncAfter(foundation::seconds(0.05), [weak, generation] {
    auto self = weak.lock();
    if (self && self->restartGeneration_ == generation) self->startScreenCapture();
  });
}

// ---------------------------------------------------------------------------------------------
// Pictures in (capture queue)

bool PacedVideoStream::submit(const media::VideoFramePtr& picture, media::MediaTime pts,
                              bool forced) {
  auto encoder = currentEncoder();
  ++pendingEncodeCount_;
  stats_.recordEncodeSubmission(pts, wallMs());
  const auto duration = media::MediaTime::make(1000000 / rules::effectiveFps(fps_), 1000000);
  if (encoder && encoder->encodeFrame(picture, pts, duration, forced)) return true;
  --pendingEncodeCount_;
  stats_.removeEncodeSubmission(pts);
  stats_.encoderRefused();
  return false;
}

void PacedVideoStream::captureStreamDidOutput(capture::CaptureStream& stream,
                                              const capture::CapturedSample& sample) {
  {
    std::lock_guard lock(refsMutex_);
    if (stream_.get() != &stream) return;
  }
  // A delivery without a picture is an unchanged screen: nothing to admit.
  if (!sample.picture) return;
  keepAlive_.pictureArrived();
  stats_.frameReceived();
  reportPipelineStatsIfNeeded();
  {
    std::lock_guard lock(cachedBufferLock_);
    cachedPixelBuffer_ = sample.picture;
  }
  const auto bp = backPressure();
  const auto decision =
      rules::decideAdmission({bp, bitrate_, fps_, pauseCast_, keys_.idrReq, pendingEncodeCount_});
  if (decision.verdict == rules::Admission::SkipNetwork) {
    const int64_t total = stats_.networkSkipped();
    const int64_t consecutive = ++consecutiveNetworkSkipCnt_;
    if (throttle60(consecutive)) {
      KLOG_WARN(
          "%s: network frame skipped — queueCount=%ld outstanding=%lu/%luB oldest=%.1fms "
          "(bloated=%d,queue=%d,stalled=%d) pauseCast=%d totalSkipped=%ld consecutive=%ld",
          v_.name, long(bp.queuedWrites), (unsigned long)bp.outstandingBytes,
          (unsigned long)decision.limit, bp.oldestWriteAgeMs, int(decision.bloated),
          int(decision.queue), int(decision.stalled), int(pauseCast_.load()), long(total),
          long(consecutive));
    }
    return;
  }
  if (decision.verdict == rules::Admission::SkipEncoderBusy) {
    const int64_t n = stats_.encoderRefused();
    if (throttle60(n)) {
      KLOG_INFO("%s: Frame dropped — encoder backpressure pending=%d max=%d totalDropped=%ld",
                v_.name, pendingEncodeCount_.load(), rules::kMaxPendingEncodes, long(n));
    }
    return;
  }
  const uint64_t now = uptimeMs();
  bool forced = rules::keyFrameForced(keys_.firstFrame, keys_.idrReq, idrInterval_, now, idrTime_);
  if (!forced && !hasSentStartupRecoveryIDR_ && captureStartTick_ != 0 &&
      now - captureStartTick_ >= 1800) {
    forced = true;
    hasSentStartupRecoveryIDR_ = true;
    keys_.resendSPSPPSForIDR = true;
    KLOG_INFO("%s[%lu]: sending startup 2s recovery IDR", v_.name, instance_);
  }
  if (forced) {
    idrTime_ = now;
    if (v_.kind == Kind::DisplayStream && keys_.firstFrame.exchange(false))
      keys_.resendSPSPPSForIDR = true;
    if (keys_.idrReq != 0) keys_.resendSPSPPSForIDR = true;
  }
  consecutiveNetworkSkipCnt_ = 0;

  media::MediaTime t;
  if (v_.displayTimeRateLimit) {
    const uint64_t displayNs = nanosecondsOf(sample.pts);
    if (!forced && paced::displayTimeTooSoon(lastAcceptedDisplayTime_, displayNs, fps_)) return;
    lastAcceptedDisplayTime_ = displayNs;
    t = displayNs ? nsTime(displayNs) : media::MediaTime::make(int64_t(now), 1000);
  } else {
    t = sample.pts.isValid() ? sample.pts : media::MediaTime::make(int64_t(now), 1000);
    if (!forced && paced::sampleTimeTooSoon(lastAcceptedActualPTS_, t, fps_)) return;
    lastAcceptedActualPTS_ = t;
  }
  bool rebase = forced;
  if (!forced) {
    auto s = paced::smoothPresentationTime(lastSmoothPTS_, t, fps_);
    t = s.pts;
    rebase = s.rebasePacer;
  }
  if (rebase) {
    toPacer([](paced::Pacer& pacer) { pacer.forceRebaseNextFrame(); });
  }
  lastSmoothPTS_ = t;
  submit(sample.picture, t, forced);
}

void PacedVideoStream::captureTimeout(uint64_t session) {
  if (session != captureSessionID_) return;
  if (!keepAlive_.tick(fps_)) return;
  media::VideoFramePtr cached;
  {
    std::lock_guard lock(cachedBufferLock_);
    cached = cachedPixelBuffer_;
  }
  if (!cached || pauseCast_) return;
  const auto decision = rules::decideAdmission(
      {backPressure(), bitrate_, fps_, false, keys_.idrReq, pendingEncodeCount_});
  if (decision.verdict != rules::Admission::Admit) return;
  const uint64_t now = uptimeMs();
  const bool forced =
      rules::keyFrameForced(keys_.firstFrame, keys_.idrReq, idrInterval_, now, idrTime_);
  if (forced) {
    idrTime_ = now;
    if (keys_.idrReq != 0) keys_.resendSPSPPSForIDR = true;
    toPacer([](paced::Pacer& pacer) { pacer.forceRebaseNextFrame(); });
  }
  const auto t = nsTime(uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(foundation::now().time_since_epoch())
          .count()));
  lastSmoothPTS_ = t;
  if (submit(cached, t, forced)) ++keepAliveEncodes_;
}

void PacedVideoStream::startupRecoveryTimer(uint64_t session) {
  if (session != captureSessionID_ || hasSentStartupRecoveryIDR_.exchange(true)) return;
  keys_.idrReq = 1;
  keys_.resendSPSPPSForIDR = true;
  requestImmediateIDRFrameIfPossible();
}

void PacedVideoStream::requestImmediateIDRFrameIfPossible() {
  if (v_.immediateIdrRebasesPacer) {
    toPacer([](paced::Pacer& pacer) { pacer.forceRebaseNextFrame(); });
  }
  keys_.resendSPSPPSForIDR = true;
  media::VideoFramePtr cached;
  {
    std::lock_guard lock(cachedBufferLock_);
    cached = cachedPixelBuffer_;
  }
  auto encoder = currentEncoder();
  if (keys_.idrReq != 1 || pauseCast_ || !cached || !encoder) return;
  const uint64_t now = uptimeMs();
  idrTime_ = now;
  KLOG_INFO("%s[%lu]: encoding immediate IDR for receiver request encoder=%p", v_.name, instance_,
            static_cast<void*>(encoder.get()));
  media::MediaTime t;
  if (v_.immediateIdrRebasesPacer) {
    t = media::MediaTime::make(int64_t(now), 1000);
    lastSmoothPTS_ = t;
  } else {
    t = nsTime(uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(foundation::now().time_since_epoch())
            .count()));
  }
  submit(cached, t, true);
}

// ---------------------------------------------------------------------------------------------
// Pictures out (encoder-output queue), then the pacing queue

void PacedVideoStream::compressionSessionDidEncode(media::CompressionSession& session,
                                                   const media::EncodedSample& sample) {
  auto encoder = currentEncoder();
  if (encoder.get() != &session) {
    const int64_t n = ++staleEncoderCallbackCnt_;
    if (throttle30(n)) {
      KLOG_INFO(
          "%s[%lu]: ignoring frame from stale encoder=%p currentEncoder=%p firstFrame=%d "
          "count=%ld",
          v_.name, instance_, static_cast<void*>(&session), static_cast<void*>(encoder.get()),
          int(keys_.firstFrame.load()), long(n));
    }
    return;
  }
  --pendingEncodeCount_;
  stats_.encodeFinished(sample.pts, wallMs());
  stats_.frameEncoded();
  const FrameNote note{keys_.firstFrame, ++outputCount_, keys_.idrReq, 0};
  if (keys_.resendSPSPPSForIDR) packetizer_.resendConfigurationWithNextKeyFrame();
  packetizer_.packetize(sample, note, &session, veskoSafetyVer_, env_.scrambleKey,
                        {[this](uint16_t type, std::vector<uint8_t>&& packet,
                                media::MediaTime pts) { sendPacket(type, std::move(packet), pts); },
                         [this](uint64_t) {
                           keys_.firstFrame = false;
                           keys_.resendSPSPPSForIDR = false;
                         },
                         [this](uint64_t) { keys_.idrReq = 0; }});
}

void PacedVideoStream::compressionSessionDidDrop(media::CompressionSession& session,
                                                 media::MediaTime pts,
                                                 const std::optional<foundation::Error>&) {
  auto encoder = currentEncoder();
  if (encoder.get() != &session) {
    const int64_t n = ++staleEncoderCallbackCnt_;
    if (throttle30(n)) {
      KLOG_INFO("%s[%lu]: ignoring stale dropped frame encoder=%p currentEncoder=%p count=%ld",
                v_.name, instance_, static_cast<void*>(&session), static_cast<void*>(encoder.get()),
                long(n));
    }
    return;
  }
  --pendingEncodeCount_;
  stats_.removeEncodeSubmission(pts);
  const int64_t n = stats_.encoderDropped();
  if (throttle30(n)) {
    KLOG_INFO("%s[%lu]: encoder dropped frame encoder=%p currentEncoder=%p pts=%.6f total=%ld",
              v_.name, instance_, static_cast<void*>(&session), static_cast<void*>(encoder.get()),
              pts.isValid() ? pts.seconds() : 0.0, long(n));
  }
}

void PacedVideoStream::sendPacket(uint16_t type, std::vector<uint8_t>&& bytes,
                                  media::MediaTime pts) {
  // The pacer runs on the monotonic clock, so a step of the wall clock neither stalls nor
  // bursts the sender, and every deadline is computed from one reading of it.
  const foundation::TimePoint now = foundation::now();
  const double nowMs = std::chrono::duration<double, std::milli>(now.time_since_epoch()).count();
  paced::Pacer::Decision d;
  foundation::TimePoint deadline;
  d = pacer_.schedule(pts, nowMs, uptimeMs(), fps_);
  // Packets leave in the order they were produced: a codec configuration and its picture
  // share a slot, and rounding must never put the picture first.
  deadline = std::max(now + std::chrono::duration_cast<foundation::Duration>(
                                std::chrono::duration<double, std::milli>(d.delayMs)),
                      lastDeadline_);
  lastDeadline_ = deadline;
  if (d.rebaseLogged) {
    KLOG_WARN("%s[%lu]: sender pacer rebase ptsDelta=%.3fs diff=%.1fms zeroDelayCnt=%ld", v_.name,
              instance_, d.ptsDelta, d.diffMs, long(d.zeroDelayCount));
  }
  writeMediaHeader(bytes, type, d.timestamp);
  auto packet = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  const uint64_t session = captureSessionID_;
  std::weak_ptr<PacedVideoStream> weak = shared_from_this();
  foundation::Scheduler::shared().schedule(deadline, *pacingQueue_, [weak, session, packet, type] {
    auto self = weak.lock();
    if (!self || self->captureSessionID_ != session) return;
    const int64_t tag = ++self->currentSockTag_;
    const int64_t before = self->backPressure().queuedWrites;
    if (auto* sink = self->delegate_.load()) sink->sendPacket(packet, tag);
    const int64_t after = self->backPressure().queuedWrites;
    const bool picture = type == kMediaPicture || type == kMediaScrambledPicture;
    self->stats_.packetSent(packet->size(), picture, before, after);
    if (picture) ++self->totalFramesSent_;
  });
}

void PacedVideoStream::toPacer(std::function<void(paced::Pacer&)> change) {
  // The pacer belongs to the encoder-output queue: a change asked for before a picture is
  // submitted runs there before that picture's output does.
  std::weak_ptr<PacedVideoStream> weak = weak_from_this();
  encoderOutputQueue_->async([weak, change = std::move(change)] {
    if (auto self = weak.lock()) change(self->pacer_);
  });
}

rules::BackPressure PacedVideoStream::backPressure() {
  return env_.backPressure ? env_.backPressure() : fanOut().backPressure();
}

void PacedVideoStream::reportPipelineStatsIfNeeded() {
  stats_.reportIfNeeded(uptimeMs(), fps_, pendingEncodeCount_, backPressure().queuedWrites,
                        v_.statsLabel, (unsigned long)captureSessionID_.load());
}

// ---------------------------------------------------------------------------------------------
// Requests (main queue)

void PacedVideoStream::requestKeyFrame() {
  std::weak_ptr<PacedVideoStream> weak = shared_from_this();
  foundation::DispatchQueue::main().async([weak] {
    if (auto self = weak.lock()) {
      self->keys_.firstFrame = true;
      self->keys_.idrReq = 1;
    }
  });
}

void PacedVideoStream::setPauseResumeMark(bool paused) {
  std::shared_ptr<capture::CaptureStream> stream;
  {
    std::lock_guard lock(refsMutex_);
    stream = stream_;
  }
  KLOG_INFO("%s[%lu]: pause changed old=%d new=%d %s=%p encoder=%p", v_.name, instance_,
            int(pauseCast_.load()), int(paused), v_.captureNoun, static_cast<void*>(stream.get()),
            static_cast<void*>(currentEncoder().get()));
  pauseCast_ = paused;
}

void PacedVideoStream::changeEncoderAttributeRelated(const EncoderAttributes& a) {
  if (env_.castingToSeveral()) {
    KLOG_INFO("%s[%lu]: ignoring encoder attribute request while cast-more list is non-empty",
              v_.name, instance_);
    return;
  }
  if (auto v = attribute(a, "encoder_req_idr")) keys_.idrReq = *v;
  if (auto v = attribute(a, "encoder_i_interval")) {
    idrInterval_ = *v < 1 ? rules::kDefaultIdrIntervalMs : *v;
  }
  auto ew = attribute(a, "encoder_width");
  auto eh = attribute(a, "encoder_height");
  auto ef = attribute(a, "encoder_fps");
  const bool sizeRequested = ew && eh && ef;
  if (!sizeRequested) {
    KLOG_INFO("%s[%lu]: request only updated IDR settings req=%ld interval=%ld", v_.name, instance_,
              long(keys_.idrReq.load()), long(idrInterval_.load()));
  }
  if (keys_.idrReq == 1) {
    keys_.resendSPSPPSForIDR = true;
    std::weak_ptr<PacedVideoStream> weak = shared_from_this();
    captureQueue_->async([weak] {
      if (auto self = weak.lock()) self->requestImmediateIDRFrameIfPossible();
    });
  }
  if (!sizeRequested) return;
  const rules::Size source = getMyScreenRect();
  const auto size =
      rules::scaleDown(int32_t(source.width), int32_t(source.height), int32_t(*ew), int32_t(*eh));
  const int64_t newFps = *ef > 0 ? *ef : fps_.load();
  const auto change = rules::encoderChange({screenWidth_, screenHeight_}, fps_, bitrate_, size,
                                           newFps, attribute(a, "encoder_bitrate"));
  if (!change.sizeOrRate && !change.bitrateChanged) return;
  const int64_t old = bitrate_;
  bitrate_ = change.bitrate;
  if (change.sizeOrRate) {
    screenWidth_ = size.width;
    screenHeight_ = size.height;
    fps_ = newFps;
    KLOG_INFO("enter changeEncoderAttributeRelated: %ldx%ld@%ld bitrate=%ld", long(size.width),
              long(size.height), long(newFps), long(change.bitrate));
    stopScreenCapture(false);
    scheduleRestart();
    return;
  }
  if (auto encoder = currentEncoder())
    applyRatePropertiesToEncoder(*encoder, fps_, bitrate_, v_.name);
  KLOG_INFO("%s[%lu]: applied live bitrate receiver=%ld effective=%ld old=%ld restart=0", v_.name,
            instance_, long(change.bitrate),
            long(rules::rateProperties(bitrate_, fps_).averageBitRate), long(old));
}

void PacedVideoStream::onVirtualDisplayResolutionChanged() {
  if (!isCastSourceExtendDisplay_) return;
  auto source = getMyScreenRect();
  auto size = rules::scaleDown(int32_t(source.width), int32_t(source.height), rules::kMaxWidth,
                               rules::kMaxHeight);
  if (size.width == screenWidth_ && size.height == screenHeight_) return;
  screenWidth_ = size.width;
  screenHeight_ = size.height;
  stopScreenCapture(false);
  scheduleRestart();
}

}  // namespace cast
