#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/Device.h"
#include "link/KRPinnedDeviceRecord.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/PeerWarningLimiter.h"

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
  // record has none) when it matches the pin. The receiver's information messages bring this,
  // as often as the receiver sends them, and each store writes the settings file: only what
  // changed is stored, at most once per kUpdateInterval; a change within it is stored when it
  // ends (as the receiver is then). Main thread.
  void updatePinnedDeviceFromConnectedDevice(const DevicePtr& device);
  static constexpr std::chrono::seconds kUpdateInterval{1};

 private:
  KRPinnedDeviceManager() = default;
  void store(const KRPinnedDeviceRecord& record);

  foundation::TimePoint lastUpdate_{};
  bool updateQueued_ = false;
  std::weak_ptr<Device> queuedDevice_;

  // The lines of updates: the receiver decides how often its name changes.
  foundation::PeerWarningLimiter updateLines_{foundation::PeerWarningLimiter::Limits{
      .window = std::chrono::seconds(10), .perSource = 10, .perKind = 10}};
};

}  // namespace krlink
