#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "support/ProcessState.h"

namespace testsupport {

// A service held still (as one stopped or deadlocked) from construction until resume(). A hang
// guard lets it go after `limit` of real time if the test has not: a fault that holds the test's
// own thread on the held service then ends as a failure the test can tell (resumedByGuard), not
// as a run that hangs.
class HeldProcess {
 public:
  HeldProcess(std::function<void()> hold, std::function<void()> letGo, std::chrono::seconds limit)
      : letGo_(std::move(letGo)) {
    hold();
    guard_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      if (cv_.wait_for(lock, limit, [&] { return !stopped_; })) return;
      stopped_ = false;
      resumedByGuard_ = true;
      letGo_();
    });
  }
  // A process stopped with SIGSTOP (held once it is stopped) and continued with SIGCONT.
  HeldProcess(pid_t pid, std::chrono::seconds limit)
      : HeldProcess([pid] { stopProcess(pid); }, [pid] { ::kill(pid, SIGCONT); }, limit) {}
  ~HeldProcess() {
    resume();
    guard_.join();
  }
  HeldProcess(const HeldProcess&) = delete;
  HeldProcess& operator=(const HeldProcess&) = delete;

  void resume() {
    {
      std::lock_guard lock(mutex_);
      if (!stopped_) return;
      stopped_ = false;
      letGo_();
    }
    cv_.notify_all();
  }
  // Still held: neither the test nor the guard has let it go.
  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }
  bool resumedByGuard() const {
    std::lock_guard lock(mutex_);
    return resumedByGuard_;
  }
  // Waits until `condition` holds while the service is still held: false when the hold ended
  // first (the guard let it go), so what the condition waits for came only after the service
  // answered again. The condition is asked every few milliseconds, never of the held service.
  bool cameWhileHeld(const std::function<bool()>& condition) const {
    for (;;) {
      if (condition()) return stopped();
      std::unique_lock lock(mutex_);
      if (!stopped_) return false;
      cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
  }

 private:
  std::function<void()> letGo_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool stopped_ = true;
  bool resumedByGuard_ = false;
  std::thread guard_;
};

}  // namespace testsupport
