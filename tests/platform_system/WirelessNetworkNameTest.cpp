#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/net/WirelessNetworkName.h"
#include "support/dbusfake/PrivateDBus.h"

namespace {

using Reading = net::WirelessNetworkWatch::Reading;

// The readings a watch reported, as its thread reports them.
class Changes {
 public:
  net::WirelessNetworkWatch::ChangeHandler handler() {
    return [this](const Reading& now) {
      std::lock_guard lock(mutex_);
      seen_.push_back(now);
      changed_.notify_all();
    };
  }
  // Waits (at most 5 s) for the n-th reading; its name, or "(none)" without one.
  std::string nth(size_t n) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(5), [&] { return seen_.size() >= n; })) {
      return "(no reading)";
    }
    return seen_[n - 1].name.value_or("(none)");
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Reading> seen_;
};

TEST(WirelessNetworkNameTest, TheAssociatedAccessPointsNameOrNothing) {
  struct Row {
    const char* name;
    bool networkManager;
    std::vector<std::string> options;
    std::optional<std::string> want;
  };
  const Row rows[] = {
      {"associated", true, {"--ssid", "Büro 5G"}, "Büro 5G"},
      {"not associated", true, {"--not-associated"}, std::nullopt},
      {"no NetworkManager", false, {}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::PrivateBuses buses;
    ASSERT_TRUE(buses.ready());
    if (row.networkManager) {
      ASSERT_TRUE(buses.startNetworkManager(row.options));
    }
    net::WirelessNetworkWatch watch;
    watch.start();
    watch.waitForFirstReading();
    EXPECT_EQ(watch.name(), row.want);
    EXPECT_EQ(watch.reading().interface, row.want ? "wlan0" : "");
  }
}

TEST(WirelessNetworkNameTest, NoSystemBusIsNoName) {
  testsupport::PrivateBuses buses;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/korvia-system-bus", 1);
  net::WirelessNetworkWatch watch;
  watch.start();
  watch.waitForFirstReading();
  EXPECT_EQ(watch.name(), std::nullopt);
  EXPECT_EQ(watch.connectionsMade(), 0);
}

// One connection for the watch's life; the name is read once at the start (told as the first
// change: before it there was none) and again only when NetworkManager says that something it
// depends on changed: the access point's name, the association, NetworkManager itself leaving
// and a new one coming. Asking for the name costs nothing on the bus, and a change it does not
// depend on (the signal's strength) neither.
TEST(WirelessNetworkNameTest, OneConnectionFollowsTheNameByItsChangeSignals) {
  testsupport::PrivateBuses buses;
  ASSERT_TRUE(buses.ready());
  ASSERT_TRUE(buses.startNetworkManager({"--ssid", "Office"}));
  auto before = buses.networkManagerCounts();
  ASSERT_TRUE(before);

  Changes changes;
  net::WirelessNetworkWatch watch;
  watch.start(changes.handler());
  watch.waitForFirstReading();
  EXPECT_EQ(watch.name(), "Office");
  size_t n = 0;
  EXPECT_EQ(changes.nth(++n), "Office");
  for (int i = 0; i < 100; ++i) EXPECT_EQ(watch.name(), "Office");

  struct Step {
    const char* what;
    std::function<bool()> change;
    std::optional<std::string> name;
  };
  const Step steps[] = {
      {"renamed", [&] { return buses.setWifiName("Office 2"); }, "Office 2"},
      {"disassociated", [&] { return buses.setWifiAssociated(false); }, std::nullopt},
      {"associated again", [&] { return buses.setWifiAssociated(true); }, "Office 2"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Changes nobody needs to read come first; the one that matters is the next reading.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(buses.setWifiSignal(i % 2 == 0));
    ASSERT_TRUE(step.change());
    EXPECT_EQ(changes.nth(++n), step.name.value_or("(none)"));
    EXPECT_EQ(watch.name(), step.name);
  }
  auto after = buses.networkManagerCounts();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->connections - before->connections, 1u) << "connections to the bus";
  EXPECT_EQ(after->nameHasOwner - before->nameHasOwner, 1u);
  // Four readings (the start and three changes) of at most six calls each.
  EXPECT_LE(after->calls - before->calls, 4u * 6u);
  EXPECT_EQ(changes.count(), n);

  // NetworkManager leaves, and another one starts: the owner's change is followed on the same
  // connection.
  buses.stopNetworkManager();
  EXPECT_EQ(changes.nth(++n), "(none)");
  ASSERT_TRUE(buses.startNetworkManager({"--ssid", "Café"}));
  EXPECT_EQ(changes.nth(++n), "Café");
  EXPECT_EQ(watch.name(), "Café");
  EXPECT_EQ(watch.connectionsMade(), 1);
}

}  // namespace
