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

bool RunLoop::runUntil(const std::function<bool()>& done, Duration limit) {
  auto& q = DispatchQueue::main();
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    q.drain();
    if (done()) return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return done();
    q.waitForWork(std::min(deadline, now + std::chrono::milliseconds(10)));
  }
}

void RunLoop::runFor(Duration span) {
  // Nothing to check between tasks: sleep until one comes or the span ends, so a program that
  // only waits here does not wake every few milliseconds (benchmarks count this thread's CPU).
  auto& q = DispatchQueue::main();
  const auto deadline = std::chrono::steady_clock::now() + span;
  for (;;) {
    q.drain();
    if (std::chrono::steady_clock::now() >= deadline) return;
    q.waitForWork(deadline);
  }
}

}  // namespace foundation
