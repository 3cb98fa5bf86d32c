#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/media/MediaTime.h"
#include "platform/media/VideoFrame.h"

namespace media {

// One encoded picture as the encoder hands it out: NAL units each preceded by a 4-byte
// big-endian length, with the parameter sets kept apart (as a format description would).
struct EncodedSample {
  std::vector<uint8_t> block;  // length-prefixed NAL units
  // Instead of `block` when the session was asked for Annex-B: the units each behind a 4-byte
  // start code, after `headroom` bytes left for the caller. The buffer is handed over: whoever
  // receives the sample may fill the headroom, change the bytes in place and keep it.
  std::shared_ptr<std::vector<uint8_t>> annexB;
  size_t headroom = 0;
  std::vector<uint8_t> sps;  // without start code or length; empty when unknown
  std::vector<uint8_t> pps;
  MediaTime pts;
  MediaTime duration;
  bool keyFrame = false;
};

class CompressionSession;

// Outputs arrive on the session's output queue, one call per submitted frame: either encoded
// or dropped (an encoder failure counts as a drop and carries the error).
class CompressionSessionDelegate {
 public:
  virtual ~CompressionSessionDelegate() = default;
  virtual void compressionSessionDidEncode(CompressionSession& session,
                                           const EncodedSample& sample) = 0;
  virtual void compressionSessionDidDrop(CompressionSession& session, MediaTime pts,
                                         const std::optional<foundation::Error>& error) {}
};

struct CompressionSessionConfig {
  int width = 0;
  int height = 0;
  // Encoder speed/quality trade-off and tuning (x264 names), from the user's settings.
  std::string preset = "superfast";
  std::string tune = "zerolatency";
  // When set, pictures come out as Annex-B in EncodedSample::annexB behind this many bytes of
  // headroom, written there once, so a sender need not convert or copy them again.
  std::optional<size_t> annexBHeadroom = std::nullopt;
};

// The session properties a low-latency stream sets; each setter returns an error when the
// encoder refuses the value. Rate properties may change while frames are being encoded.
struct CompressionProperties {
  bool realTime = true;
  bool allowFrameReordering = false;
  int maxKeyFrameInterval = 0;  // frames; 0 = encoder default
  int expectedFrameRate = 30;
  int averageBitRate = 0;          // bit/s
  int64_t dataRateLimitBytes = 0;  // bytes per dataRateLimitSeconds (VBV); 0 = none
  double dataRateLimitSeconds = 1;
  int maxFrameDelayCount = 1;
};

// An asynchronous H.264 compression session: frames are submitted from any thread, encoded in
// submission order on a worker of the session, and every one of them is reported back on the
// output queue, so the pending count always returns to zero.
class CompressionSession {
 public:
  virtual ~CompressionSession() = default;

  virtual std::optional<foundation::Error> setRealTime(bool on) = 0;
  virtual std::optional<foundation::Error> setAllowFrameReordering(bool on) = 0;
  virtual std::optional<foundation::Error> setMaxKeyFrameInterval(int frames) = 0;
  virtual std::optional<foundation::Error> setExpectedFrameRate(int fps) = 0;
  virtual std::optional<foundation::Error> setAverageBitRate(int bitsPerSecond) = 0;
  virtual std::optional<foundation::Error> setDataRateLimit(int64_t bytes, double seconds) = 0;
  virtual std::optional<foundation::Error> setMaxFrameDelayCount(int frames) = 0;
  // Opens the encoder with the properties set so far.
  virtual std::optional<foundation::Error> prepareToEncodeFrames() = 0;

  // Queues a frame. False when the session cannot take it (not prepared, invalidated or a
  // frame of another size); no output follows a refused frame.
  virtual bool encodeFrame(VideoFramePtr frame, MediaTime pts, MediaTime duration,
                           bool forceKeyFrame) = 0;
  // Frames submitted and not yet reported.
  virtual int pendingFrameCount() const = 0;
  // Encodes everything queued, reports it, and waits until it was reported.
  virtual void completeFrames() = 0;
  // Completes the queued frames, then refuses new ones. Outputs of frames still queued are
  // reported as drops. Safe to call twice.
  virtual void invalidate() = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual CompressionProperties properties() const = 0;
};

// Creates a libx264 session over libavcodec. The delegate must outlive the session or be
// cleared by invalidate().
std::shared_ptr<CompressionSession> createH264CompressionSession(
    const CompressionSessionConfig& config, CompressionSessionDelegate* delegate,
    std::shared_ptr<foundation::DispatchQueue> outputQueue, foundation::Error* error = nullptr);

}  // namespace media
