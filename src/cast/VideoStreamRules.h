#pragma once

#include <cstdint>
#include <optional>

#include "platform/media/MediaTime.h"

// The pure decisions of the video stream: picture size, admission of a captured frame, key
// frames and encoder rates. Kept apart so they can be checked as tables.
namespace cast::rules {

inline constexpr int64_t kDefaultBitrate = 6710886;         // bit/s when none is set
inline constexpr int64_t kDefaultIdrIntervalMs = 86400000;  // 24 h: in effect no periodic key
inline constexpr int kMaxPendingEncodes = 5;
inline constexpr int32_t kMaxWidth = 1920;
inline constexpr int32_t kMaxHeight = 1080;

struct Size {
  int64_t width = 0;
  int64_t height = 0;
  bool operator==(const Size&) const = default;
};

// Fits (w, h) into the box (rotated for portrait and square sources) when its area is larger
// than the box's, then rounds each side up to even. The area test, not the sides, decides:
// 2000x1000 stays as it is in a 1920x1080 box.
Size scaleDown(int32_t w, int32_t h, int32_t boxW, int32_t boxH);

// The figures of the connected receiver's video socket.
struct BackPressure {
  int64_t queuedWrites = 0;
  uint64_t outstandingBytes = 0;
  double oldestWriteAgeMs = 0;
};

// Outstanding-byte limit: twice the data of two frame intervals or 80 ms, whichever is
// longer, and at least 768 KiB.
uint64_t outstandingLimit(int64_t bitrate, int64_t fps);

// What may wait to be written on one video connection before its receiver counts as no longer
// reading and the connection ends. Admission keeps the lead connection far below it (late
// pictures are dropped there); the bound is for a receiver no admission looks at (one that
// joined a running share) and for key frames forced through: seconds of pictures at the highest
// rates.
inline constexpr uint64_t kVideoWriteBacklogLimit = 32 * 1024 * 1024;

enum class Admission { Admit, SkipNetwork, SkipEncoderBusy };

struct AdmissionInput {
  BackPressure socket;
  int64_t bitrate = 0;
  int64_t fps = 30;
  bool paused = false;
  int64_t idrReq = 0;
  int pendingEncodes = 0;
};

struct AdmissionDecision {
  Admission verdict = Admission::Admit;
  bool bloated = false;  // too many bytes outstanding for over 80 ms
  bool queue = false;    // more than 5 writes queued
  bool stalled = false;  // the oldest write is older than 250 ms
  uint64_t limit = 0;
};

// A frame is held back while the cast is paused, whatever is pending, and while the socket is
// bloated, deep or stalled, where a pending key-frame request of exactly 1 still lets it
// through, also past the encoder limit of 5 pending frames.
AdmissionDecision decideAdmission(const AdmissionInput& in);

bool keyFrameForced(bool firstFrame, int64_t idrReq, int64_t idrIntervalMs, uint64_t nowMs,
                    uint64_t idrTimeMs);

// True when t comes less than 0.65 frame intervals after the last admitted frame.
bool tooSoon(media::MediaTime last, media::MediaTime t, int64_t fps);

// What a receiver's encoder request changes against the stream's current size, rate and
// bitrate. The bitrate becomes the asked one when that is above 0. A new size or rate restarts
// capture; a new bitrate alone goes to the running encoder.
struct EncoderChange {
  int64_t bitrate = 0;
  bool sizeOrRate = false;
  bool bitrateChanged = false;
};
EncoderChange encoderChange(Size current, int64_t fps, int64_t bitrate, Size wanted,
                            int64_t wantedFps, std::optional<int64_t> askedBitrate);

struct RateProperties {
  int64_t averageBitRate;
  int64_t expectedFrameRate;
  int64_t dataRateLimitBytes;  // per second
};
RateProperties rateProperties(int64_t bitrate, int64_t fps);

inline int64_t effectiveFps(int64_t fps) { return fps < 1 ? 1 : fps; }

}  // namespace cast::rules
