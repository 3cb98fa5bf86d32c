/*
 * Checks the IPv4 arithmetic behind interface lookups, then the lookups themselves on a hand-made
 * list of interfaces, which makes the answers independent of the machine. A last test reads the
 * real interfaces and relies only on loopback being there.
 */
#include <gtest/gtest.h>

#include "platform/net/InterfaceSnapshot.h"

using net::InterfaceSnapshot;
using net::NetInterface;

TEST(InterfaceSnapshot, SubnetArithmetic) {
  struct Case {
    const char* a;
    const char* b;
    const char* mask;
    bool same;
    const char* broadcast;  // of a under mask
  };
  const Case cases[] = {
      {"192.168.1.20", "192.168.1.200", "255.255.255.0", true, "192.168.1.255"},
      {"192.168.1.20", "192.168.2.20", "255.255.255.0", false, "192.168.1.255"},
      {"10.1.2.3", "10.200.0.1", "255.0.0.0", true, "10.255.255.255"},
      {"172.16.5.4", "172.16.4.9", "255.255.254.0", true, "172.16.5.255"},
      {"172.16.5.4", "172.16.6.9", "255.255.254.0", false, "172.16.5.255"},
      {"1.2.3.4", "5.6.7.8", "0.0.0.0", true, "255.255.255.255"},
      {"1.2.3.4", "1.2.3.4", "255.255.255.255", true, "1.2.3.4"},
      {"1.2.3", "1.2.3.4", "255.255.255.0", false, ""},
      {"1.2.3.4", "1.2.3.4", "mask", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b + " " + c.mask);
    EXPECT_EQ(InterfaceSnapshot::sameSubnet(c.a, c.b, c.mask), c.same);
    EXPECT_EQ(InterfaceSnapshot::broadcastAddress(c.a, c.mask), c.broadcast);
  }
}

TEST(InterfaceSnapshot, PrefixLengthOfContiguousMasksOnly) {
  EXPECT_EQ(InterfaceSnapshot::prefixLength("255.255.255.0"), 24);
  // 8 + 8 + 7 set bits.
  EXPECT_EQ(InterfaceSnapshot::prefixLength("255.255.254.0"), 23);
  EXPECT_EQ(InterfaceSnapshot::prefixLength("0.0.0.0"), 0);
  EXPECT_EQ(InterfaceSnapshot::prefixLength("255.255.255.255"), 32);
  // The set bits have a gap, so no single prefix length describes this mask.
  EXPECT_EQ(InterfaceSnapshot::prefixLength("255.0.255.0"), std::nullopt);
  EXPECT_EQ(InterfaceSnapshot::prefixLength("x"), std::nullopt);
  // The first octet lands in the highest byte, whatever the machine's byte order.
  EXPECT_EQ(InterfaceSnapshot::parseIPv4("1.2.3.4"), 0x01020304u);
  EXPECT_EQ(InterfaceSnapshot::formatIPv4(0xC0A80001u), "192.168.0.1");
}

TEST(InterfaceSnapshot, InjectedSnapshotAnswersLookups) {
  NetInterface lo{"lo", "127.0.0.1", "255.0.0.0", "", "00:00:00:00:00:00", true, true, true};
  // The sixth value says whether the interface is up, and it is false here alone. Members left out
  // at the end take their defaults.
  NetInterface down{"eth1", "192.168.7.5", "255.255.255.0", "192.168.7.255", "", false};
  NetInterface wifi{"wlan0",
                    "192.168.1.20",
                    "255.255.255.0",
                    "192.168.1.255",
                    "aa:bb:cc:dd:ee:ff",
                    true,
                    true,
                    false,
                    true};
  InterfaceSnapshot snapshot({lo, down, wifi});
  EXPECT_EQ(snapshot.named("wlan0"), wifi);
  EXPECT_EQ(snapshot.named("eth9"), std::nullopt);
  EXPECT_EQ(snapshot.interfaceReaching("192.168.1.77"), wifi);
  EXPECT_EQ(snapshot.interfaceReaching("192.168.7.1"), std::nullopt) << "interface is down";
  EXPECT_EQ(snapshot.interfaceReaching("127.0.0.5"), std::nullopt)
      << "loopback never reaches a peer";
  EXPECT_EQ(snapshot.activeExternal(), std::vector<NetInterface>{wifi});
}

TEST(InterfaceSnapshot, CurrentListsTheLoopbackInterface) {
  auto snapshot = InterfaceSnapshot::current();
  bool found = false;
  for (const auto& i : snapshot.interfaces()) {
    // Picked by address, so the test does not depend on what the interface is called.
    if (i.address == "127.0.0.1") {
      found = true;
      EXPECT_TRUE(i.loopback);
      EXPECT_TRUE(i.up);
      EXPECT_EQ(i.netmask, "255.0.0.0");
      EXPECT_FALSE(i.broadcastCapable);
    }
  }
  // Without this check a list lacking loopback would pass, as the loop would have tested nothing.
  EXPECT_TRUE(found);
}
