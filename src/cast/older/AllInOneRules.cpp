/*
 * Turns sizes, rates and times passed in by the caller into encoder and pointer settings. No state
 * is kept here: elapsed times come in as arguments and the caller stores what is returned. Both
 * size functions fit first and round up afterwards.
 */
#include "cast/older/AllInOneRules.h"

#include <algorithm>

namespace cast::older {

namespace {

constexpr int64_t kMaxArea = 1920 * 1080;

int64_t roundUpTo(int64_t v, int64_t m) { return (v + m - 1) / m * m; }

// Divides both sides by the larger of the two ratios to the box, in single precision.
rules::Size fit(int64_t w, int64_t h, int64_t boxW, int64_t boxH) {
  // The larger ratio decides, so neither side leaves the box: 2560x1600 in 1920x1080 gives ratios
  // 1.333 and 1.481, and dividing by 1.481 gives about 1728x1080. If float error cuts 1080 to
  // 1079, the callers' rounding up restores it.
  const float factor = std::max(float(w) / float(boxW), float(h) / float(boxH));
  return {int64_t(float(w) / factor), int64_t(float(h) / factor)};
}

}  // namespace

rules::Size creationSize(SenderKind kind, int64_t w, int64_t h) {
  rules::Size s{w, h};
  if (w * h > kMaxArea) s = w > h ? fit(w, h, 1920, 1080) : fit(w, h, 1080, 1920);
  const int64_t m = kind == SenderKind::ScreenInput ? 8 : 2;
  return {roundUpTo(s.width, m), roundUpTo(s.height, m)};
}

rules::Size requestedSize(int64_t w, int64_t h, int64_t wantW, int64_t wantH) {
  rules::Size s{w, h};
  // Without a positive box of smaller area the native size stays.
  if (wantW > 0 && wantH > 0 && wantW * wantH < w * h)
    s = w > h ? fit(w, h, wantW, wantH) : fit(w, h, wantH, wantW);
  return {roundUpTo(s.width, 2), roundUpTo(s.height, 2)};
}

EncoderRates encoderRates(SenderKind kind, int64_t screenHeight, int64_t bitrate,
                          bool isCpuBrandOfApple, bool platformIs811) {
  constexpr int64_t kOneDayOfFrames = 1440000;
  if (kind == SenderKind::ScreenInput)
    return {bitrate < 1 ? 6710886 : bitrate, 1048576, kOneDayOfFrames};
  if (isCpuBrandOfApple) {
    if (platformIs811) return {8388608, 20971520, std::nullopt};
    return {5242880, 20971520, 4};
  }
  if (screenHeight <= 1080) return {bitrate < 1 ? 3355443 : bitrate, 1048576, kOneDayOfFrames};
  return {bitrate < 1 ? 6710886 : bitrate, 2097152, kOneDayOfFrames};
}

bool keyFrameForced(bool firstFrame, int64_t idrReq, int64_t intervalMs, uint64_t nowMs,
                    uint64_t idrTimeMs) {
  if (firstFrame || idrReq != 0) return true;
  // The order check keeps the unsigned subtraction from wrapping when nowMs is behind idrTimeMs.
  return intervalMs > 0 && nowMs >= idrTimeMs && nowMs - idrTimeMs >= uint64_t(intervalMs);
}

RepeatCheck repeatCheck(bool holdsPicture, int64_t sinceLastFrameMs, int64_t fps) {
  const int64_t step = 1000 / std::max<int64_t>(fps, 1);
  // At 20 fps the step is 50 ms and repeats start at 100 ms, going on each tick until the caller
  // resets the time.
  return {holdsPicture && sinceLastFrameMs >= 2 * step, sinceLastFrameMs + step};
}

CursorPoint cursorPoint(double x, double y, int64_t screenWidth, int64_t screenHeight) {
  if (screenWidth <= 0 || screenHeight <= 0) return {};
  auto scale = [](double v, double space, double side) {
    // The tests below are negated so that a NaN leaves at the first one instead of being
    // converted.
    const float f = float(v * space / side + 0.5);
    // Held to the 32-bit range, so a pointer far off any screen cannot overflow the field.
    if (!(f > -2147483520.0f)) return int32_t(-2147483520);
    if (!(f < 2147483520.0f)) return int32_t(2147483520);
    return int32_t(f);
  };
  return {scale(x, 1920, double(screenWidth)), scale(y, 1080, double(screenHeight))};
}

std::array<uint8_t, 32> cursorPacket(bool visible, CursorPoint p) {
  std::array<uint8_t, 32> packet{};
  packet[0] = 0x29;
  packet[1] = 0x29;
  packet[4] = visible ? 1 : 0;
  for (int i = 0; i < 4; ++i) {
    packet[size_t(8 + i)] = uint8_t(uint32_t(p.x) >> (8 * i));
    packet[size_t(12 + i)] = uint8_t(uint32_t(p.y) >> (8 * i));
  }
  return packet;
}

}  // namespace cast::older
