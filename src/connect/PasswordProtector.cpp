/*
 * Keeps a count of failures and the time of the last one, and works out the lock from them only
 * when asked, without a timer.
 */
#include "connect/PasswordProtector.h"

#include "platform/foundation/Scheduler.h"

namespace korvia {

PasswordProtector& PasswordProtector::sharedProtector() {
  static PasswordProtector protector;
  return protector;
}

void PasswordProtector::recordFailedAttempt() {
  ++failedAttempts_;
  lastFailedAttempt_ = foundation::now();
}

void PasswordProtector::resetFailedAttempts() {
  failedAttempts_ = 0;
  lastFailedAttempt_.reset();
}

bool PasswordProtector::isLocked() {
  if (failedAttempts_ < maxAttempts_ || !lastFailedAttempt_) return false;
  double since = std::chrono::duration<double>(foundation::now() - *lastFailedAttempt_).count();
  if (since < lockoutDuration_) return true;
  resetFailedAttempts();
  return false;
}

// isLocked() must come first: true guarantees that the time read below is set. Asked 20 s after
// the fifth failure, this gives 40.
double PasswordProtector::remainingLockoutTime() {
  if (!isLocked()) return 0;
  return lockoutDuration_ -
         std::chrono::duration<double>(foundation::now() - *lastFailedAttempt_).count();
}

}  // namespace korvia
