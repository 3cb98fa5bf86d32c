#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"

namespace foundation {

// The one scheduler behind every delayed task and timer. On the real clock a thread of its own
// hands each task to its queue when it falls due. On a virtual clock nothing happens until
// advance(), which runs every due task in due order, so time rules are tested without waiting.
class Scheduler {
 public:
  using EntryId = uint64_t;

  static Scheduler& shared();

  TimePoint now() const;
  WallTime wallNow() const;
  bool isVirtual() const;

  // Switches to a fresh virtual clock; pending entries are dropped. Tests call this first.
  std::shared_ptr<VirtualClock> useVirtualClock();
  // Back to real time; pending entries are dropped.
  void useRealClock();

  EntryId schedule(TimePoint when, DispatchQueue& queue, Task task);
  void cancel(EntryId id);
  size_t pendingCount() const;

  // Virtual clock only. Moves time forward, running everything that falls due on its queue,
  // one at a time and in order (a task on another queue is waited for), and drains the main
  // queue on the calling thread after each task. Call it from the thread that drives the main
  // queue.
  void advance(Duration d);
  void advanceTo(TimePoint t);

  ~Scheduler();

 private:
  Scheduler();
  struct Entry {
    std::weak_ptr<DispatchQueue> queue;
    Task task;
  };
  void threadLoop();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<VirtualClock> virtual_;
  // Ordered by due time, then by the order of scheduling.
  std::map<std::pair<TimePoint, EntryId>, Entry> entries_;
  std::map<EntryId, TimePoint> dueById_;
  EntryId nextId_ = 1;
  bool stopping_ = false;
  std::thread thread_;
};

inline TimePoint now() { return Scheduler::shared().now(); }
inline WallTime wallNow() { return Scheduler::shared().wallNow(); }

// The two clocks as plain numbers: uptime in whole milliseconds, and wall-clock time since
// 1970 in milliseconds or seconds.
inline uint64_t uptimeMs() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count());
}
inline double wallMs() {
  return std::chrono::duration<double, std::milli>(wallNow().time_since_epoch()).count();
}
inline double wallSeconds() {
  return std::chrono::duration<double>(wallNow().time_since_epoch()).count();
}

// A one-shot or repeating timer on a queue. Invalidation (also by destruction) guarantees the
// task never runs again, even when it was already handed to the queue.
class Timer : public std::enable_shared_from_this<Timer> {
 public:
  static std::shared_ptr<Timer> schedule(DispatchQueue& queue, Duration interval, bool repeats,
                                         Task task);
  ~Timer();
  void invalidate();
  bool isValid() const;
  Duration interval() const { return interval_; }

  Timer(DispatchQueue& queue, Duration interval, bool repeats, Task task);

 private:
  void arm(TimePoint due);
  void fire(TimePoint due);

  std::weak_ptr<DispatchQueue> queue_;
  Duration interval_;
  bool repeats_;
  Task task_;
  mutable std::mutex mutex_;
  bool valid_ = true;
  Scheduler::EntryId entry_ = 0;
};

}  // namespace foundation
