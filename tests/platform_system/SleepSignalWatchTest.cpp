#include "platform/system/SleepSignalWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "support/dbusfake/PrivateDBus.h"

namespace {

// What the watch has heard, from its own thread.
struct Heard {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<bool> starts;

  sys::SleepSignalWatch::Handler handler() {
    return [this](bool start) {
      {
        std::lock_guard lock(mutex);
        starts.push_back(start);
      }
      cv.notify_all();
    };
  }
  // Hang guard only: a signal on a local bus arrives in milliseconds.
  bool waitForWake() {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(60),
                       [&] { return !starts.empty() && !starts.back(); });
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return starts.size();
  }
};

// The watch subscribes on its own thread; logind announces until the first announcement is
// heard (one sent before the subscription is simply not delivered).
bool announceUntilHeard(testsupport::PrivateBuses& buses, Heard& heard, bool start) {
  const size_t before = heard.count();
  for (int i = 0; i < 600; ++i) {
    if (!buses.announceSleep(start)) return false;
    std::unique_lock lock(heard.mutex);
    if (heard.cv.wait_for(lock, std::chrono::milliseconds(100),
                          [&] { return heard.starts.size() > before; })) {
      return true;
    }
  }
  return false;
}

// The system bus stops answering as the watch starts: making it returns at once, and so does
// ending it while the bus is still stopped. One made while the bus was stopped hears logind once
// the bus answers: sleep, then wake.
TEST(SleepSignalWatchTest, AStoppedBusHoldsNeitherItsStartNorItsEndAndLogindIsHeardOnceItAnswers) {
  testsupport::PrivateBuses buses;
  ASSERT_TRUE(buses.ready());
  ASSERT_TRUE(buses.startLogind());
  Heard heard;
  std::optional<sys::SleepSignalWatch> kept;
  {
    testsupport::HeldBus held(buses.system);
    {
      sys::SleepSignalWatch ended([](bool) {});
    }
    kept.emplace(heard.handler());
    EXPECT_TRUE(held.stopped()) << "the watch's start or end waited for the stopped system bus";
  }
  ASSERT_TRUE(announceUntilHeard(buses, heard, true));
  ASSERT_TRUE(buses.announceSleep(false));
  ASSERT_TRUE(heard.waitForWake());
  kept.reset();
  std::lock_guard lock(heard.mutex);
  EXPECT_TRUE(heard.starts.front());
}

// The system bus is killed and started again, with a new logind: the watch dials the new bus and
// hears logind there.
TEST(SleepSignalWatchTest, ANewSystemBusIsFollowedToo) {
  testsupport::PrivateBuses buses;
  ASSERT_TRUE(buses.ready());
  ASSERT_TRUE(buses.startLogind());
  Heard heard;
  sys::SleepSignalWatch watch(heard.handler());
  ASSERT_TRUE(announceUntilHeard(buses, heard, true));
  ASSERT_TRUE(buses.restartSystemBus());
  ASSERT_TRUE(buses.startLogind());
  EXPECT_TRUE(announceUntilHeard(buses, heard, false)) << "the new bus's logind was not heard";
}

// Without a system bus the watch hears nothing and fails nothing.
TEST(SleepSignalWatchTest, NoSystemBusIsNothingHeard) {
  testsupport::PrivateBuses buses;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/korvia-system-bus", 1);
  Heard heard;
  { sys::SleepSignalWatch watch(heard.handler()); }
  EXPECT_EQ(heard.count(), 0u);
}

}  // namespace
