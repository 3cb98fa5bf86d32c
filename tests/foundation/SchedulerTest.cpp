/*
 * Exercises the task queues on real threads and the timers mostly on a virtual clock. While a
 * VirtualTime lives, delayed work waits for the test to advance it, so due times can be checked
 * exactly; it has to be created before the work is scheduled. Tests without it post to a queue and
 * then wait, either with an empty sync behind the tasks or with RunLoop::runUntil polling an
 * atomic. Several tests are about lifetimes: what happens when a task, timer or queue loses its
 * last owner.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Scheduler.h"
#include "support/VirtualTime.h"

using namespace foundation;

TEST(DispatchQueue, SerialQueueRunsTasksInOrder) {
  auto q = DispatchQueue::serial("com.korvia.test.order");
  std::vector<int> seen;
  for (int i = 0; i < 100; ++i) q->async([&seen, i] { seen.push_back(i); });
  // An empty sync lines up behind the 100 tasks, so once it returns they have all run and seen can
  // be read here without a lock.
  q->sync([] {});
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(DispatchQueue, ATaskQueuedBeforeTheNextWaitsForItOrForTheRunningTask) {
  auto q = DispatchQueue::serial("com.korvia.test.beforenext");
  std::vector<int> seen;  // touched on the queue only, read after a sync
  // Behind a running task: it runs when that one ends, with nothing else posted.
  std::promise<void> release;
  // This task can't end before release is set, so the asyncBeforeNext below finds it running or
  // still queued, not an idle queue.
  q->async([&seen, f = release.get_future().share()] {
    f.wait();
    seen.push_back(1);
  });
  std::atomic<bool> second{false};
  q->asyncBeforeNext([&] {
    seen.push_back(2);
    second = true;
  });
  release.set_value();
  ASSERT_TRUE(RunLoop::runUntil([&] { return second.load(); }, seconds(5)));
  // On an idle queue: it waits, then runs ahead of the next task.
  std::atomic<bool> third{false};
  q->asyncBeforeNext([&] {
    seen.push_back(3);
    third = true;
  });
  // Real time, long enough for a task that wrongly starts on an idle queue to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(third.load());
  q->sync([&] { seen.push_back(4); });
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
}

TEST(DispatchQueue, SyncFromItsOwnQueueRunsInline) {
  auto q = DispatchQueue::serial("com.korvia.test.reentrant");
  bool ran = false;
  q->sync([&] {
    EXPECT_TRUE(q->isCurrent());
    // The outer task occupies the serial queue; if the inner sync waited for its turn, it would
    // wait for the task it is called from and hang.
    q->sync([&] { ran = true; });
  });
  EXPECT_TRUE(ran);
}

TEST(DispatchQueue, TaskPostedFromAnotherThreadRunsOnMainThread) {
  // Clears out tasks that earlier tests left on the main queue.
  DispatchQueue::main().drain();
  std::thread::id ranOn;
  std::atomic<bool> done{false};
  std::thread poster([&] {
    DispatchQueue::main().async([&] {
      ranOn = std::this_thread::get_id();
      done = true;
    });
  });
  poster.join();
  ASSERT_TRUE(RunLoop::runUntil([&] { return done.load(); }, seconds(5)));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(DispatchQueue::main().isMainThread());
}

TEST(DispatchQueue, GlobalPoolRunsWork) {
  std::atomic<int> count{0};
  for (int i = 0; i < 50; ++i) DispatchQueue::global().async([&] { ++count; });
  ASSERT_TRUE(RunLoop::runUntil([&] { return count == 50; }, seconds(5)));
}

TEST(Scheduler, AsyncAfterFiresAtItsVirtualTimeInDueOrder) {
  testsupport::VirtualTime time;
  std::vector<std::pair<std::string, double>> fired;
  auto& main = DispatchQueue::main();
  auto bg = DispatchQueue::serial("com.korvia.test.bg");
  main.asyncAfter(seconds(2), [&] { fired.emplace_back("main2", time.elapsed()); });
  bg->asyncAfter(seconds(1), [&] { fired.emplace_back("bg1", time.elapsed()); });
  main.asyncAfter(seconds(1), [&] { fired.emplace_back("main1", time.elapsed()); });
  // Stops 1 ms short of the first due time. The next advance ends at 5.999, yet the tasks must
  // read 1.0 and 2.0 from elapsed(): the clock stands at each task's due time while it runs, not
  // at the end of the advance.
  time.advanceSeconds(0.999);
  EXPECT_TRUE(fired.empty());
  time.advanceSeconds(5);
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[0].first, "bg1");  // same due time: scheduling order
  EXPECT_EQ(fired[1].first, "main1");
  EXPECT_EQ(fired[2].first, "main2");
  EXPECT_DOUBLE_EQ(fired[0].second, 1.0);
  EXPECT_DOUBLE_EQ(fired[2].second, 2.0);
}

TEST(Scheduler, RepeatingTimerFires36TimesIn36Seconds) {
  testsupport::VirtualTime time;
  std::vector<double> at;
  // The returned handle must be kept, since dropping its last reference stops the timer.
  auto timer = Timer::schedule(DispatchQueue::main(), seconds(1), true,
                               [&] { at.push_back(time.elapsed()); });
  // The first firing comes after one full interval, and one due exactly at the end of the advance
  // counts: at[0] is 1 and at[35] is 36.
  time.advanceSeconds(36);
  ASSERT_EQ(at.size(), 36u);
  for (size_t i = 0; i < at.size(); ++i) EXPECT_DOUBLE_EQ(at[i], i + 1.0);
}

TEST(Scheduler, CancelledTimersNeverFire) {
  testsupport::VirtualTime time;
  int fired = 0;
  auto oneShot = Timer::schedule(DispatchQueue::main(), seconds(1), false, [&] { ++fired; });
  auto repeating = Timer::schedule(DispatchQueue::main(), seconds(1), true, [&] { ++fired; });
  oneShot->invalidate();
  // The repeating timer fires at 1 and 2 s; had the one-shot survived its invalidate(), the count
  // would be 3.
  time.advanceSeconds(2.5);
  EXPECT_EQ(fired, 2);
  repeating.reset();  // destruction invalidates too
  time.advanceSeconds(10);
  EXPECT_EQ(fired, 2);
}

TEST(Scheduler, TasksDroppedWithTheClockMayStopTheirTimersAsTheyGo) {
  // What a dropped task holds is released outside the scheduler's lock: here an object that
  // stops its timer as it goes, as a cast session does.
  struct StopsItsTimer {
    std::shared_ptr<Timer> timer;
    bool* released = nullptr;
    ~StopsItsTimer() {
      // This calls back into the timer code, which could block if the dropped task were destroyed
      // with the scheduler's lock held.
      timer->invalidate();
      *released = true;
    }
  };
  // Declared outside the block because the holder's destructor writes to it while the clock is
  // being torn down.
  bool released = false;
  {
    testsupport::VirtualTime time;
    auto holder = std::make_shared<StopsItsTimer>();
    holder->timer = Timer::schedule(DispatchQueue::main(), seconds(1), true, [] {});
    holder->released = &released;
    // After the reset below, this task has the last reference to the holder. It is due at 5 s and
    // the clock stops at 2, so it is dropped without running.
    DispatchQueue::main().asyncAfter(seconds(5), [holder] {});
    holder.reset();
    time.advanceSeconds(2);
    EXPECT_FALSE(released);
  }  // back on the real clock: the pending task goes, and its holder with it
  EXPECT_TRUE(released);
}

TEST(Scheduler, TimerInvalidatedFromItsOwnTaskStops) {
  testsupport::VirtualTime time;
  int fired = 0;
  // Captured by reference because the handle does not exist until schedule() returns; a copy taken
  // in the lambda would be null.
  std::shared_ptr<Timer> timer;
  timer = Timer::schedule(DispatchQueue::main(), seconds(1), true, [&] {
    if (++fired == 3) timer->invalidate();
  });
  time.advanceSeconds(10);
  EXPECT_EQ(fired, 3);
  EXPECT_FALSE(timer->isValid());
}

TEST(Scheduler, OneShotTimerFiresOnceOnABackgroundQueue) {
  testsupport::VirtualTime time;
  auto q = DispatchQueue::serial("com.korvia.test.timer");
  std::atomic<int> fired{0};
  bool onQueue = false;
  auto timer = Timer::schedule(*q, seconds(3), false, [&] {
    onQueue = q->isCurrent();
    ++fired;
  });
  time.advanceSeconds(2);
  EXPECT_EQ(fired, 0);
  // Reaches 12 s, where a timer repeating every 3 s would have fired four times.
  time.advanceSeconds(10);
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(onQueue);
}

TEST(Scheduler, RealClockTimerFires) {
  std::atomic<int> fired{0};
  auto timer = Timer::schedule(DispatchQueue::main(), milliseconds(10), true, [&] { ++fired; });
  // Tests for at least 3, as more than one firing may pass between two polls.
  ASSERT_TRUE(RunLoop::runUntil([&] { return fired >= 3; }, seconds(5)));
}

TEST(DispatchQueue, CapturedObjectMaySyncOntoItsQueueWhenReleased) {
  // A stream that stops itself synchronously on its own queue when its last owner, a task on
  // that queue, lets it go.
  struct Stream {
    std::shared_ptr<DispatchQueue> queue;
    bool* stopped;
    ~Stream() {
      // When a task on the queue drops the last reference, this sync is made from the queue itself
      // and has to run inline.
      queue->sync([this] { *stopped = true; });
    }
  };
  auto q = DispatchQueue::serial("com.korvia.test.release");
  bool stopped = false;
  {
    auto stream = std::make_shared<Stream>(Stream{q, &stopped});
    q->async([stream] {});
  }
  q->sync([] {});
  EXPECT_TRUE(stopped);
}

TEST(DispatchQueue, QueueReleasedInsideItsOwnTaskIsSafe) {
  auto q = DispatchQueue::serial("com.korvia.test.self-release");
  std::atomic<bool> ran{false};
  // The capture below empties q, so the call goes through a plain pointer, which must not be used
  // afterwards: the task may already have let the queue go.
  auto* raw = q.get();
  raw->async([&ran, q = std::move(q)]() mutable {
    q.reset();
    ran = true;
  });
  ASSERT_TRUE(RunLoop::runUntil([&] { return ran.load(); }, seconds(5)));
}
