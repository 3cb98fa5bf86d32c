#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "cast/VideoStreamRules.h"

// The pure decisions of the older all-in-one senders: picture sizes, encoder rates, key frames,
// the repeat of a still picture and the pointer-position packet. Kept apart so they can be
// checked as tables.
namespace cast::older {

// The two video senders (screen input and display stream).
enum class SenderKind { ScreenInput, DisplayStream };

// The size a sender is created with: a source larger in area than 1920x1080 is fitted into it
// (1080x1920 for a portrait source), dividing in single precision and truncating; then the
// screen input rounds each side up to a multiple of 8 and the display stream up to even.
rules::Size creationSize(SenderKind kind, int64_t nativeWidth, int64_t nativeHeight);

// The size a receiver's request gives: the native size fitted into the asked box when the box is
// smaller in area (the box turned to the source's orientation), each side rounded up to even.
rules::Size requestedSize(int64_t nativeWidth, int64_t nativeHeight, int64_t wantedWidth,
                          int64_t wantedHeight);

// Encoder rate settings of one sender.
struct EncoderRates {
  int64_t averageBitRate = 0;
  int64_t dataRateLimitBytes = 0;              // per second
  std::optional<int64_t> maxKeyFrameInterval;  // frames; none: left at the encoder's default
};
EncoderRates encoderRates(SenderKind kind, int64_t screenHeight, int64_t bitrate,
                          bool isCpuBrandOfApple, bool platformIs811);

// A key frame is forced for the first frame, while the receiver's key-frame request is set, and
// every `intervalMs` (when above 0) since the last forced one.
bool keyFrameForced(bool firstFrame, int64_t idrReq, int64_t intervalMs, uint64_t nowMs,
                    uint64_t idrTimeMs);

// The display stream's repeat check, once a tick: the held picture is encoded again once
// `sinceLastFrameMs` reaches two steps of 1000 / fps ms. Returns whether to repeat it and the
// new time since the last frame (one step more).
struct RepeatCheck {
  bool repeat = false;
  int64_t sinceLastFrameMs = 0;
};
RepeatCheck repeatCheck(bool holdsPicture, int64_t sinceLastFrameMs, int64_t fps);

// The pointer position in the receiver's 1920x1080 space: p × 1920 ÷ width + 0.5 (and 1080 for
// y), computed in double precision, narrowed to single precision and truncated.
struct CursorPoint {
  int32_t x = 0;
  int32_t y = 0;
};
CursorPoint cursorPoint(double x, double y, int64_t screenWidth, int64_t screenHeight);

// The 32-byte pointer-position packet (little-endian):
//
//    0    1    2    4         5       8          12         16                 32
//   +----+----+----+---------+-------+----------+----------+------------------+
//   |0x29|0x29| 0 0|visible 1| 0 0 0 | x int32  | y int32  | zero (16 bytes)  |
//   +----+----+----+---------+-------+----------+----------+------------------+
std::array<uint8_t, 32> cursorPacket(bool visible, CursorPoint point);

}  // namespace cast::older
