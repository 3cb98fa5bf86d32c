#pragma once

#include <atomic>
#include <cstdint>

#include "cast/PipelineStatistics.h"
#include "cast/VideoStreamRules.h"

namespace cast {

// Admission's gate, on the capture queue: whether a captured picture goes on to the encoder,
// from the receiver's backlog, the pause and the encoder's own backlog. A picture held back is
// counted and reported (throttled); the totals outlive the statistics window for read-outs.
class AdmissionGate {
 public:
  explicit AdmissionGate(const char* name) : name_(name) {}

  // The decision for one picture; an admitted one ends the run of network skips.
  rules::AdmissionDecision decide(const rules::AdmissionInput& in, PipelineStatistics& stats);
  // A new capture: the run of network skips starts afresh.
  void resetSkipRun() { consecutiveNetworkSkips_ = 0; }
  // A picture the encoder refused at the submit.
  void encoderRefused() { ++encoderRefusals_; }

  // Read-outs, any thread.
  int64_t networkSkips() const { return networkSkips_; }
  int64_t encoderRefusals() const { return encoderRefusals_; }

 private:
  const char* const name_;
  int64_t consecutiveNetworkSkips_ = 0;
  std::atomic<int64_t> networkSkips_{0}, encoderRefusals_{0};
};

}  // namespace cast
