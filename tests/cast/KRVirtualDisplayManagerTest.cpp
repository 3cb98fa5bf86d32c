/*
 * Drives the virtual display manager against an in-process back end under virtual time, so
 * creation, refusal, time-out, adoption and mode changes run without real displays or real
 * waiting. Each creation goes through createAndSettle, whose completion writes into the shared
 * result; settle then carries the work between the queues. Back-end switches have to be set before
 * a creation starts, and results are read only after settling.
 */
#include <gtest/gtest.h>

#include "cast/EncoderAttributes.h"
#include "cast/KRVirtualDisplayManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/system/InProcessVirtualDisplayBackend.h"
#include "support/VirtualTime.h"

namespace {

using namespace std::chrono_literals;

struct Result {
  // Counts completions over the whole test and is not reset between creations, while ok and error
  // hold just the latest outcome.
  int calls = 0;
  bool ok = false;
  std::optional<foundation::Error> error;
};

class KRVirtualDisplayManagerTest : public ::testing::Test {
 protected:
  // Declared first, so the virtual clock is constructed before the back end and the manager and
  // destroyed after them.
  testsupport::VirtualTime time;
  std::shared_ptr<sys::InProcessVirtualDisplayBackend> backend =
      std::make_shared<sys::InProcessVirtualDisplayBackend>();
  std::shared_ptr<cast::KRVirtualDisplayManager> manager =
      cast::KRVirtualDisplayManager::create(backend);
  Result result;

  void createAndSettle(bool applyModes, double timeout) {
    manager->createVirtualDisplayAsync(applyModes, timeout, [this](bool ok, auto err) {
      ++result.calls;
      result.ok = ok;
      result.error = err;
    });
    settle();
  }
  // Lets the manager's queue and the back end's reports run, then the main queue: each round
  // moves a step along (manager -> system report -> manager -> main).
  void settle() {
    // A report flushed in one round is handled by the manager in the next, whose drain then runs
    // the completion, so a single report fits well within four rounds.
    for (int i = 0; i < 4; ++i) {
      manager->waitUntilIdle();
      backend->flush();
      foundation::DispatchQueue::main().drain();
    }
  }
};

TEST_F(KRVirtualDisplayManagerTest, AddedReportWithinTheTimeOutSucceedsOnce) {
  createAndSettle(true, 5.0);
  EXPECT_EQ(result.calls, 1);
  EXPECT_TRUE(result.ok);
  EXPECT_NE(manager->getVirtualExtendDisplayId(), 0u);
  EXPECT_EQ(manager->currentVirtualDisplaySize(), (std::pair<double, double>{1920, 1080}));
  // Six seconds passes the 5 s limit, so a time-out still armed after the success would raise
  // calls to 2.
  time.advance(foundation::seconds(6));
  settle();
  EXPECT_EQ(result.calls, 1);
  // Again after success: at once, without a second display.
  createAndSettle(true, 5.0);
  EXPECT_EQ(result.calls, 2);
  EXPECT_EQ(backend->liveDisplays(), 1u);
  manager->cleanupVirtualDisplay();
  settle();
  EXPECT_EQ(manager->getVirtualExtendDisplayId(), 0u);
  EXPECT_EQ(backend->liveDisplays(), 0u);
  manager->cleanupVirtualDisplay();  // nothing left: harmless
  settle();
}

TEST_F(KRVirtualDisplayManagerTest, NoAddedReportTimesOutAndReleasesTheDisplay) {
  backend->reportAdded = false;
  createAndSettle(true, 5.0);
  EXPECT_EQ(result.calls, 0);
  // 4999 ms and then 1 ms add up to exactly the 5.0 s limit: nothing may happen before it, and the
  // failure is due on it.
  time.advance(foundation::milliseconds(4999));
  settle();
  EXPECT_EQ(result.calls, 0);
  time.advance(foundation::milliseconds(1));
  settle();
  ASSERT_EQ(result.calls, 1);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(*result.error, (foundation::Error{"KRVirtualDisplayError", -2, "operator timeout"}));
  EXPECT_EQ(manager->getVirtualExtendDisplayId(), 0u);
  EXPECT_EQ(backend->liveDisplays(), 0u);
}

TEST_F(KRVirtualDisplayManagerTest, RefusalsGiveTheirErrors) {
  backend->refuseCreate = true;
  createAndSettle(true, 5.0);
  EXPECT_EQ(result.error->code, -1);
  EXPECT_EQ(result.error->message, "Init virtual display error!");
  // The same manager goes on after the refusal; code -3 instead of -1 shows the second attempt got
  // past creation.
  backend->refuseCreate = false;
  backend->refuseSettings = true;
  createAndSettle(true, 5.0);
  EXPECT_EQ(result.error->code, -3);
  EXPECT_EQ(result.error->message, "applySettings failed");
  EXPECT_EQ(backend->liveDisplays(), 0u);
  EXPECT_EQ(result.calls, 2);
}

TEST_F(KRVirtualDisplayManagerTest, WithoutModesSucceedsAtOnceAndOnlyOnce) {
  // With added reports off, the success below cannot have come from one.
  backend->reportAdded = false;
  createAndSettle(false, 1.0);
  EXPECT_EQ(result.calls, 1);
  EXPECT_TRUE(result.ok);
  // A later added report adopts the display but does not call the completion again.
  backend->report(100, sys::kDisplayAddFlag);
  settle();
  EXPECT_EQ(result.calls, 1);
  EXPECT_EQ(manager->getVirtualExtendDisplayId(), 100u);
}

TEST_F(KRVirtualDisplayManagerTest, AdoptsADisplayOfItsVendorAndModel) {
  // Keeps the request open, so the reports sent by hand decide which display is taken.
  backend->reportAdded = false;
  createAndSettle(true, 5.0);
  uint32_t foreign = backend->addForeignDisplay({0x3456, 0x1234}, 2560, 1600);
  uint32_t other = backend->addForeignDisplay({0x1111, 0x2222}, 800, 600);
  // The mismatched display is reported first and must leave the request pending.
  backend->report(other, sys::kDisplayAddFlag);
  settle();
  EXPECT_EQ(result.calls, 0);
  backend->report(foreign, sys::kDisplayAddFlag);
  settle();
  EXPECT_EQ(result.calls, 1);
  EXPECT_EQ(manager->getVirtualExtendDisplayId(), foreign);
  EXPECT_EQ(manager->currentVirtualDisplaySize(), (std::pair<double, double>{2560, 1600}));
}

TEST_F(KRVirtualDisplayManagerTest, ModeChangesOfItsDisplayPostOneNotificationEach) {
  int posted = 0;
  auto observation = foundation::NotificationCenter::defaultCenter().addObserver(
      cast::kVirtualDisplayResolutionChangedNotification, [&](auto&) { ++posted; });
  createAndSettle(true, 5.0);
  // Saved now because the removal below sets the manager's id back to 0.
  const uint32_t id = manager->getVirtualExtendDisplayId();
  uint32_t other = backend->addForeignDisplay({0x1111, 0x2222}, 800, 600);
  backend->changeMode(other, 1024, 768);
  settle();
  EXPECT_EQ(posted, 0);
  backend->changeMode(id, 2560, 1600);  // a begin report, then the change itself
  settle();
  // Counting the begin report as well would give 2.
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(manager->currentVirtualDisplaySize(), (std::pair<double, double>{2560, 1600}));
  // Removed by the system: the manager forgets it.
  backend->report(id, sys::kDisplayRemoveFlag);
  settle();
  EXPECT_EQ(manager->getVirtualExtendDisplayId(), 0u);
}

TEST(CurrentTimeMsTest, WrapsLikeThirtyTwoBitArithmetic) {
  // Held in 64 bits so that an unwrapped value would show: 3000000000 lies above INT32_MAX, but
  // wrapped it becomes 3000000000 - 4294967296 = -1294967296, which is in range.
  const int64_t v = cast::current_time_ms();
  EXPECT_GE(v, int64_t(INT32_MIN));
  EXPECT_LE(v, int64_t(INT32_MAX));
}

}  // namespace
