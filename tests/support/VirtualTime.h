#pragma once

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Scheduler.h"

namespace testsupport {

// Puts the scheduler on a virtual clock for the lifetime of a test and back on the real one
// afterwards. advance() runs every task and timer that falls due, in order.
class VirtualTime {
 public:
  VirtualTime() : clock_(foundation::Scheduler::shared().useVirtualClock()) {
    foundation::DispatchQueue::main().drain();
  }
  ~VirtualTime() {
    foundation::DispatchQueue::main().drain();
    foundation::Scheduler::shared().useRealClock();
  }
  VirtualTime(const VirtualTime&) = delete;
  VirtualTime& operator=(const VirtualTime&) = delete;

  void advance(foundation::Duration d) { foundation::Scheduler::shared().advance(d); }
  void advanceSeconds(double s) { advance(foundation::seconds(s)); }
  foundation::TimePoint now() const { return clock_->now(); }
  // Seconds since the virtual clock was installed.
  double elapsed() const { return std::chrono::duration<double>(clock_->now() - start_).count(); }

 private:
  std::shared_ptr<foundation::VirtualClock> clock_;
  foundation::TimePoint start_ = clock_->now();
};

}  // namespace testsupport
