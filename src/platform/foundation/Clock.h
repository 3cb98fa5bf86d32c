#pragma once

#include <chrono>
#include <mutex>

namespace foundation {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

inline constexpr Duration seconds(double s) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}
inline constexpr Duration milliseconds(long long ms) { return std::chrono::milliseconds(ms); }

// Source of time for the scheduler and for every rule that measures elapsed time.
// Monotonic time drives timers; wall time is what is shown or stored.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual WallTime wallNow() const = 0;
  virtual bool isVirtual() const { return false; }
};

class RealClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  WallTime wallNow() const override { return std::chrono::system_clock::now(); }
};

// A clock that only moves when told to. Starts at the real time of its creation so that
// wall-clock texts stay plausible.
class VirtualClock final : public Clock {
 public:
  VirtualClock()
      : now_(std::chrono::steady_clock::now()), wall_(std::chrono::system_clock::now()) {}
  TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  WallTime wallNow() const override {
    std::lock_guard lock(mutex_);
    return wall_;
  }
  bool isVirtual() const override { return true; }
  void setNow(TimePoint t) {
    std::lock_guard lock(mutex_);
    if (t > now_) {
      wall_ += std::chrono::duration_cast<WallTime::duration>(t - now_);
      now_ = t;
    }
  }

 private:
  mutable std::mutex mutex_;
  TimePoint now_;
  WallTime wall_;
};

}  // namespace foundation
