/*
 * Exercises the network helpers against made-up interface lists, so results do not depend on the
 * machine running the tests. Most functions take an InterfaceSnapshot directly; where the code
 * fetches the list itself, FakeInterfaces replaces the source for the length of a test. The same
 * kinds of list are used to check address choice, broadcast target, subnet comparison and
 * connection naming. Text checks, hex parsing and hardware address lookup are covered separately,
 * the last over a temporary directory tree.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "link/DataManage.h"
#include "link/KRNet.h"
#include "link/KorviaGlobal.h"
#include "link/NetInterfaces.h"
#include "link/NetUtils.h"
#include "link/PXString.h"
#include "linkchannel/LogCapture.h"

using namespace krlink;
namespace fs = std::filesystem;

namespace {

using net::InterfaceSnapshot;
using net::NetInterface;

// The entry is marked up in any case; running is the part a test can switch off. The loopback flag
// is left alone here and set by loopback().
NetInterface v4(std::string name, std::string addr, std::string mask, bool running = true) {
  NetInterface e;
  e.name = std::move(name);
  e.address = std::move(addr);
  e.netmask = std::move(mask);
  e.up = true;
  e.running = running;
  return e;
}
NetInterface loopback() {
  NetInterface e = v4("lo", "127.0.0.1", "255.0.0.0");
  e.loopback = true;
  return e;
}

// Puts the given interfaces in place of the system's for one test.
struct FakeInterfaces {
  explicit FakeInterfaces(std::vector<NetInterface> list) {
    // The lambda captures the list by copy, so the source owns its data and can be called after
    // the constructor's parameter is gone.
    NetInterfaces::setSourceForTesting([list] { return InterfaceSnapshot(list); });
  }
  // The source is shared by the whole process, so it must be reset or the made-up list would leak
  // into later tests.
  ~FakeInterfaces() { NetInterfaces::setSourceForTesting(nullptr); }
};

}  // namespace

TEST(NetInterfaces, ClassTable) {
  struct Case {
    const char* name;
    InterfaceClass cls;
  };
  // Names decide the class. virbr0 counts as a bridge, while docker0 and veth12 fall into Other,
  // which matters below because KRNet does not choose addresses from that class.
  const Case cases[] = {
      {"en0", InterfaceClass::Ordinary},    {"enp3s0", InterfaceClass::Ordinary},
      {"eth1", InterfaceClass::Ordinary},   {"wlan0", InterfaceClass::Ordinary},
      {"wlp2s0", InterfaceClass::Ordinary}, {"bridge100", InterfaceClass::Bridge},
      {"br0", InterfaceClass::Bridge},      {"virbr0", InterfaceClass::Bridge},
      {"lo", InterfaceClass::Loopback},     {"utun3", InterfaceClass::Tunnel},
      {"tun0", InterfaceClass::Tunnel},     {"wg0", InterfaceClass::Tunnel},
      {"veth12", InterfaceClass::Other},    {"docker0", InterfaceClass::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(NetInterfaces::classify(c.name), c.cls) << c.name;
}

TEST(KRNet, PreferredAddressAndBroadcastTarget) {
  struct Case {
    const char* what;
    std::vector<NetInterface> list;
    std::optional<std::string> preferred;
    bool hotspot;
    std::string target;
  };
  const Case cases[] = {
      {"bridge and ordinary: the hotspot's host 15",
       {loopback(), v4("en0", "10.0.0.7", "255.255.255.0"),
        v4("bridge100", "192.168.2.1", "255.255.255.0")},
       "192.168.2.1",
       true,
       "192.168.2.15"},
      {"linux bridge and wired",
       {v4("eth0", "10.0.0.7", "255.255.255.0"), v4("br0", "172.20.4.1", "255.255.0.0")},
       "172.20.4.1",
       true,
       "172.20.4.15"},
      {"/23 broadcast", {v4("en0", "10.0.0.7", "255.255.254.0")}, "10.0.0.7", false, "10.0.1.255"},
      {"link-local only",
       {loopback(), v4("en0", "169.254.3.4", "255.255.0.0")},
       std::nullopt,
       false,
       "255.255.255.255"},
      {"loopback only", {loopback()}, std::nullopt, false, "255.255.255.255"},
      {"not running is not usable",
       {v4("eth0", "10.0.0.7", "255.255.255.0", false)},
       std::nullopt,
       false,
       "255.255.255.255"},
      {"other classes never chosen",
       {v4("veth0", "10.9.0.2", "255.255.255.0")},
       std::nullopt,
       false,
       "255.255.255.255"},
      {"first ordinary wins",
       {v4("wlan0", "10.1.0.5", "255.255.0.0"), v4("eth0", "10.2.0.5", "255.0.0.0")},
       "10.1.0.5",
       false,
       "10.1.255.255"},
      {"bridge with link-local only: no usable address",
       {v4("bridge100", "169.254.1.1", "255.255.0.0"), v4("en0", "10.0.0.7", "255.255.255.0")},
       "10.0.0.7",
       true,
       "10.0.0.15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One snapshot feeds all three calls, so the address, the flag and the target describe the
    // same state.
    InterfaceSnapshot snapshot(c.list);
    EXPECT_EQ(KRNet::getDeviceIPAddresses(snapshot), c.preferred);
    EXPECT_EQ(KRNet::flagWithOpenHotSpot(snapshot), c.hotspot);
    EXPECT_EQ(KRNet::broadcastTarget(snapshot), c.target);
  }
}

TEST(KRNet, RefreshStoresTheTarget) {
  FakeInterfaces fake({v4("eth0", "10.4.0.7", "255.255.255.0")});
  // Takes no snapshot, so it reads the list installed above. The result is both returned and
  // stored in the shared DataManage, where it remains after this test.
  EXPECT_EQ(KRNet::refreshBroadcastIP(), "10.4.0.255");
  EXPECT_EQ(DataManage::sharedDataManage().boardcastIp(), "10.4.0.255");
}

TEST(KRNet, AddressMapAndInterfaceLookup) {
  InterfaceSnapshot list({loopback(), v4("eth0", "10.0.0.7", "255.255.255.0"),
                          v4("wlan0", "169.254.9.9", "255.255.0.0")});
  auto map = KRNet::getIPAddresses(list);
  ASSERT_TRUE(map.has_value());
  // Keys are the interface name plus "/ipv4". The map includes loopback, which the
  // preferred-address choice leaves out.
  EXPECT_EQ(map->at("eth0/ipv4"), "10.0.0.7");
  EXPECT_EQ(map->at("lo/ipv4"), "127.0.0.1");
  // No interfaces gives no map at all, not an empty one, so callers must check before using it.
  EXPECT_EQ(KRNet::getIPAddresses(InterfaceSnapshot()), std::nullopt);
  EXPECT_EQ(KRNet::getIPForInterfaceName(list, "eth0"), "10.0.0.7");
  EXPECT_EQ(KRNet::getIPForInterfaceName(list, "wlan0"), std::nullopt);  // link-local skipped
  // The name must match in full; "eth" does not find eth0.
  EXPECT_EQ(KRNet::getIPForInterfaceName(list, "eth"), std::nullopt);
}

TEST(PXString, IsValidIP) {
  struct Case {
    std::optional<std::string> text;
    bool valid;
  };
  // Exactly four segments are needed, each at most 255, with no spaces. An empty segment passes,
  // so 10..0.1 is accepted here while KorviaGlobal::isValidIPAddress refuses it. The very long
  // number must be rejected rather than wrap into range.
  const Case cases[] = {
      {"192.168.1.1", true},
      {"10..0.1", true},
      {"0.0.0.0", true},
      {"1.2.3.4.5", false},
      {"1.2.3.256", false},
      {"1.2.3.a", false},
      {"1.2.3", false},
      {std::nullopt, false},
      {"", false},
      {" 1.2.3.4", false},
      {"999999999999999999999.1.1.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PXString::isValidIP(c.text), c.valid) << c.text.value_or("<none>");
  }
  // A much looser check than isValidIP: empty and partial text pass, a comma does not.
  EXPECT_TRUE(PXString::validateIPStr(""));
  EXPECT_TRUE(PXString::validateIPStr("1.2"));
  EXPECT_FALSE(PXString::validateIPStr("1,2"));
}

TEST(KorviaGlobal, MineIPAddress) {
  struct Case {
    const char* what;
    std::vector<NetInterface> list;
    std::optional<std::string> ip;
  };
  const Case cases[] = {
      {"hotspot over Wi-Fi",
       {v4("wlan0", "10.0.0.7", "255.255.255.0"), v4("bridge100", "192.168.2.1", "255.255.255.0")},
       "192.168.2.1"},
      {"tunnel and loopback only",
       {loopback(), v4("utun3", "10.8.0.2", "255.255.255.255")},
       std::nullopt},
      {"fallback to another interface",
       {loopback(), v4("utun3", "10.8.0.2", "255.255.255.255"),
        v4("veth5", "10.9.0.2", "255.255.255.0")},
       "10.9.0.2"},
      {"ordinary by name order",
       {v4("eth1", "10.1.0.1", "255.255.0.0"), v4("eth0", "10.0.0.1", "255.255.0.0")},
       "10.0.0.1"},
      {"a later address of the same interface wins",
       {v4("eth0", "10.0.0.1", "255.255.0.0"), v4("eth0", "10.0.0.2", "255.255.0.0")},
       "10.0.0.2"},
      {"0.0.0.0 skipped", {v4("eth0", "0.0.0.0", "0.0.0.0")}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(KorviaGlobal::getMineIPAddress(InterfaceSnapshot(c.list)), c.ip);
  }
}

// The lookup runs for every heartbeat reply that names an exclusive device, as often as the
// receiver sends them: it logs its answer when the answer changes, not on every call.
TEST(KorviaGlobal, MineIPAddressLogsOnlyWhenTheAnswerChanges) {
  const InterfaceSnapshot wired({loopback(), v4("eth0", "10.0.0.1", "255.255.0.0")});
  const InterfaceSnapshot hotspot(
      {v4("eth0", "10.0.0.1", "255.255.0.0"), v4("bridge100", "192.168.2.1", "255.255.255.0")});
  const InterfaceSnapshot none({loopback()});
  // The last logged answer outlives a test, so this call sets it to "none" before the capture
  // starts. The first step below is then a change whatever ran earlier.
  KorviaGlobal::getMineIPAddress(none);  // whatever an earlier test left logged
  // Holds references, so the three snapshots above must outlive the table.
  const struct {
    const InterfaceSnapshot& list;
    bool logs;
  } steps[] = {{wired, true},    {wired, false}, {wired, false}, {hotspot, true},
               {hotspot, false}, {none, true},   {none, false},  {wired, true}};
  linkchanneltest::LogCapture log;
  size_t lines = 0;
  for (size_t i = 0; i < std::size(steps); ++i) {
    KorviaGlobal::getMineIPAddress(steps[i].list);
    // The count is cumulative; comparing it with the previous total shows whether this one call
    // logged.
    const size_t now = log.count("getMineIPAddress");
    EXPECT_EQ(now > lines, steps[i].logs) << "step " << i;
    lines = now;
  }
  // A change is told in full: what was found, what was chosen.
  EXPECT_EQ(log.count("Selected bridge100 (hotspot) with IP 192.168.2.1"), 1u);
  // Two, because the wired address becomes the answer at step 0 and again at step 7, after the
  // hotspot and the empty list.
  EXPECT_EQ(log.count("Final selected IP = 10.0.0.1 (interface: eth0)"), 2u);
}

TEST(KorviaGlobal, SameSubnet) {
  struct Case {
    const char* what;
    std::string a, b;
    std::vector<NetInterface> list;
    bool same;
  };
  const Case cases[] = {
      {"interface holding one address decides, /16",
       "10.0.1.5",
       "10.0.2.7",
       {v4("eth0", "10.0.1.5", "255.255.0.0")},
       true},
      {"interface holding one address decides, /24",
       "10.0.1.5",
       "10.0.2.7",
       {v4("eth0", "10.0.1.5", "255.255.255.0")},
       false},
      {"direct match decides even when the fallback would agree",
       "10.0.1.5",
       "10.0.1.9",
       {v4("eth0", "10.0.1.5", "255.255.255.252")},
       false},
      {"active ordinary interface's mask",
       "172.16.1.1",
       "172.16.200.1",
       {v4("eth0", "172.16.0.9", "255.255.0.0")},
       true},
      {"active interface of another class is not asked",
       "172.16.1.1",
       "172.16.200.1",
       {v4("veth0", "172.16.0.9", "255.255.0.0")},
       false},
      {"falls back to /24", "192.168.7.1", "192.168.7.200", {}, true},
      {"all-ones mask is not used",
       "10.0.1.5",
       "10.0.2.7",
       {v4("eth0", "10.0.1.5", "255.255.255.255")},
       false},
      {"equal texts", "abc", "abc", {}, true},
      {"not addresses: three-segment check", "abc.def.ghi", "abc.def.ghi.x", {}, true},
      {"not addresses, differing", "abc.def.ghi", "abc.def.xyz", {}, false},
      {"empty", "", "10.0.0.1", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(KorviaGlobal::isSameSubnetWithIP(c.a, c.b, InterfaceSnapshot(c.list)), c.same);
  }
}

TEST(KorviaGlobal, WifiStateAndNetworkName) {
  InterfaceSnapshot wired({loopback(), v4("eth0", "10.0.0.7", "255.255.255.0")});
  InterfaceSnapshot wireless({loopback(), v4("wlan0", "10.0.0.7", "255.255.255.0")});
  InterfaceSnapshot none({loopback()});
  // True for a wired interface as well: a usable ordinary interface is enough, whatever the
  // method's name suggests.
  EXPECT_TRUE(KorviaGlobal::isConnectWIFI(wired));
  EXPECT_FALSE(KorviaGlobal::isConnectWIFI(none));
  EXPECT_EQ(KorviaGlobal::getCurrentSSID(wired), "Ethernet");
  EXPECT_EQ(KorviaGlobal::getCurrentSSID(wireless), "Wi-Fi");
  EXPECT_EQ(KorviaGlobal::getCurrentSSID(none), "");

  // A name from this source wins over the interface list, so even a snapshot with loopback alone
  // counts as connected.
  KorviaGlobal::setWifiSsidSource([] { return std::optional<std::string>("Office"); });
  EXPECT_TRUE(KorviaGlobal::isConnectWIFI(none));
  EXPECT_EQ(KorviaGlobal::getCurrentSSID(none), "Office");
  // The source is process-wide, so it is removed again for the tests that follow.
  KorviaGlobal::setWifiSsidSource(nullptr);
}

TEST(KorviaGlobal, TextChecks) {
  EXPECT_TRUE(KorviaGlobal::isValidIPAddress("1.2.3.4"));
  EXPECT_FALSE(KorviaGlobal::isValidIPAddress("10..0.1"));
  EXPECT_FALSE(KorviaGlobal::isValidIPAddress(std::nullopt));
  EXPECT_FALSE(KorviaGlobal::isValidIPAddress("1.2.3.4 "));

  struct Pin {
    const char* text;
    bool valid;
  };
  // Lengths 6 and 8 pass, and length is counted in UTF-16 units, not bytes or characters. Six
  // two-byte letters make 6, and so do three emoji, since each takes a surrogate pair.
  for (const Pin& p :
       {Pin{"123456", true}, Pin{"ABCDEFGH", true}, Pin{"1234567", false}, Pin{"", false},
        Pin{"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", true},
        Pin{"\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80", true}}) {
    EXPECT_EQ(KorviaGlobal::ifEnterPinCountIsValid(p.text), p.valid) << p.text;
  }
  EXPECT_TRUE(KorviaGlobal::ifContainDot("1.2"));
  EXPECT_FALSE(KorviaGlobal::ifContainDot("12"));
  EXPECT_TRUE(KorviaGlobal::removeChinese("abc"));
  EXPECT_TRUE(KorviaGlobal::removeChinese("\xc4\x80"));   // U+0100 passes
  EXPECT_FALSE(KorviaGlobal::removeChinese("\xc4\x81"));  // U+0101 does not
  // This is U+4E2D, far above the U+0100 limit shown by the two lines before.
  EXPECT_FALSE(KorviaGlobal::removeChinese("\xe4\xb8\xad"));
}

TEST(KorviaGlobal, HexNumbers) {
  struct Case {
    std::optional<std::string> text;
    int64_t value;
  };
  // Leading space and a 0x prefix are accepted, and reading stops at the first non-digit, so "
  // 10g" is 16. The result is a signed 32-bit value. Too many digits give -1 rather than the low
  // 32 bits, unlike the hex fields of a discovery reply, where 100000001 becomes 1.
  const Case cases[] = {
      {std::nullopt, 0},        {"", 0},      {"zz", 0},    {"ffffffff", -1},
      {"100000", 1048576},      {"0x1F", 31}, {" 10g", 16}, {"123456789abc", -1},
      {"7fffffff", 2147483647},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KorviaGlobal::numberWithHexString(c.text), c.value) << c.text.value_or("<none>");
  }
}

TEST(NetUtils, PrimaryMacFromSysClassNet) {
  // The process id keeps parallel runs apart, and the removal below clears leftovers from a run
  // that had the same id.
  fs::path root = fs::temp_directory_path() / ("korvia-net-" + std::to_string(getpid()));
  fs::remove_all(root);
  auto add = [&](const char* name, const char* mac) {
    fs::create_directories(root / name);
    // Mirrors the layout of /sys/class/net, one directory per interface with an address file. The
    // temporary stream closes at the end of the statement, so the text is on disk before the next
    // lookup.
    std::ofstream(root / name / "address") << mac << "\n";
  };
  // The directory does not exist yet; that gives an empty string, not an error.
  EXPECT_EQ(copyPrimaryMacAddress(root), "");
  add("lo", "00:00:00:00:00:00");
  add("docker0", "02:42:ac:11:00:01");
  // docker0 has a real-looking address but is not accepted as the primary one.
  EXPECT_EQ(copyPrimaryMacAddress(root), "");
  add("wlan0", "A4:5E:60:01:02:03");
  add("eth0", "00:00:00:00:00:00");
  // The all-zero address of eth0 is passed over, and the one from wlan0 comes back in lower case.
  EXPECT_EQ(copyPrimaryMacAddress(root), "a4:5e:60:01:02:03");
  fs::remove_all(root);
}

TEST(NetUtils, PlainHelpers) {
  uint8_t buf[8] = {};
  // Writes at offset 2, so bytes 2 to 5 change and their neighbours must stay zero.
  putUInt32BigEndian(buf, 2, 0x01020304);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), (std::vector<uint8_t>{0, 0, 1, 2, 3, 4, 0, 0}));
  // The caller owns the returned buffer and hands it back through freeCopiedBuffer.
  char* id = copyBundleIdentifier();
  ASSERT_NE(id, nullptr);
  EXPECT_STREQ(id, "com.korvia.Korvia");
  freeCopiedBuffer(id);
  uint64_t a = monotonicMilliseconds();
  // Equal values are allowed, as both calls can fall within the same millisecond.
  EXPECT_GE(monotonicMilliseconds(), a);
}
