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
  runUntil([] { return false; }, span);
}

}  // namespace foundation
