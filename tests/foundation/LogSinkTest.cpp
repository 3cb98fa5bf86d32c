/*
 * Checks that removing a log sink is a firm boundary: once removeLogSink returns, the sink is
 * neither running nor called again. The first test holds a sink inside a delivery on one thread
 * while another removes it, steering both with atomic flags. The second removes a sink from within
 * its own call, where waiting would never end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/foundation/Log.h"

namespace {

// Looks at the condition before the clock, so one that already holds gives true even with a limit
// of zero.
bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(LogSinks, RemovalWaitsForADeliveryOnAnotherThread) {
  std::atomic<bool> entered{false}, release{false}, removed{false}, removedWhileDelivering{false};
  uint64_t id = foundation::addLogSink([&](const foundation::LogRecord& r) {
    if (r.message != "slow") return;
    entered = true;
    while (!release) std::this_thread::yield();
    removedWhileDelivering = removed.load();
  });
  std::thread logger([] { KLOG_INFO("slow"); });
  ASSERT_TRUE(pollUntil([&] { return entered.load(); }, std::chrono::seconds(5)));
  std::thread remover([&] {
    foundation::removeLogSink(id);
    removed = true;
  });
  // While the sink is still being called, removal must not return; give it ample chance to.
  EXPECT_FALSE(pollUntil([&] { return removed.load(); }, std::chrono::milliseconds(200)));
  release = true;
  remover.join();
  logger.join();
  EXPECT_TRUE(removed);
  EXPECT_FALSE(removedWhileDelivering);
}

TEST(LogSinks, ASinkMayRemoveItselfAndIsNotCalledAfterRemoval) {
  int calls = 0;
  // Declared ahead of the sink, which captures it by reference and reads it only when called,
  // after addLogSink has assigned it.
  uint64_t id = 0;
  id = foundation::addLogSink([&](const foundation::LogRecord&) {
    ++calls;
    foundation::removeLogSink(id);  // must not wait for itself
  });
  KLOG_INFO("first");
  KLOG_INFO("second");
  EXPECT_EQ(calls, 1);
  foundation::removeLogSink(id);  // already gone: nothing happens
}

}  // namespace
