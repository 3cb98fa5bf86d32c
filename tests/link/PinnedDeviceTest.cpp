/*
 * Covers how a pinned receiver is remembered and found again. KRARPHelper turns the kernel's ARP
 * table into address pairs and looks them up in either direction, with hardware addresses reduced
 * to bare upper-case hex. KRPinnedDeviceManager keeps one record in user defaults and compares
 * devices with it by address, hardware address or name. The manager is a shared object, so the
 * pinning tests put a fresh store in place first and finish with the pin cleared.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "link/KRARPHelper.h"
#include "link/KRPinnedDeviceManager.h"
#include "platform/foundation/UserDefaults.h"
#include "support/FreshDefaults.h"

using namespace krlink;
using foundation::UserDefaults;
namespace fs = std::filesystem;

namespace {

using testsupport::FreshDefaults;

DevicePtr device(std::string ip, std::string mac, std::string name) {
  auto d = std::make_shared<Device>();
  d->mHostIp = std::move(ip);
  d->mDeviceMac = std::move(mac);
  d->mDevicename = std::move(name);
  return d;
}

const char* kArpText =
    "IP address       HW type     Flags       HW address            Mask     Device\n"
    "192.168.1.1      0x1         0x2         aa:bb:cc:dd:ee:01     *        eth0\n"
    "192.168.1.20     0x1         0x0         00:00:00:00:00:00     *        eth0\n"
    "192.168.1.30     0x1         0x2         00:1a:2b:3c:4d:5e     *        wlan0\n"
    "garbage line\n"
    "192.168.1.40     0x1         0x6         AA:BB:CC:DD:EE:40     *        eth0\n"
    "192.168.1.41     0x1         0x2         aa:bb:cc              *        eth0\n"
    "300.1.1.1        0x1         0x2         aa:bb:cc:dd:ee:02     *        eth0\n";

}  // namespace

TEST(KRARPHelper, NormalizedMac) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Separators and other non-hex characters are dropped and letters made upper case. Short groups
  // are not padded, so 0:1a:2b:3c:4d:5e gives 11 digits and differs from the form with 00.
  const Case cases[] = {
      {"aa-bb-cc-dd-ee-ff", "AABBCCDDEEFF"},
      {"0:1a:2b:3c:4d:5e", "01A2B3C4D5E"},
      {"00:1A:2B:3C:4D:5E", "001A2B3C4D5E"},
      {" 00 1a ", "001A"},
      {"", ""},
      {"xyz", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(KRARPHelper::normalizedMAC(c.in), c.out) << c.in;
}

TEST(KRARPHelper, ParsesProcNetArp) {
  auto entries = KRARPHelper::parseArpTable(kArpText);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].ip, "192.168.1.1");
  EXPECT_EQ(entries[0].mac, "AABBCCDDEE01");
  EXPECT_EQ(entries[1].ip, "192.168.1.30");
  EXPECT_EQ(entries[1].mac, "001A2B3C4D5E");
  EXPECT_EQ(entries[2].ip, "192.168.1.40");
  EXPECT_TRUE(KRARPHelper::parseArpTable("").empty());
}

TEST(KRARPHelper, LookupsOverATableFile) {
  fs::path table = fs::temp_directory_path() / ("korvia-arp-" + std::to_string(getpid()));
  // The temporary stream closes at the end of this statement, so the table is fully written before
  // the first lookup.
  std::ofstream(table) << kArpText;
  EXPECT_EQ(KRARPHelper::macAddressForIPAddress("192.168.1.30", table), "001A2B3C4D5E");
  EXPECT_EQ(KRARPHelper::macAddressForIPAddress("192.168.1.20", table), std::nullopt);
  EXPECT_EQ(KRARPHelper::macAddressForIPAddress("", table), std::nullopt);
  EXPECT_EQ(KRARPHelper::ipAddressForMACAddress("aa-bb-cc-dd-ee-40", table), "192.168.1.40");
  // The unpadded form has 11 digits and finds nothing, although 00:1a:2b:3c:4d:5e is in the table.
  EXPECT_EQ(KRARPHelper::ipAddressForMACAddress("0:1a:2b:3c:4d:5e", table), std::nullopt);
  EXPECT_EQ(KRARPHelper::ipAddressForMACAddress("aa:bb", table), std::nullopt);
  // A table that cannot be opened gives no result instead of an error.
  EXPECT_EQ(KRARPHelper::ipAddressForMACAddress("aabbccddee01", "/nonexistent/arp"), std::nullopt);
  fs::remove(table);
}

TEST(PinnedDevice, StorageAndRecord) {
  FreshDefaults defaults;
  auto& pm = KRPinnedDeviceManager::shared();
  EXPECT_FALSE(pm.hasPinnedDevice());

  // Written straight to the store: the manager must read the stored values when asked, not keep
  // its own copy. A name alone is enough for a pin, with the other two fields empty.
  defaults.store->setString("KRPinnedDeviceName", "Hall");
  auto r = pm.pinnedDevice();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->ip, "");
  EXPECT_EQ(r->mac, "");
  EXPECT_TRUE(pm.matchesDevice(device("10.0.0.9", "", "Hall")));

  pm.savePinnedDeviceWithIP("10.0.0.2", "aa-bb-cc-dd-ee-ff", "Room");
  // The hardware address is normalised on saving, so later comparisons do not depend on the
  // notation it came in.
  EXPECT_EQ(defaults.store->stringForKey("KRPinnedDeviceMAC"), "AABBCCDDEEFF");
  pm.clearPinnedDevice();
  EXPECT_FALSE(pm.hasPinnedDevice());
  EXPECT_FALSE(defaults.store->hasKey("KRPinnedDeviceIP"));
}

TEST(PinnedDevice, Matching) {
  FreshDefaults defaults;
  auto& pm = KRPinnedDeviceManager::shared();
  pm.savePinnedDeviceWithIP("10.0.0.2", "AA:BB:CC:DD:EE:FF", "Room");
  struct Case {
    const char* what;
    DevicePtr d;
    bool match;
  };
  // One agreeing field is enough, whatever the others say. Empty fields are left out of the
  // comparison, so a device with nothing filled in does not match, and a null device is accepted
  // as an argument.
  const Case cases[] = {
      {"same address, other name", device("10.0.0.2", "", "Other"), true},
      {"other address, hardware address in another notation",
       device("10.0.0.3", "aa-bb-cc-dd-ee-ff", "X"), true},
      {"other address, no hardware address, same name", device("10.0.0.3", "", "Room"), true},
      {"nothing in common", device("10.0.0.3", "001122334455", "X"), false},
      {"empty fields never match", device("", "", ""), false},
      {"no record", nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(pm.matchesDevice(c.d), c.match) << c.what;
  pm.clearPinnedDevice();
  // The same address and name matched before the pin was cleared.
  EXPECT_FALSE(pm.matchesDevice(device("10.0.0.2", "", "Room")));
}

TEST(PinnedDevice, FindInList) {
  FreshDefaults defaults;
  auto& pm = KRPinnedDeviceManager::shared();
  EXPECT_EQ(pm.findDeviceInList({device("10.0.0.2", "", "Room")}), nullptr);  // nothing pinned
  pm.savePinnedDeviceWithIP("10.0.0.2", "AABBCCDDEEFF", "Room");

  // Expected results are compared as pointers, so the search must return the very object from the
  // list, not an equal one.
  auto byName = device("10.0.0.7", "", "Room");
  auto byName2 = device("10.0.0.8", "", "Room");
  auto byIp = device("10.0.0.2", "", "Renamed");
  auto byMac = device("10.0.0.9", "aa:bb:cc:dd:ee:ff", "Renamed");
  auto other = device("10.0.0.5", "", "Else");
  struct Case {
    const char* what;
    std::vector<DevicePtr> list;
    DevicePtr expected;
  };
  // Address and hardware address rank equally and are looked for through the whole list before a
  // name counts. In {byName, other, byIp} the last entry therefore wins, while {byMac, byIp} gives
  // whichever comes first.
  const Case cases[] = {
      {"address later beats name earlier", {byName, other, byIp}, byIp},
      {"hardware address later beats name earlier", {byName, byMac}, byMac},
      {"first name match when nothing else", {other, byName, byName2}, byName},
      {"first of address and hardware address", {byMac, byIp}, byMac},
      {"none", {other}, nullptr},
      {"empty list", {}, nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(pm.findDeviceInList(c.list), c.expected) << c.what;
  pm.clearPinnedDevice();
}

TEST(PinnedDevice, RefreshTakesTheCurrentAddress) {
  FreshDefaults defaults;
  auto& pm = KRPinnedDeviceManager::shared();
  pm.savePinnedDeviceWithIP("10.0.0.2", "", "Room");
  // The pin has no hardware address and the IP has changed, so the name makes the match. The
  // record then takes over the new IP and gains the hardware address in normalised form.
  pm.updatePinnedDeviceFromConnectedDevice(device("10.0.0.44", "11:22:33:44:55:66", "Room"));
  auto r = pm.pinnedDevice();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ip, "10.0.0.44");
  EXPECT_EQ(r->mac, "112233445566");
  // A receiver that does not match leaves the pin alone.
  pm.updatePinnedDeviceFromConnectedDevice(device("10.0.0.99", "", "Other"));
  EXPECT_EQ(pm.pinnedDevice()->ip, "10.0.0.44");
  pm.clearPinnedDevice();
}
