#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/media/MediaTime.h"

namespace cast {

// The once-a-second figures of a video stream's pipeline: pictures captured, encoded and sent,
// bytes sent, encode latency, the deepest socket queue seen, and the frames skipped for the
// network, dropped by the encoder or refused at its door. Every stream class keeps one and logs
// it in the same words, so the lines of the three capture paths compare directly.
//
// The counters are atomics: pictures are counted on the capture queue, encoder outputs on the
// encoder-output queue and sends on the sending queue; the latency sums and the last report
// have a lock of their own.
class PipelineStatistics {
 public:
  // A new capture session: the figures of the window and the last report go back to 0, the
  // submission records are forgotten and a new window starts at `nowMs` (uptime). Refusals are
  // left to the caller (resetRefusals), as not every stream starts them afresh.
  void reset(uint64_t nowMs);
  void resetRefusals() { encoderPendingDropCnt_ = 0; }

  // Each returns the window's new count (the throttled log lines count with it).
  int64_t frameReceived() { return ++frameRecvCnt_; }
  int64_t networkSkipped() { return ++queueDropCnt_; }
  int64_t encoderDropped() { return ++encoderDropCnt_; }
  int64_t encoderRefused() { return ++encoderPendingDropCnt_; }
  void frameEncoded() { ++encodedFrameCnt_; }
  // One packet handed to the receivers (header included in `bytes`), with the main socket's
  // queued writes read just before and just after.
  void packetSent(size_t bytes, bool picture, int64_t queuedBefore, int64_t queuedAfter);

  // Encode latency: the wall-clock time a picture went to the encoder, by presentation time.
  void recordEncodeSubmission(media::MediaTime pts, double wallMs);
  void removeEncodeSubmission(media::MediaTime pts);
  // The encoded picture of `pts` came out at `wallMs`: one latency sample when it was recorded.
  void encodeFinished(media::MediaTime pts, double wallMs);

  // Runs for every captured picture. Once a window of at least a second has passed it is
  // logged, "<label>[<id>]: fps(cap/enc/sent)=..." (no prefix without a label), unless it was
  // quiet (nothing skipped, dropped or refused, the rate steady near `fps`, few pending
  // encodes, a shallow socket queue) and a line went out less than 5 s ago. Either way a new
  // window starts at `nowMs` whose deepest queue is `queuedNow`. Returns whether it logged.
  bool reportIfNeeded(uint64_t nowMs, int64_t fps, int pendingEncodes, int64_t queuedNow,
                      const char* label = nullptr, unsigned long id = 0);

  int64_t framesReceived() const { return frameRecvCnt_; }
  int64_t framesEncoded() const { return encodedFrameCnt_; }
  int64_t framesSent() const { return frameCnt_; }
  int64_t bytesSent() const { return sendbytes_; }
  int64_t maxSocketQueueDepth() const { return maxSocketQueueDepth_; }

 private:
  static std::string ptsKey(media::MediaTime t);

  std::atomic<uint64_t> lastframeTime_{0};
  std::atomic<int64_t> frameRecvCnt_{0}, encodedFrameCnt_{0}, frameCnt_{0}, sendbytes_{0};
  std::atomic<int64_t> queueDropCnt_{0}, encoderDropCnt_{0}, encoderPendingDropCnt_{0};
  std::atomic<int64_t> maxSocketQueueDepth_{0}, encodeLatencySampleCnt_{0};

  std::mutex latencyMutex_;  // also guards the last report
  double encodeLatencyTotalMs_ = 0, encodeLatencyMaxMs_ = 0;
  int64_t lastReportedSentFps_ = 0;
  uint64_t lastReportedLogTime_ = 0;

  std::mutex submitTimesMutex_;
  std::map<std::string, double> encodeSubmitTimes_;
};

}  // namespace cast
