/*
 * Filters deliveries by the stream they come from and keeps the latest picture for later
 * re-encoding. A replacement stream can be prepared while the current one still runs:
 * keepPrepared() holds its newest picture aside, and capture() makes both current. take() then
 * accepts only the current stream, until end() clears it. The kept picture has its own lock; the
 * other fields have none.
 */
#include "cast/stream/CaptureIntake.h"

#include <utility>

#include "platform/foundation/Log.h"

namespace cast {

namespace {
// True for 1, 30, 60 and so on.
bool intakeThrottle(int64_t n) { return n == 1 || n % 30 == 0; }
}  // namespace

void CaptureIntake::capture(const void* stream) {
  stream_ = stream;
  if (!isPrepared(stream)) return;
  prepared_ = nullptr;
  std::lock_guard lock(pictureLock_);
  // If the prepared stream has delivered no picture yet, the old one stays available for key
  // frames.
  if (preparedPicture_) picture_ = std::move(preparedPicture_);
  preparedPicture_.reset();
}

void CaptureIntake::prepare(const void* stream) {
  // Once destroyed, no stream can be prepared again, and anything held from an earlier preparation
  // is dropped below.
  prepared_ = destroyed_ ? nullptr : stream;
  preparedDelivered_ = false;
  preparedPicture_.reset();
}

bool CaptureIntake::keepPrepared(const capture::CapturedSample& sample) {
  if (sample.picture) preparedPicture_ = sample.picture;
  // True only for the first delivery since prepare(), with or without a picture.
  return !std::exchange(preparedDelivered_, true);
}

void CaptureIntake::end(bool destroyed) {
  stream_ = nullptr;
  // Sticky: a later end(false) does not undo a destroy.
  destroyed_ = destroyed_ || destroyed;
  if (destroyed_) prepare(nullptr);
  std::lock_guard lock(pictureLock_);
  picture_.reset();
}

void CaptureIntake::startSession() {
  firstFrameReceived_ = false;
  staleStreamFrames_ = nilEncoderFrames_ = 0;
}

bool CaptureIntake::take(const void* stream, const capture::CapturedSample& sample,
                         const EncoderLink& encoder, const VideoConfig& config) {
  const auto& picture = sample.picture;
  // Compared by address only; the pointer is never dereferenced here.
  if (destroyed_ || stream != stream_) {
    const int64_t n = ++staleStreamFrames_;
    if (policy_.logStaleFrames && intakeThrottle(n)) {
      KLOG_INFO(
          "%s[%lu]: dropping frame from stale/destroyed stream=%p currentStream=%p "
          "encoder=%p destroyed=%d count=%ld",
          policy_.name, instance_, stream, stream_, static_cast<void*>(encoder.session.get()),
          int(destroyed_), long(n));
    }
    return false;
  }
  // A delivery without a picture is an unchanged screen: only a path that can send a key
  // frame of the kept picture looks further.
  if (!picture && !policy_.keyFrameFromCacheOnEmptyDelivery) return false;
  if (policy_.logStaleFrames) {
    // Returning here also keeps the picture out of the cache. Paths that do not log stale frames
    // skip this test and go on without an encoder.
    if (!encoder.session) {
      const int64_t n = ++nilEncoderFrames_;
      if (intakeThrottle(n)) {
        KLOG_INFO(
            "%s[%lu]: dropping frame because encoder is nil stream=%p currentStream=%p "
            "count=%ld",
            policy_.name, instance_, stream, stream_, long(n));
      }
      return false;
    }
    if (!std::exchange(firstFrameReceived_, true)) {
      KLOG_INFO(
          "%s[%lu]: first frame stream=%p currentStream=%p encoder=%p pixelBuffer=%s "
          "size=%zux%zu encoderSize=%ldx%ld pts=%.6f",
          policy_.name, instance_, stream, stream_, static_cast<void*>(encoder.session.get()),
          picture ? "YES" : "NO", size_t(picture ? picture->width() : 0),
          size_t(picture ? picture->height() : 0), long(config.width), long(config.height),
          sample.pts.seconds());
    }
  }
  if (picture) {
    // Held just for the swap, since picture() may be called from another thread; the reader gets
    // its own reference.
    std::lock_guard lock(pictureLock_);
    picture_ = picture;
  }
  return true;
}

media::VideoFramePtr CaptureIntake::picture() const {
  std::lock_guard lock(pictureLock_);
  return picture_;
}

}  // namespace cast
