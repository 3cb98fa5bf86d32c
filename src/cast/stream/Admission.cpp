/*
 * Decides, picture by picture, what reaches the encoder. A captured delivery passes the gate, the
 * key-frame book, the path's rate limit and optional smoothing before submit(); requests, recovery
 * and the keep-alive tick take shorter routes there with the picture the intake keeps.
 * Configuration resends and pacer rebases are posted before the picture they belong to is
 * submitted. Apart from the atomic read-outs this state has no lock, so the messages must all run
 * on one queue.
 */
#include "cast/stream/Admission.h"

#include <chrono>

#include "cast/stream/EncoderOutputs.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Scheduler.h"

namespace cast {

namespace {

media::MediaTime admissionMs(uint64_t ms) { return media::MediaTime::make(int64_t(ms), 1000); }

media::MediaTime admissionNs(uint64_t ns) {
  return media::MediaTime::make(int64_t(ns), 1000000000);
}

// Now on the monotonic clock, in ns: the time of a picture made here rather than captured.
media::MediaTime monotonicNow() {
  return admissionNs(uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(foundation::now().time_since_epoch())
          .count()));
}

// Nanoseconds of a presentation time (0 for an invalid one).
uint64_t nanosecondsOf(media::MediaTime t) {
  if (!t.isValid() || t.value < 0) return 0;
  const auto v = uint64_t(t.value), s = uint64_t(t.timescale);
  // Whole seconds and remainder are scaled apart, because v * 1000000000 would overflow 64 bits
  // for large values. With v = 90090 and s = 90000 this gives 1000000000 + 90 * 1000000000 / 90000
  // = 1001000000.
  return (v / s) * 1000000000ull + (v % s) * 1000000000ull / s;
}

}  // namespace

Admission::Admission(const StreamPolicy& policy, unsigned long instance, PipelineStatistics& stats,
                     const CaptureIntake& intake, Links links)
    : policy_(policy),
      instance_(instance),
      stats_(stats),
      intake_(intake),
      links_(std::move(links)),
      gate_(policy.name) {}

void Admission::startSession(uint64_t session, const VideoConfig& config, bool paused,
                             uint64_t tickMs) {
  session_ = session;
  config_ = config;
  paused_ = paused;
  captureStartTick_ = tickMs;
  sentStartupRecoveryIDR_ = false;
  gate_.resetSkipRun();
  // Clears the reference times so the new capture is not rate-limited or smoothed against the
  // previous one.
  lastSmoothPTS_ = lastAcceptedActualPTS_ = media::MediaTime::invalid();
  lastAcceptedDisplayTime_ = 0;
  keepAlive_ = {};
  // The receiver needs a configuration before the first picture of the new capture.
  keyFrames_.askForConfiguration();
}

void Admission::feed(const EncoderLink& encoder) {
  encoder_ = encoder;
  keyFrames_.forgetLastKeyFrame();
  if (encoder.session) keyFrames_.askForConfiguration();
}

void Admission::end(uint64_t session) {
  // Taking the new count makes ticks and timers that still carry the old session fail their
  // comparison.
  session_ = session;
  encoder_ = {};
}

void Admission::takeRequest(int64_t idrReq) {
  keyFrames_.takeRequest(idrReq);
  // Other threads read this atomic copy, so whatever changes the book's request must refresh it,
  // as report() does too.
  idrReqMirror_ = idrReq;
}

void Admission::report(const KeyFrameBook::Change& change) {
  change(keyFrames_);
  idrReqMirror_ = keyFrames_.request();
}

void Admission::requestKeyFrame() {
  keyFrames_.askForConfiguration();
  takeRequest(1);
}

void Admission::receiverRequest(std::optional<int64_t> idrReq, bool sizeRequested) {
  if (idrReq) takeRequest(*idrReq);
  if (!sizeRequested) {
    if (auto suffix = mayLogRequestLine("interval only")) {
      KLOG_INFO("%s[%lu]: request only updated IDR settings req=%ld interval=%ld%s", policy_.name,
                instance_, long(keyFrames_.request()), long(config_.idrInterval), suffix->c_str());
    }
  }
  // Tests the book rather than the argument, so a request of 1 still pending from earlier also
  // counts when this message brings none.
  if (keyFrames_.request() != 1) return;
  // Posted before the immediate key frame is submitted, so it is there when that comes out.
  links_.resendConfiguration();
  immediateKeyFrame();
}

std::optional<std::string> Admission::mayLogRequestLine(std::string_view kind) {
  auto verdict = requestLines_.admit("receivers", kind, foundation::now());
  if (!verdict) return std::nullopt;
  return foundation::PeerWarningLimiter::suffix(verdict);
}

void Admission::recoveryKeyFrame() {
  takeRequest(1);
  immediateKeyFrame();
}

void Admission::startupRecoveryTimer(uint64_t session) {
  // The session is compared first, so a stale timer does not use up the one recovery per capture.
  // The flag is shared with admit(): whichever gets there first sends it.
  if (session != session_ || std::exchange(sentStartupRecoveryIDR_, true)) return;
  takeRequest(1);
  links_.resendConfiguration();
  immediateKeyFrame();
}

void Admission::immediateKeyFrame() {
  // These posts go out even if the checks below then find nothing to encode.
  if (policy_.immediateKeyFrameRebasesPacer) links_.rebasePacer();
  if (policy_.keyFrameRequestResendsConfiguration) links_.resendConfiguration();
  const auto cached = intake_.picture();
  if (keyFrames_.request() != 1 || paused_ || !encoder_.session || !cached) return;
  const uint64_t now = foundation::uptimeMs();
  // Recorded ahead of submit(), which takes the picture's note from the book.
  keyFrames_.keyFrameForcedAt(now);
  if (auto suffix = mayLogRequestLine("immediate key frame")) {
    KLOG_INFO("%s[%lu]: encoding immediate IDR for receiver request encoder=%p%s", policy_.name,
              instance_, static_cast<void*>(encoder_.session.get()), suffix->c_str());
  }
  // The display stream times pictures on the monotonic clock, the others on uptime ms.
  const auto t =
      policy_.rateLimit == StreamPolicy::RateLimit::DisplayTime ? monotonicNow() : admissionMs(now);
  // Smoothing of the next captured picture continues from this time instead of the one before it.
  if (policy_.immediateKeyFrameRebasesPacer) lastSmoothPTS_ = t;
  submit(cached, t, true);
}

bool Admission::submit(const media::VideoFramePtr& picture, media::MediaTime pts, bool forced) {
  // One frame's length in microseconds: an effective rate of 60 gives 16666.
  const auto duration = media::MediaTime::make(1000000 / rules::effectiveFps(config_.fps), 1000000);
  if (submitPicture(encoder_, picture, pts, duration, forced, keyFrames_.note(), links_.sendNote,
                    stats_))
    return true;
  gate_.encoderRefused();
  return false;
}

void Admission::admit(const capture::CapturedSample& sample) {
  const auto& p = policy_;
  if (sample.picture) keepAlive_.pictureArrived();
  // The gate comes before any key-frame bookkeeping, so a picture held back leaves the start-up
  // recovery and a due configuration for a later one.
  const auto decision = gate_.decide({links_.backPressure(), config_.bitrate, config_.fps, paused_,
                                      keyFrames_.request(), encoder_.pendingCount()},
                                     stats_);
  if (decision.verdict != rules::Admission::Admit) return;
  const uint64_t now = foundation::uptimeMs();
  // The recovery below applies only when no key frame is due anyway, and a start tick of 0 turns
  // it off. With a start tick of 5000, the first picture admitted at 6800 ms or later becomes the
  // recovery key frame.
  bool forced = keyFrames_.keyFrameDue(config_.idrInterval, now);
  if (p.startupRecoveryAtAdmission && !forced && !sentStartupRecoveryIDR_ &&
      captureStartTick_ != 0 && now - captureStartTick_ >= 1800) {
    forced = true;
    sentStartupRecoveryIDR_ = true;
    links_.resendConfiguration();
    KLOG_INFO("%s[%lu]: sending startup 2s recovery IDR", p.name, instance_);
  }
  // A delivery without a picture (an unchanged screen) only brings a due key frame, of the
  // picture kept.
  media::VideoFramePtr picture = sample.picture;
  if (!picture) {
    if (!forced) return;
    picture = intake_.picture();
    if (!picture) return;
  }
  if (forced) {
    if (p.keyFrameDueLog) KLOG_DEBUG("%s", p.keyFrameDueLog);
    keyFrames_.keyFrameForcedAt(now);
    // The policy is tested first, so a path without this option does not take the due mark out of
    // the book.
    if (p.configurationWithNextKeyFrame && keyFrames_.takeConfigurationDue()) {
      links_.resendConfiguration();
    }
    if (p.keyFrameRequestResendsConfiguration && keyFrames_.request() != 0) {
      links_.resendConfiguration();
    }
  }

  // The picture's time, and the rate limit on it (a forced key frame always passes).
  media::MediaTime t;
  switch (p.rateLimit) {
    case StreamPolicy::RateLimit::DisplayTime: {
      const uint64_t displayNs = nanosecondsOf(sample.pts);
      // Returns before the reference is updated: spacing is measured from the last accepted
      // picture, not the last one delivered. A forced picture skips the test but still moves the
      // reference.
      if (!forced && paced::displayTimeTooSoon(lastAcceptedDisplayTime_, displayNs, config_.fps))
        return;
      lastAcceptedDisplayTime_ = displayNs;
      // A display time of 0 means none was usable, so uptime stands in.
      t = displayNs ? admissionNs(displayNs) : admissionMs(now);
      break;
    }
    case StreamPolicy::RateLimit::SampleTime:
      t = sample.pts.isValid() ? sample.pts : admissionMs(now);
      if (!forced && paced::sampleTimeTooSoon(lastAcceptedActualPTS_, t, config_.fps)) return;
      lastAcceptedActualPTS_ = t;
      break;
    case StreamPolicy::RateLimit::PresentationTime:
      t = sample.pts.isValid() ? sample.pts : admissionMs(now);
      if (!forced && rules::tooSoon(lastAcceptedActualPTS_, t, config_.fps)) return;
      lastAcceptedActualPTS_ = t;
      break;
  }
  if (p.smoothing) {
    // A key frame keeps its own time and re-anchors the pacer. Other pictures get a time smoothed
    // from the previous one, and rebase only if the smoothing asks for it.
    bool rebase = forced;
    if (!forced) {
      const auto s = paced::smoothPresentationTime(lastSmoothPTS_, t, config_.fps);
      t = s.pts;
      rebase = s.rebasePacer;
    }
    if (rebase) links_.rebasePacer();
    lastSmoothPTS_ = t;
  }
  submit(picture, t, forced);
}

void Admission::keepAliveTick(uint64_t session) {
  if (session != session_) return;
  if (!keepAlive_.tick(config_.fps)) return;
  const auto cached = intake_.picture();
  if (!cached || paused_) return;
  // Not a captured picture: no skip is counted against the network.
  const auto decision =
      rules::decideAdmission({links_.backPressure(), config_.bitrate, config_.fps, false,
                              keyFrames_.request(), encoder_.pendingCount()});
  if (decision.verdict != rules::Admission::Admit) return;
  const uint64_t now = foundation::uptimeMs();
  const bool forced = keyFrames_.keyFrameDue(config_.idrInterval, now);
  if (forced) {
    keyFrames_.keyFrameForcedAt(now);
    if (keyFrames_.request() != 0) links_.resendConfiguration();
    links_.rebasePacer();
  }
  const auto t = monotonicNow();
  lastSmoothPTS_ = t;
  // Only re-encodes the encoder accepted are counted.
  if (submit(cached, t, forced)) ++keepAliveEncodes_;
}

}  // namespace cast
