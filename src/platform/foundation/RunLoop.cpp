#include "platform/foundation/RunLoop.h"

#include <atomic>

#include "platform/foundation/DispatchQueue.h"

namespace foundation {

namespace {
std::atomic<bool> gStop{false};
}

void RunLoop::run() {
  gStop = false;
  auto& q = DispatchQueue::main();
  while (!gStop) {
    q.drain();
    if (gStop) break;
    q.waitForWork(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
  }
}

void RunLoop::stop() {
  gStop = true;
  DispatchQueue::main().async([] {});
}

namespace {

// Drains the main queue until `done` holds or the limit passes. A condition other threads may
// change is looked at every 10 ms; without one, only a task or the limit wakes this thread, so a
// program that only waits here costs nothing meanwhile (benchmarks count this thread's CPU).
bool drainMain(const std::function<bool()>* done, Duration limit) {
  auto& q = DispatchQueue::main();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    q.drain();
    if (done && (*done)()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return done && (*done)();
    q.waitForWork(done ? std::min(deadline, now + std::chrono::milliseconds(10)) : deadline);
  }
}

}  // namespace

bool RunLoop::runUntil(const std::function<bool()>& done, Duration limit) {
  return drainMain(&done, limit);
}

void RunLoop::runFor(Duration span) { drainMain(nullptr, span); }

}  // namespace foundation
