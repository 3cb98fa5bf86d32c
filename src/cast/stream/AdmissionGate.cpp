/*
 * Applies the shared admission rules to one picture and keeps the books on the outcome: window
 * statistics, lifetime totals and throttled log lines. The verdict is returned unchanged, so the
 * caller does the actual dropping.
 */
#include "cast/stream/AdmissionGate.h"

#include "platform/foundation/Log.h"

namespace cast {

namespace {
// True for 1, 60, 120 and so on, so a first drop is logged at once and a long run stays quiet.
bool everySixtieth(int64_t n) { return n == 1 || n % 60 == 0; }
}  // namespace

rules::AdmissionDecision AdmissionGate::decide(const rules::AdmissionInput& in,
                                               PipelineStatistics& stats) {
  const auto decision = rules::decideAdmission(in);
  const auto& bp = in.socket;
  switch (decision.verdict) {
    case rules::Admission::SkipNetwork: {
      const int64_t total = stats.networkSkipped();
      ++networkSkips_;
      const int64_t consecutive = ++consecutiveNetworkSkips_;
      // Throttled on the current run, not the total, so each new run logs its first skip.
      if (everySixtieth(consecutive)) {
        KLOG_WARN(
            "%s: network frame skipped — queueCount=%ld outstanding=%lu/%luB oldest=%.1fms "
            "(bloated=%d,queue=%d,stalled=%d) pauseCast=%d totalSkipped=%ld consecutive=%ld",
            name_, long(bp.queuedWrites), (unsigned long)bp.outstandingBytes,
            (unsigned long)decision.limit, bp.oldestWriteAgeMs, int(decision.bloated),
            int(decision.queue), int(decision.stalled), int(in.paused), long(total),
            long(consecutive));
      }
      break;
    }
    case rules::Admission::SkipEncoderBusy: {
      const int64_t n = stats.encoderRefused();
      ++encoderRefusals_;
      if (everySixtieth(n)) {
        KLOG_INFO("%s: Frame dropped — encoder backpressure pending=%d max=%d totalDropped=%ld",
                  name_, in.pendingEncodes, rules::kMaxPendingEncodes, long(n));
      }
      break;
    }
    // Only an admitted picture ends the run; an encoder-busy skip in between leaves it standing.
    case rules::Admission::Admit: consecutiveNetworkSkips_ = 0; break;
  }
  return decision;
}

}  // namespace cast
