/*
 * Keeps pending tasks in a map sorted by due time and id, beside an id index from which a cancel
 * rebuilds the map key; both change together under one mutex. In real time the thread sleeps until
 * the first entry is due, while on a virtual clock the caller of advanceTo takes entries out
 * itself. Timers sit on top: each beat is a separate entry, armed anew by the beat before it. A
 * timer locks itself first and the scheduler second, so tasks must not run or be destroyed under
 * the scheduler's mutex.
 */
#include "platform/foundation/Scheduler.h"

#include <future>

#include "platform/foundation/SignalStack.h"

namespace foundation {

Scheduler& Scheduler::shared() {
  // Never destroyed: queues and timers may reach it while statics are torn down.
  static auto* s = new Scheduler();
  return *s;
}

Scheduler::Scheduler() : clock_(std::make_shared<RealClock>()) {
  // Started in the body, once the members the loop reads have been constructed.
  thread_ = std::thread([this] { threadLoop(); });
}

Scheduler::~Scheduler() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

TimePoint Scheduler::now() const {
  std::lock_guard lock(mutex_);
  return clock_->now();
}

WallTime Scheduler::wallNow() const {
  std::lock_guard lock(mutex_);
  return clock_->wallNow();
}

bool Scheduler::isVirtual() const {
  std::lock_guard lock(mutex_);
  return virtual_ != nullptr;
}

// Dropped tasks are destroyed once the lock is released: what they hold may use the scheduler
// as it goes (a destructor that stops its timer).

std::shared_ptr<VirtualClock> Scheduler::useVirtualClock() {
  decltype(entries_) dropped;
  std::lock_guard lock(mutex_);
  virtual_ = std::make_shared<VirtualClock>();
  clock_ = virtual_;
  dropped.swap(entries_);
  dueById_.clear();
  cv_.notify_all();
  return virtual_;
}

void Scheduler::useRealClock() {
  decltype(entries_) dropped;
  std::lock_guard lock(mutex_);
  virtual_.reset();
  clock_ = std::make_shared<RealClock>();
  dropped.swap(entries_);
  dueById_.clear();
  cv_.notify_all();
}

Scheduler::EntryId Scheduler::schedule(TimePoint when, DispatchQueue& queue, Task task) {
  std::lock_guard lock(mutex_);
  EntryId id = nextId_++;
  entries_.emplace(std::make_pair(when, id), Entry{queue.weak_from_this(), std::move(task)});
  dueById_.emplace(id, when);
  // The new entry may be due before the one the thread is sleeping for, so it has to look again.
  cv_.notify_all();
  return id;
}

void Scheduler::cancel(EntryId id) {
  decltype(entries_)::node_type dropped;
  std::lock_guard lock(mutex_);
  auto it = dueById_.find(id);
  // An entry already handed to its queue is no longer found here, which is why Timer::fire checks
  // valid_ again.
  if (it == dueById_.end()) return;
  dropped = entries_.extract({it->second, id});
  dueById_.erase(it);
}

size_t Scheduler::pendingCount() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void Scheduler::threadLoop() {
  useSignalStackOnThisThread();
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (virtual_ || entries_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto first = entries_.begin();
    TimePoint due = first->first.first;
    if (clock_->now() < due) {
      cv_.wait_until(lock, due);
      continue;
    }
    {
      // Moved out and erased before unlocking, since another thread may change the map meanwhile;
      // the inner scope ends the entry before the lock is retaken.
      Entry entry = std::move(first->second);
      dueById_.erase(first->first.second);
      entries_.erase(first);
      lock.unlock();
      if (auto q = entry.queue.lock()) q->async(std::move(entry.task));
    }
    lock.lock();
  }
}

void Scheduler::advance(Duration d) { advanceTo(now() + d); }

void Scheduler::advanceTo(TimePoint target) {
  auto& mainQueue = DispatchQueue::main();
  mainQueue.drain();
  for (;;) {
    Entry entry;
    std::shared_ptr<VirtualClock> clock;
    {
      std::lock_guard lock(mutex_);
      clock = virtual_;
      if (!clock) return;
      auto first = entries_.begin();
      if (first == entries_.end() || first->first.first > target) break;
      // The clock stops at each due time, so a task sees its own moment as now. With a target of
      // 100, a task due at 40 that schedules another 30 later gets it run at 70, within this same
      // call.
      clock->setNow(first->first.first);
      entry = std::move(first->second);
      dueById_.erase(first->first.second);
      entries_.erase(first);
    }
    auto q = entry.queue.lock();
    if (!q) continue;
    if (q.get() == &mainQueue) {
      q->async(std::move(entry.task));
    } else {
      std::promise<void> done;
      auto future = done.get_future();
      q->async([&done, task = std::move(entry.task)] {
        task();
        done.set_value();
      });
      future.wait();
    }
    mainQueue.drain();
  }
  {
    std::lock_guard lock(mutex_);
    if (virtual_) virtual_->setNow(target);
  }
  mainQueue.drain();
}

// ---- Timer ----

Timer::Timer(DispatchQueue& queue, Duration interval, bool repeats, Task task)
    : queue_(queue.weak_from_this()),
      interval_(interval),
      repeats_(repeats),
      task_(std::move(task)) {}

std::shared_ptr<Timer> Timer::schedule(DispatchQueue& queue, Duration interval, bool repeats,
                                       Task task) {
  auto timer = std::make_shared<Timer>(queue, interval, repeats, std::move(task));
  timer->arm(Scheduler::shared().now() + interval);
  return timer;
}

Timer::~Timer() { invalidate(); }

void Timer::arm(TimePoint due) {
  auto q = queue_.lock();
  if (!q) return;
  std::weak_ptr<Timer> weak = weak_from_this();
  std::lock_guard lock(mutex_);
  if (!valid_) return;
  // The entry holds the timer weakly, so a pending beat does not keep it alive: dropping the last
  // owner's reference cancels it.
  entry_ = Scheduler::shared().schedule(due, *q, [weak, due] {
    if (auto self = weak.lock()) self->fire(due);
  });
}

void Timer::fire(TimePoint due) {
  {
    std::lock_guard lock(mutex_);
    if (!valid_) return;
    entry_ = 0;
    if (!repeats_) valid_ = false;
  }
  // Keep ourselves alive while the task runs: it may drop the owner's last reference.
  auto self = shared_from_this();
  if (repeats_) {
    // Next beat on the original grid; beats missed while the queue was busy are skipped.
    TimePoint next = due + interval_;
    TimePoint current = Scheduler::shared().now();
    // With due 100, interval 30 and current 175, next starts at 130 and gains (45 / 30 + 1) * 30 =
    // 60, giving 190. The zero check prevents a division by zero.
    if (interval_ > Duration::zero() && next <= current) {
      next += ((current - next) / interval_ + 1) * interval_;
    }
    // Armed before the task runs, so that an invalidate() inside the task cancels this next beat
    // too.
    arm(next);
  }
  task_();
}

void Timer::invalidate() {
  std::lock_guard lock(mutex_);
  valid_ = false;
  // Ids start at 1, so 0 means that no entry is pending.
  if (entry_) Scheduler::shared().cancel(entry_);
  entry_ = 0;
}

bool Timer::isValid() const {
  std::lock_guard lock(mutex_);
  return valid_;
}

}  // namespace foundation
