#pragma once

#include <cstdint>
#include <optional>

#include "platform/foundation/Clock.h"

namespace korvia {

// The process-wide lock-out counter of the connect screens: after five failed attempts every
// new attempt is refused for 60 s. Time comes from the scheduler's clock, so the rule is tested
// on the virtual clock. Main thread only; nothing is stored, so a restart unlocks.
class PasswordProtector {
 public:
  static PasswordProtector& sharedProtector();
  PasswordProtector() = default;

  void recordFailedAttempt();
  void resetFailedAttempts();
  // At maxAttempts failures and less than lockoutDuration since the last one. A lock-out that
  // has run out resets the count here.
  bool isLocked();
  // 0 when not locked.
  double remainingLockoutTime();

  int64_t maxAttempts() const { return maxAttempts_; }
  double lockoutDuration() const { return lockoutDuration_; }
  int64_t failedAttempts() const { return failedAttempts_; }

 private:
  int64_t maxAttempts_ = 5;
  double lockoutDuration_ = 60.0;
  int64_t failedAttempts_ = 0;
  std::optional<foundation::TimePoint> lastFailedAttempt_;
};

}  // namespace korvia
