/*
 * Turns plain figures such as sizes, rates, times and socket counts into decisions for the video
 * stream. No function here keeps state: the caller holds the last times and pending requests and
 * passes them in. A frame rate used as a divisor goes through effectiveFps first, so 0 or less
 * counts as 1.
 */
#include "cast/VideoStreamRules.h"

#include <algorithm>
#include <cmath>

namespace cast::rules {

Size scaleDown(int32_t w, int32_t h, int32_t boxW, int32_t boxH) {
  int64_t ow = w, oh = h;
  if (int64_t(w) * h > int64_t(boxW) * boxH) {
    // A square source takes the rotated box: 2000x2000 is fitted into 1080x1920 and comes out as
    // 1080x1080.
    const int32_t bw = w > h ? boxW : boxH;
    const int32_t bh = w > h ? boxH : boxW;
    // Single precision on purpose: receivers were tuned to the sizes this arithmetic gives
    // (1920x1200 becomes 1727, then the even 1728).
    const float r = std::max(float(w) / float(bw), float(h) / float(bh));
    oh = static_cast<int64_t>(std::floor(float(h) / r));
    ow = static_cast<int64_t>(std::floor(float(w) / r));
  }
  return {(ow + 1) & ~int64_t(1), (oh + 1) & ~int64_t(1)};
}

uint64_t outstandingLimit(int64_t bitrate, int64_t fps) {
  const double byteRate = bitrate > 0 ? double(bitrate) / 8.0 : 838860.75;
  // At the default bitrate and 30 fps the window is 80 ms and the product 134217 bytes, so the
  // 786432 minimum applies. From 25 fps up, only bitrates above 39321600 exceed it.
  const double windowMs = std::max(2000.0 / double(effectiveFps(fps)), 80.0);
  const auto limit = static_cast<uint64_t>(std::floor(windowMs / 1000.0 * byteRate * 2.0));
  return std::max<uint64_t>(limit, 786432);
}

AdmissionDecision decideAdmission(const AdmissionInput& in) {
  AdmissionDecision d;
  d.limit = outstandingLimit(in.bitrate, in.fps);
  d.bloated = in.socket.outstandingBytes > d.limit && in.socket.oldestWriteAgeMs > 80;
  d.queue = in.socket.queuedWrites > 5;
  d.stalled = in.socket.oldestWriteAgeMs > 250;
  const bool forcedThrough = in.idrReq == 1;
  // A pause holds every picture back, a key frame the receiver asked for too: nothing of the
  // screen leaves until the user resumes (the request is still pending then).
  if (in.paused || ((d.bloated || d.queue || d.stalled) && !forcedThrough)) {
    d.verdict = Admission::SkipNetwork;
  } else if (in.pendingEncodes >= kMaxPendingEncodes && !forcedThrough) {
    d.verdict = Admission::SkipEncoderBusy;
  }
  return d;
}

bool keyFrameForced(bool firstFrame, int64_t idrReq, int64_t idrIntervalMs, uint64_t nowMs,
                    uint64_t idrTimeMs) {
  // An interval of 0 or less turns periodic key frames off. The subtraction is unsigned, so nowMs
  // must not be before idrTimeMs.
  return firstFrame || idrReq != 0 ||
         (idrIntervalMs > 0 && nowMs - idrTimeMs >= uint64_t(idrIntervalMs));
}

bool tooSoon(media::MediaTime last, media::MediaTime t, int64_t fps) {
  if (!last.isValid() || !t.isValid()) return false;
  // At 30 fps the bound is about 21.7 ms: a frame 16.7 ms after the last is too soon, one 33.3 ms
  // after passes.
  return t.seconds() - last.seconds() < 0.65 * (1.0 / double(effectiveFps(fps)));
}

EncoderChange encoderChange(Size current, int64_t fps, int64_t bitrate, Size wanted,
                            int64_t wantedFps, std::optional<int64_t> askedBitrate) {
  EncoderChange c;
  c.bitrate = (askedBitrate && *askedBitrate > 0) ? *askedBitrate : bitrate;
  c.sizeOrRate = wanted != current || wantedFps != fps;
  c.bitrateChanged = c.bitrate >= 1 && c.bitrate != bitrate;
  return c;
}

RateProperties rateProperties(int64_t bitrate, int64_t fps) {
  const int64_t b = bitrate > 0 ? bitrate : kDefaultBitrate;
  // The default 6710886 bit/s gives 1048576 bytes.
  int64_t limit = static_cast<int64_t>(std::ceil(double(b) / 8.0 * 1.25));
  if (limit <= 131072) limit = 131072;
  return {b, effectiveFps(fps), limit};
}

}  // namespace cast::rules
