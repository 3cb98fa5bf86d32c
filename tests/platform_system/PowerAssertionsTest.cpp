#include <gtest/gtest.h>

#include <tuple>

#include "platform/system/PowerAssertions.h"
#include "support/dbusfake/PrivateDBus.h"

namespace {

using sys::PowerAssertions;
using sys::PowerLock;
using Logind = std::vector<std::tuple<std::string, std::string, std::string, std::string>>;
using Saver = std::vector<std::pair<std::string, std::string>>;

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

}  // namespace
