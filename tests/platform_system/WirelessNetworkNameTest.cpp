#include <gtest/gtest.h>

#include "platform/net/WirelessNetworkName.h"
#include "support/dbusfake/PrivateDBus.h"

namespace {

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
    EXPECT_EQ(net::currentWirelessNetworkName(), row.want);
  }
}

TEST(WirelessNetworkNameTest, NoSystemBusIsNoName) {
  testsupport::PrivateBuses buses;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/korvia-system-bus", 1);
  EXPECT_EQ(net::currentWirelessNetworkName(), std::nullopt);
}

}  // namespace
