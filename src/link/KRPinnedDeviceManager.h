#pragma once

#include <optional>
#include <string>
#include <vector>

#include "link/Device.h"
#include "link/KRPinnedDeviceRecord.h"

namespace krlink {

// The one receiver the user pinned, kept in the standard user defaults, and the rule that tells
// whether a receiver is it: same address, else same hardware address, else same name.
class KRPinnedDeviceManager {
 public:
  static KRPinnedDeviceManager& shared();

  static constexpr const char* kIPKey = "KRPinnedDeviceIP";
  static constexpr const char* kMACKey = "KRPinnedDeviceMAC";
  static constexpr const char* kNameKey = "KRPinnedDeviceName";

  std::optional<KRPinnedDeviceRecord> pinnedDevice() const;
  bool hasPinnedDevice() const { return pinnedDevice().has_value(); }
  void savePinnedDeviceWithIP(const std::string& ip, const std::string& mac,
                              const std::string& name);
  void clearPinnedDevice();
  bool matchesDevice(const DevicePtr& device) const;
  // An address or hardware-address match anywhere wins over a name match earlier in the list.
  DevicePtr findDeviceInList(const std::vector<DevicePtr>& devices) const;
  // Takes the receiver's current address (and hardware address, from the ARP table when the
  // record has none) when it matches the pin.
  void updatePinnedDeviceFromConnectedDevice(const DevicePtr& device);

 private:
  KRPinnedDeviceManager() = default;
};

}  // namespace krlink
