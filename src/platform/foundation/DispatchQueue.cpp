#include "platform/foundation/DispatchQueue.h"

#include <pthread.h>

#include <algorithm>
#include <future>

#include "platform/foundation/Scheduler.h"
#include "platform/foundation/SignalStack.h"

namespace foundation {

namespace {
thread_local DispatchQueue* tCurrent = nullptr;

struct CurrentScope {
  explicit CurrentScope(DispatchQueue* q) : previous(tCurrent) { tCurrent = q; }
  ~CurrentScope() { tCurrent = previous; }
  DispatchQueue* previous;
};

size_t poolSize() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8); }
}  // namespace

DispatchQueue::DispatchQueue(Kind kind, std::string label)
    : kind_(kind), label_(std::move(label)) {}

std::shared_ptr<DispatchQueue> DispatchQueue::serial(std::string label) {
  return std::make_shared<DispatchQueue>(Kind::Serial, std::move(label));
}

DispatchQueue& DispatchQueue::main() {
  // Never destroyed: tasks and timers may still name it while statics are torn down.
  static auto* q = new std::shared_ptr<DispatchQueue>(
      std::make_shared<DispatchQueue>(Kind::Main, "com.apple.main-thread"));
  return **q;
}

DispatchQueue& DispatchQueue::global() {
  static auto* q = new std::shared_ptr<DispatchQueue>(
      std::make_shared<DispatchQueue>(Kind::Concurrent, "com.korvia.global"));
  return **q;
}

DispatchQueue* DispatchQueue::current() { return tCurrent; }

DispatchQueue::~DispatchQueue() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->tasks.clear();
  }
  state_->cv.notify_all();
  for (auto& t : workers_) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();  // the last reference went away inside one of our own tasks
    } else if (t.joinable()) {
      t.join();
    }
  }
}

void DispatchQueue::ensureWorker() {
  // Caller holds the state mutex.
  if (kind_ == Kind::Main || !workers_.empty()) return;
  size_t n = kind_ == Kind::Serial ? 1 : poolSize();
  // Threads carry the queue's label (its last 15 characters, the most telling part of a
  // reversed-domain name) so a thread list or a debugger shows whose they are.
  std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
  for (size_t i = 0; i < n; ++i) {
    workers_.emplace_back(workerLoop, state_, this);
    ::pthread_setname_np(workers_.back().native_handle(), name.c_str());
  }
}

bool DispatchQueue::enqueue(Task task, bool wake) {
  std::function<void()> wakeup;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return false;
    state_->tasks.push_back(std::move(task));
    ensureWorker();
    if (!wake) return true;
    wakeup = state_->wakeup;
    // Woken while still locked: once unlocked, a worker may run the task, and a task that
    // drops the last reference to this queue leaves nothing of it to touch here.
    state_->cv.notify_one();
  }
  if (wakeup) wakeup();
  return true;
}

void DispatchQueue::async(Task task) { enqueue(std::move(task)); }

void DispatchQueue::asyncBeforeNext(Task task) { enqueue(std::move(task), kind_ != Kind::Serial); }

void DispatchQueue::asyncAfter(Duration delay, Task task) {
  auto& s = Scheduler::shared();
  s.schedule(s.now() + delay, *this, std::move(task));
}

void DispatchQueue::sync(const Task& task) {
  if (isCurrent() || (kind_ == Kind::Main && isMainThread())) {
    task();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  if (!enqueue([&task, done] {
        task();
        done->set_value();
      })) {
    return;  // the queue is shutting down and runs nothing more
  }
  if (kind_ == Kind::Main && mainThread_.load() == std::thread::id{}) {
    // Nobody drives the main queue yet: this thread stands in for it.
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) drain();
  }
  future.wait();
}

bool DispatchQueue::isCurrent() const { return tCurrent == this; }

void DispatchQueue::workerLoop(std::shared_ptr<State> state, DispatchQueue* owner) {
  useSignalStackOnThisThread();
  for (;;) {
    Task task;
    {
      std::unique_lock lock(state->mutex);
      state->cv.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
      if (state->stopping) return;
      task = std::move(state->tasks.front());
      state->tasks.pop_front();
    }
    CurrentScope scope(owner);
    task();
    // Destroy what the task captured while still marked as running on this queue: a captured
    // object's destructor may sync onto this very queue.
    task = nullptr;
  }
}

size_t DispatchQueue::drain() {
  mainThread_ = std::this_thread::get_id();
  CurrentScope scope(this);
  size_t ran = 0;
  for (;;) {
    Task task;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->tasks.empty()) return ran;
      task = std::move(state_->tasks.front());
      state_->tasks.pop_front();
    }
    task();
    ++ran;
  }
}

bool DispatchQueue::drainFor(std::chrono::steady_clock::duration budget) {
  mainThread_ = std::this_thread::get_id();
  CurrentScope scope(this);
  const auto end = std::chrono::steady_clock::now() + budget;
  for (;;) {
    Task task;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->tasks.empty()) return false;
      if (std::chrono::steady_clock::now() >= end) return true;
      task = std::move(state_->tasks.front());
      state_->tasks.pop_front();
    }
    task();
  }
}

void DispatchQueue::setWakeup(std::function<void()> wakeup) {
  std::lock_guard lock(state_->mutex);
  state_->wakeup = std::move(wakeup);
}

void DispatchQueue::waitForWork(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(state_->mutex);
  state_->cv.wait_until(lock, deadline, [&] { return !state_->tasks.empty(); });
}

bool DispatchQueue::isMainThread() const {
  return mainThread_.load() == std::this_thread::get_id();
}

}  // namespace foundation
