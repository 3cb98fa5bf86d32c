#include "platform/ui/QtMainQueue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Scheduler.h"
#include "support/QtEventLoop.h"
#include "support/VirtualTime.h"

namespace {

using foundation::DispatchQueue;

TEST(QtMainQueue, TaskPostedFromAnotherThreadRunsOnTheQtThread) {
  ui::QtMainQueue adapter;
  const auto qtThread = std::this_thread::get_id();
  std::atomic<bool> ran{false};
  std::thread::id ranOn;
  bool sawMainQueue = false;
  std::thread poster([&] {
    DispatchQueue::main().async([&] {
      ranOn = std::this_thread::get_id();
      sawMainQueue = DispatchQueue::current() == &DispatchQueue::main();
      ran = true;
    });
  });
  poster.join();
  ASSERT_TRUE(testsupport::runQtLoopUntil([&] { return ran.load(); }));
  EXPECT_EQ(ranOn, qtThread);
  EXPECT_TRUE(sawMainQueue);
  EXPECT_TRUE(DispatchQueue::main().isMainThread());
}

TEST(QtMainQueue, ManyTasksFromSeveralThreadsAllRunInOrderPerThread) {
  ui::QtMainQueue adapter;
  constexpr int kThreads = 4, kTasks = 200;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> count{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTasks; ++i) {
        DispatchQueue::main().async([&, t, i] {
          seen[t].push_back(i);
          ++count;
        });
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(testsupport::runQtLoopUntil([&] { return count.load() == kThreads * kTasks; }));
  for (auto& s : seen) {
    ASSERT_EQ(s.size(), size_t(kTasks));
    for (int i = 0; i < kTasks; ++i) EXPECT_EQ(s[i], i);
  }
}

TEST(QtMainQueue, TasksQueuedBeforeTheAdapterRunOnceTheLoopTurns) {
  bool ran = false;
  DispatchQueue::main().async([&] { ran = true; });
  ui::QtMainQueue adapter;
  EXPECT_TRUE(testsupport::runQtLoopUntil([&] { return ran; }));
}

// The scheduler's own thread hands a due timer to the main queue; the wakeup must bring it into
// Qt's loop. This is the real clock: the event loop is what waits, with a time limit.
TEST(QtMainQueue, RealClockTimerFiresOnTheQtThread) {
  ui::QtMainQueue adapter;
  const auto qtThread = std::this_thread::get_id();
  std::atomic<int> fired{0};
  std::thread::id firedOn;
  auto timer =
      foundation::Timer::schedule(DispatchQueue::main(), foundation::milliseconds(1), false, [&] {
        firedOn = std::this_thread::get_id();
        ++fired;
      });
  ASSERT_TRUE(testsupport::runQtLoopUntil([&] { return fired.load() > 0; }));
  EXPECT_EQ(fired.load(), 1);
  EXPECT_EQ(firedOn, qtThread);
}

// Under the virtual clock the test advances time from inside the Qt loop; repeating timers and
// delayed tasks land on the Qt thread in due order.
TEST(QtMainQueue, VirtualClockTimersRunInsideTheQtLoop) {
  testsupport::VirtualTime time;
  ui::QtMainQueue adapter;
  std::vector<std::string> order;
  auto repeating = foundation::Timer::schedule(DispatchQueue::main(), foundation::seconds(1), true,
                                               [&] { order.push_back("tick"); });
  DispatchQueue::main().asyncAfter(foundation::seconds(1.5), [&] { order.push_back("once"); });
  bool done = false;
  QTimer::singleShot(0, [&] {
    time.advanceSeconds(3);
    done = true;
  });
  ASSERT_TRUE(testsupport::runQtLoopUntil([&] { return done; }));
  EXPECT_EQ(order, (std::vector<std::string>{"tick", "once", "tick", "tick"}));
  repeating->invalidate();
}

// Tasks that keep coming (each one queues the next, as a flood handled a batch per task does)
// never keep Qt's own events waiting until they stop: the queue is drained in turns, and Qt's
// events run between them. The chain ends once Qt's event has run, or after a length no turn
// could reach.
TEST(QtMainQueue, TasksThatKeepComingLeaveQtItsTurns) {
  ui::QtMainQueue adapter;
  constexpr uint64_t kLongest = 20'000'000;
  uint64_t steps = 0;
  std::optional<uint64_t> qtEventAt;
  bool chainOver = false;
  std::function<void()> step = [&] {
    if (qtEventAt || ++steps == kLongest) {
      chainOver = true;
      return;
    }
    DispatchQueue::main().async(step);
  };
  DispatchQueue::main().async(step);
  QObject receiver;
  QMetaObject::invokeMethod(
      &receiver, [&] { qtEventAt = steps; }, Qt::QueuedConnection);
  ASSERT_TRUE(testsupport::runQtLoopUntil([&] { return chainOver; }, 120'000));
  ASSERT_TRUE(qtEventAt.has_value());
  EXPECT_LT(*qtEventAt, kLongest) << "Qt's event waited for the whole chain";
}

TEST(QtMainQueue, AfterTheAdapterIsGoneTasksWaitForTheNextDriver) {
  { ui::QtMainQueue adapter; }
  bool ran = false;
  DispatchQueue::main().async([&] { ran = true; });
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
  DispatchQueue::main().drain();
  EXPECT_TRUE(ran);
}

}  // namespace
