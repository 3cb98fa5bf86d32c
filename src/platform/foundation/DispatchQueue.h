#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/foundation/Clock.h"

namespace foundation {

using Task = std::function<void()>;

// A queue of tasks run one at a time and in order (serial), or on a shared pool (the global
// concurrent queue). The main queue has no thread of its own: whoever drives the main loop
// (RunLoop in tests and headless programs, the Qt adapter in the application) drains it.
class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  enum class Kind { Serial, Main, Concurrent };

  // A new serial queue with its own worker thread, started on first use.
  static std::shared_ptr<DispatchQueue> serial(std::string label);
  static DispatchQueue& main();
  static DispatchQueue& global();
  // The queue whose task is running on this thread, or null.
  static DispatchQueue* current();

  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  void async(Task task);
  // Queues the task without waking the queue's thread: it runs in order, ahead of the next task
  // posted with async or sync (at once if the thread is busy). For work that only matters to a
  // task that always follows, such as a note for a result another thread posts later; each
  // wake-up saved is a context switch. The main and concurrent queues treat it as async.
  void asyncBeforeNext(Task task);
  // Runs the task on this queue after the delay, measured on the scheduler's clock.
  void asyncAfter(Duration delay, Task task);
  // Runs the task on this queue and waits for it. Called from the queue itself, it runs
  // the task at once instead of deadlocking.
  void sync(const Task& task);
  bool isCurrent() const;
  const std::string& label() const { return label_; }
  Kind kind() const { return kind_; }

  // Main queue only: run what is queued now (tasks posted meanwhile run too), on the calling
  // thread, which becomes the main thread. Returns how many tasks ran.
  size_t drain();
  // Main queue only: drain() for at most `budget` of real time (a task that has started runs to
  // its end), so an event loop that drives the queue serves its own events between turns however
  // fast tasks come. Answers whether tasks are left.
  bool drainFor(std::chrono::steady_clock::duration budget);
  // Main queue only: called (from any thread) whenever a task is queued, so an event loop
  // can wake up and drain. Null restores the plain behaviour.
  void setWakeup(std::function<void()> wakeup);
  // Main queue only: blocks until a task is queued or the deadline passes (real time).
  void waitForWork(std::chrono::steady_clock::time_point deadline);
  // Main queue only: the thread that drains it (the main thread).
  bool isMainThread() const;

  DispatchQueue(Kind kind, std::string label);

 private:
  // Shared with the worker threads, so a queue whose last reference goes away inside one of
  // its own tasks leaves its worker something valid to return to.
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Task> tasks;
    std::function<void()> wakeup;
    bool stopping = false;
  };
  static void workerLoop(std::shared_ptr<State> state, DispatchQueue* owner);
  bool enqueue(Task task, bool wake = true);
  void ensureWorker();

  Kind kind_;
  std::string label_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::vector<std::thread> workers_;
  std::atomic<std::thread::id> runningThread_{};
  std::atomic<std::thread::id> mainThread_{};
};

}  // namespace foundation
