/*
 * Gathers the counts, encode latency and deepest send queue of a video stream over a window and
 * turns them into one log line. Submission times wait under their presentation time until
 * encodeFinished matches them and adds a latency sample; reportIfNeeded then closes the window,
 * logs it when due and zeroes the figures for the next. The submission map and the latency sums
 * have a mutex each, and the two are never held together.
 */
#include "cast/PipelineStatistics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/foundation/Log.h"

namespace cast {

void PipelineStatistics::reset(uint64_t nowMs) {
  frameRecvCnt_ = queueDropCnt_ = encoderDropCnt_ = frameCnt_ = sendbytes_ = 0;
  {
    std::lock_guard lock(latencyMutex_);
    encodeLatencyTotalMs_ = encodeLatencyMaxMs_ = 0;
    lastReportedSentFps_ = 0;
    lastReportedLogTime_ = 0;
  }
  encodeLatencySampleCnt_ = maxSocketQueueDepth_ = encodedFrameCnt_ = 0;
  lastframeTime_ = nowMs;
  std::lock_guard lock(submitTimesMutex_);
  encodeSubmitTimes_.clear();
}

void PipelineStatistics::packetSent(size_t bytes, bool picture, int64_t queuedBefore,
                                    int64_t queuedAfter) {
  const int64_t deepest = std::max(queuedBefore, queuedAfter);
  int64_t depth = maxSocketQueueDepth_.load();
  // Raises the maximum without a lock: a failed exchange reloads depth with the stored value, so
  // the loop ends once another thread has stored one at least as deep.
  while (deepest > depth && !maxSocketQueueDepth_.compare_exchange_weak(depth, deepest)) {
  }
  sendbytes_ += int64_t(bytes);
  if (picture) ++frameCnt_;
}

// The presentation time as "value/timescale/epoch".
std::string PipelineStatistics::ptsKey(media::MediaTime t) {
  char buf[64];
  // The key is the raw value and timescale, so 1/2 and 500/1000 are different keys: a submission
  // and its output must carry the same pair to match.
  std::snprintf(buf, sizeof buf, "%lld/%d/%lld", (long long)t.value, int(t.timescale), 0LL);
  return buf;
}

void PipelineStatistics::recordEncodeSubmission(media::MediaTime pts, double wallMs) {
  std::lock_guard lock(submitTimesMutex_);
  encodeSubmitTimes_[ptsKey(pts)] = wallMs;
}

// Only encodeFinished otherwise erases a single record, so a picture that brings no output stays
// in the map until this call or a reset.
void PipelineStatistics::removeEncodeSubmission(media::MediaTime pts) {
  std::lock_guard lock(submitTimesMutex_);
  encodeSubmitTimes_.erase(ptsKey(pts));
}

void PipelineStatistics::encodeFinished(media::MediaTime pts, double wallMs) {
  double submitted;
  {
    std::lock_guard lock(submitTimesMutex_);
    auto it = encodeSubmitTimes_.find(ptsKey(pts));
    if (it == encodeSubmitTimes_.end()) return;
    submitted = it->second;
    encodeSubmitTimes_.erase(it);
  }
  const double latency = wallMs - submitted;
  std::lock_guard lock(latencyMutex_);
  encodeLatencyTotalMs_ += latency;
  encodeLatencyMaxMs_ = std::max(encodeLatencyMaxMs_, latency);
  ++encodeLatencySampleCnt_;
}

bool PipelineStatistics::reportIfNeeded(uint64_t nowMs, int64_t fps, int pendingEncodes,
                                        int64_t queuedNow, const char* label, unsigned long id) {
  if (nowMs - lastframeTime_ < 1000) return false;
  const int64_t sent = frameCnt_;
  bool reported = false;
  std::lock_guard lock(latencyMutex_);
  // With fps 30 a quiet window needs at least 27 pictures sent; after a reported 30, a window of
  // 27 differs by 3 and is logged.
  const bool quiet = queueDropCnt_ == 0 && encoderDropCnt_ == 0 && encoderPendingDropCnt_ == 0 &&
                     sent >= (fps > 0 ? fps - 3 : 27) &&
                     (lastReportedSentFps_ <= 0 || std::llabs(lastReportedSentFps_ - sent) <= 2) &&
                     pendingEncodes <= 3 && maxSocketQueueDepth_ < 5;
  // A last log time of 0 means no line since the reset, so the first window is logged even when
  // quiet.
  if (!quiet || lastReportedLogTime_ == 0 || nowMs - lastReportedLogTime_ >= 5000) {
    reported = true;
    lastReportedLogTime_ = nowMs;
    lastReportedSentFps_ = sent;
    const int64_t samples = encodeLatencySampleCnt_;
    const double average = samples ? encodeLatencyTotalMs_ / double(samples) : 0.0;
    if (label) {
      KLOG_INFO(
          "%s[%lu]: fps(cap/enc/sent)=%ld/%ld/%ld bitrate=%ldKBps | encode(avg/max)=%.1f/%.1fms "
          "pending=%d | sockQueueMax=%ld drops(net/enc/back)=%ld/%ld/%ld",
          label, id, long(frameRecvCnt_.load()), long(encodedFrameCnt_.load()), long(sent),
          long(sendbytes_.load() / 1024), average, encodeLatencyMaxMs_, pendingEncodes,
          long(maxSocketQueueDepth_.load()), long(queueDropCnt_.load()),
          long(encoderDropCnt_.load()), long(encoderPendingDropCnt_.load()));
    } else {
      KLOG_INFO(
          "fps(cap/enc/sent)=%ld/%ld/%ld bitrate=%ldKBps | encode(avg/max)=%.1f/%.1fms pending=%d "
          "| sockQueueMax=%ld drops(net/enc/back)=%ld/%ld/%ld",
          long(frameRecvCnt_.load()), long(encodedFrameCnt_.load()), long(sent),
          long(sendbytes_.load() / 1024), average, encodeLatencyMaxMs_, pendingEncodes,
          long(maxSocketQueueDepth_.load()), long(queueDropCnt_.load()),
          long(encoderDropCnt_.load()), long(encoderPendingDropCnt_.load()));
    }
  }
  lastframeTime_ = nowMs;
  frameRecvCnt_ = encodedFrameCnt_ = frameCnt_ = sendbytes_ = 0;
  queueDropCnt_ = encoderDropCnt_ = encoderPendingDropCnt_ = 0;
  encodeLatencyTotalMs_ = encodeLatencyMaxMs_ = 0;
  encodeLatencySampleCnt_ = 0;
  // Starts from the present depth and not from 0, so writes still queued count in the new window
  // even if no packet is sent in it.
  maxSocketQueueDepth_ = queuedNow;
  return reported;
}

}  // namespace cast
