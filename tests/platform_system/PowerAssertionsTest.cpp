#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "platform/foundation/RunLoop.h"
#include "platform/system/PowerAssertions.h"
#include "support/dbusfake/PrivateDBus.h"

namespace {

using sys::PowerAssertions;
using sys::PowerLock;
using Logind = std::vector<std::tuple<std::string, std::string, std::string, std::string>>;
using Saver = std::vector<std::pair<std::string, std::string>>;

const Logind kDisplayAwake{{"idle:sleep", "Korvia", "Korvia is casting", "block"}};
const Saver kSaver{{"Korvia", "Korvia is casting"}};

// Private buses with logind and the screen saver on them.
bool withBothServices(testsupport::PrivateBuses& buses) {
  return buses.ready() && buses.startLogind() && buses.startScreenSaver();
}

// The screen's lock given back: neither service holds anything after.
void giveBack(PowerAssertions& locks, uint32_t ticket, testsupport::PrivateBuses& buses) {
  locks.releaseLater(ticket);
  locks.settle();
  EXPECT_TRUE(buses.logindInhibitors().empty());
  EXPECT_TRUE(buses.screenSaverInhibitors().empty());
}

// Which services run decides which locks are taken; whatever was taken is given back.
TEST(PowerAssertionsTest, EachServiceTakesItsLockAndGivesItBack) {
  struct Row {
    const char* name;
    bool logind, logindRefuses, screenSaver;
    PowerLock kind;
    Logind wantLogind;
    Saver wantSaver;
    bool granted;
  };
  const Logind keepAwake{{"idle", "Korvia", "Korvia cast screen", "block"}};
  const Logind displayAwake{{"idle:sleep", "Korvia", "Korvia is casting", "block"}};
  const Saver saver{{"Korvia", "Korvia is casting"}};
  const Row rows[] = {
      {"keep awake: logind only", true, false, true, PowerLock::KeepAwake, keepAwake, {}, true},
      {"display: both", true, false, true, PowerLock::DisplayAwake, displayAwake, saver, true},
      {"display: no desktop", true, false, false, PowerLock::DisplayAwake, displayAwake, {}, true},
      {"display: no logind", false, false, true, PowerLock::DisplayAwake, {}, saver, true},
      {"display: logind refuses", true, true, true, PowerLock::DisplayAwake, {}, saver, true},
      {"display: neither", false, false, false, PowerLock::DisplayAwake, {}, {}, false},
      {"keep awake: no logind", false, false, true, PowerLock::KeepAwake, {}, {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::PrivateBuses buses;
    ASSERT_TRUE(buses.ready());
    if (row.logind) {
      ASSERT_TRUE(row.logindRefuses ? buses.startLogind({"--refuse"}) : buses.startLogind());
    }
    if (row.screenSaver) {
      ASSERT_TRUE(buses.startScreenSaver());
    }
    PowerAssertions locks;
    const char* reason =
        row.kind == PowerLock::KeepAwake ? "Korvia cast screen" : "Korvia is casting";
    uint32_t id = locks.take(row.kind, reason);
    EXPECT_EQ(id != 0, row.granted);
    if (row.logind && !row.logindRefuses) {
      EXPECT_EQ(buses.logindInhibitors(), row.wantLogind);
    }
    if (row.screenSaver) {
      EXPECT_EQ(buses.screenSaverInhibitors(), row.wantSaver);
    }
    locks.release(id);
    locks.release(id);  // twice is harmless
    EXPECT_EQ(locks.heldCount(), 0u);
    if (row.logind) {
      EXPECT_TRUE(buses.logindInhibitors().empty());
    }
    if (row.screenSaver) {
      EXPECT_TRUE(buses.screenSaverInhibitors().empty());
    }
  }
}

TEST(PowerAssertionsTest, LocksAreCountedApartAndAllGoWithTheirOwner) {
  testsupport::PrivateBuses buses;
  ASSERT_TRUE(buses.ready());
  ASSERT_TRUE(buses.startLogind());
  ASSERT_TRUE(buses.startScreenSaver());
  {
    PowerAssertions locks;
    uint32_t awake = locks.take(PowerLock::KeepAwake, "Korvia cast screen");
    uint32_t display = locks.take(PowerLock::DisplayAwake, "Korvia is casting");
    ASSERT_NE(awake, 0u);
    ASSERT_NE(display, 0u);
    EXPECT_NE(awake, display);
    EXPECT_EQ(buses.logindInhibitors().size(), 2u);
    locks.release(display);
    EXPECT_EQ(buses.logindInhibitors(),
              (Logind{{"idle", "Korvia", "Korvia cast screen", "block"}}));
    EXPECT_TRUE(buses.screenSaverInhibitors().empty());
    locks.take(PowerLock::DisplayAwake, "Korvia is casting");
    EXPECT_EQ(buses.screenSaverInhibitors().size(), 1u);
  }
  // Whatever was still held went with the object.
  EXPECT_TRUE(buses.logindInhibitors().empty());
  EXPECT_TRUE(buses.screenSaverInhibitors().empty());
}

TEST(PowerAssertionsTest, NoBusAtAllIsNoLockAndNoFailure) {
  testsupport::PrivateBuses buses;
  // Buses that are not there: a socket path nobody listens on.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/korvia-system-bus", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/korvia-session-bus", 1);
  PowerAssertions locks;
  EXPECT_EQ(locks.take(PowerLock::DisplayAwake, "Korvia is casting"), 0u);
  EXPECT_EQ(locks.take(PowerLock::KeepAwake, "Korvia cast screen"), 0u);
  EXPECT_EQ(locks.heldCount(), 0u);
}

// The screen's lock is two locks on two buses: logind's on the system bus and the screen saver's
// on the session bus. A bus that stops answering as the lock is asked for holds back its own
// lock only; the other one comes while it is still stopped, and both are given back.
TEST(PowerAssertionsTest, EachLockComesOnceItsOwnBusAnswers) {
  for (bool systemStopped : {true, false}) {
    SCOPED_TRACE(systemStopped ? "the system bus stopped" : "the session bus stopped");
    testsupport::PrivateBuses buses;
    ASSERT_TRUE(withBothServices(buses));
    PowerAssertions locks;
    uint32_t ticket = 0;
    {
      testsupport::HeldBus held(systemStopped ? buses.system : buses.session);
      ticket = locks.takeLater(PowerLock::DisplayAwake, "Korvia is casting");
      // Asked of the bus that answers only.
      EXPECT_TRUE(held.cameWhileHeld([&] {
        return systemStopped ? buses.screenSaverInhibitors() == kSaver
                             : buses.logindInhibitors() == kDisplayAwake;
      })) << "the lock of the bus that answers waited for the stopped one";
    }
    locks.settle();
    EXPECT_EQ(buses.logindInhibitors(), kDisplayAwake);
    EXPECT_EQ(buses.screenSaverInhibitors(), kSaver);
    giveBack(locks, ticket, buses);
  }
}

// A lock still wanted is taken again from a new instance of the service that held it (whose
// lock went with the old one): logind or the screen saver started again, or their bus killed and
// started again with them. Given back, it is gone from the new instance.
TEST(PowerAssertionsTest, ALockStillWantedIsTakenAgainFromANewInstance) {
  struct Row {
    const char* name;
    std::function<bool(testsupport::PrivateBuses&)> startAgain;
  };
  const Row rows[] = {
      {"logind started again",
       [](auto& buses) {
         buses.stop("logind");
         return buses.startLogind();
       }},
      {"the screen saver started again",
       [](auto& buses) {
         buses.stop("screensaver");
         return buses.startScreenSaver();
       }},
      {"the system bus started again",
       [](auto& buses) { return buses.restartSystemBus() && buses.startLogind(); }},
      {"the session bus started again",
       [](auto& buses) { return buses.restartSessionBus() && buses.startScreenSaver(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::PrivateBuses buses;
    ASSERT_TRUE(withBothServices(buses));
    PowerAssertions locks;
    const uint32_t ticket = locks.takeLater(PowerLock::DisplayAwake, "Korvia is casting");
    locks.settle();
    ASSERT_EQ(buses.logindInhibitors(), kDisplayAwake);
    ASSERT_EQ(buses.screenSaverInhibitors(), kSaver);
    ASSERT_TRUE(row.startAgain(buses));
    // Hang guard only: a bus that went is dialled again within seconds.
    EXPECT_TRUE(foundation::RunLoop::runUntil(
        [&] {
          return buses.logindInhibitors() == kDisplayAwake &&
                 buses.screenSaverInhibitors() == kSaver;
        },
        std::chrono::seconds(60)))
        << "logind: " << buses.logindInhibitors().size()
        << ", screen saver: " << buses.screenSaverInhibitors().size();
    giveBack(locks, ticket, buses);
  }
}

// A share starts while the system bus is down (killed, not started again yet): the screen
// saver's lock comes at once, and logind's once the bus is there again with logind.
TEST(PowerAssertionsTest, ALockAskedForWhileItsBusIsDownComesWithTheBus) {
  testsupport::PrivateBuses buses;
  ASSERT_TRUE(withBothServices(buses));
  PowerAssertions locks;
  uint32_t ticket = 0;
  ASSERT_TRUE(buses.restartSystemBus([&] {
    ticket = locks.takeLater(PowerLock::DisplayAwake, "Korvia is casting");
    EXPECT_TRUE(foundation::RunLoop::runUntil(
        [&] { return buses.screenSaverInhibitors() == kSaver; }, std::chrono::seconds(60)));
  }));
  ASSERT_TRUE(buses.startLogind());
  // Hang guard only: the bus is dialled again within seconds.
  EXPECT_TRUE(foundation::RunLoop::runUntil(
      [&] { return buses.logindInhibitors() == kDisplayAwake; }, std::chrono::seconds(60)));
  giveBack(locks, ticket, buses);
}

}  // namespace
