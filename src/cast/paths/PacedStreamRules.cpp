/*
 * Decides by arithmetic alone which pictures are admitted, what time they carry and when their
 * packets leave. The admission and smoothing functions keep no state, so callers pass in the last
 * time; KeepAlive and Pacer carry theirs from call to call. A picture that smoothing leaves
 * untouched asks for a new pacer anchor.
 */
#include "cast/paths/PacedStreamRules.h"

#include <algorithm>
#include <cmath>

#include "cast/MediaPacket.h"
#include "cast/VideoStreamRules.h"

namespace cast::paced {

bool displayTimeTooSoon(uint64_t lastNs, uint64_t nowNs, int64_t fps) {
  if (lastNs == 0 || nowNs == 0) return false;
  const uint64_t gap = nowNs - lastNs;  // unsigned: an earlier time reads as a huge gap
  // At an effective 50 fps the interval is 20 ms and the limit 11.6 ms: a gap of 11 ms is dropped,
  // one of 12 ms passes.
  const double limit = double(1000000000 / rules::effectiveFps(fps)) * 0.58;
  return double(gap) < limit;
}

bool sampleTimeTooSoon(media::MediaTime last, media::MediaTime t, int64_t fps) {
  if (!last.isValid() || !t.isValid()) return false;
  const double a = t.seconds() - last.seconds();
  return a > 0 && a < 0.84 * (1.0 / double(rules::effectiveFps(fps)));
}

Smoothed smoothPresentationTime(media::MediaTime last, media::MediaTime t, int64_t fps) {
  const double interval = 1.0 / double(rules::effectiveFps(fps));
  if (!last.isValid() || !t.isValid()) return {t, true};
  const double a = t.seconds() - last.seconds();
  if (!std::isfinite(a) || a >= 2 * interval || a <= -0.5 * interval) return {t, true};
  const double e = a - interval;
  double gain = 0.1, bound = 0.001;
  if (std::fabs(e) > 0.025) {
    gain = 0.3;
    bound = 0.0045;
  } else if (std::fabs(e) > 0.01) {
    gain = 0.2;
    bound = 0.0025;
  }
  // The step moves only part of the way to the real gap. At 50 fps a gap of 26 ms is 6 ms over, so
  // the step becomes 20.6 ms.
  const double c = std::clamp(e * gain, -bound, bound);
  const int64_t stepUs = std::llround((interval + c) * 1e6);
  const int64_t lastUs = std::llround(last.seconds() * 1e6);
  return {media::MediaTime::make(lastUs + stepUs, 1000000), false};
}

bool KeepAlive::tick(int64_t fps) {
  const int64_t p = 1000 / rules::effectiveFps(fps);
  // Tested before the count rises: at 50 fps the ticks see 0, 20 and 40 ms, so the third is the
  // first to reach 2 * p.
  const bool reencode = sinceLastPictureMs >= 2 * p;
  sinceLastPictureMs += p;
  return reencode;
}

double Pacer::frameSlotMs(int64_t fps) {
  return std::min(40.0, 1000.0 / double(rules::effectiveFps(fps)));
}

void Pacer::reset() {
  forceRebase_ = true;
  basePts_ = media::MediaTime::invalid();
  baseNtp_ = 0;
  baseWallMs_ = 0;
  lastSlotMs_ = 0;
  zeroDelayCount_ = 0;
}

Pacer::Decision Pacer::schedule(media::MediaTime pts, double now, uint64_t uptimeMs, int64_t fps) {
  const double slot = frameSlotMs(fps);
  Decision out;
  bool rebase = false;
  double d = 0;
  if (forceRebase_) {
    forceRebase_ = false;
    rebase = true;
  } else if (!basePts_.isValid() || !pts.isValid()) {
    rebase = true;
  } else {
    d = pts.seconds() - basePts_.seconds();
    const double diff = 1000 * d + baseWallMs_ - now;
    // An on-time packet takes back one late one instead of clearing the count, so lateness that
    // keeps returning still reaches 3.
    zeroDelayCount_ = diff <= 0 ? zeroDelayCount_ + 1 : std::max<int64_t>(zeroDelayCount_ - 1, 0);
    if (d < 0 || !std::isfinite(d) || diff < -60 || diff > 150 + slot || zeroDelayCount_ >= 3) {
      rebase = true;
      out.rebaseLogged = true;
      out.ptsDelta = d;
      out.diffMs = diff;
      out.zeroDelayCount = zeroDelayCount_;
    }
  }
  if (rebase) {
    basePts_ = pts;
    baseNtp_ = ntpTimeFromMilliseconds(uptimeMs);
    // Anchoring one slot ahead of now leaves later packets room to be late before their delay
    // falls to zero.
    baseWallMs_ = now + slot;
    zeroDelayCount_ = 0;
    if (strictOrder_) lastSlotMs_ = now;
    d = 0;
    out.rebased = true;
  }
  // The upper 32 bits count seconds, so d = 0.5 adds 2147483648. A negative or non-finite d has
  // already been rebased to 0.
  out.timestamp = d == 0 ? baseNtp_ : baseNtp_ + uint64_t(std::llround(d * 4294967296.0));
  double target = 1000 * d + baseWallMs_;
  if (strictOrder_) {
    // A configuration and a picture with the same time and a target of 100 get slots 100 and 101.
    if (target < lastSlotMs_ + 1) target = lastSlotMs_ + 1;
    lastSlotMs_ = target;
  }
  out.slotMs = target;
  out.delayMs = std::clamp(target - now, 0.0, slot);
  return out;
}

}  // namespace cast::paced
