#pragma once

#include <string>
#include <vector>

#include "link/Device.h"

namespace krlink {

// The further receivers of a cast to several receivers at once (the connected one is not in
// it). Entries are copies taken when added, identified by address. Main thread only.
class CastMoreListManager {
 public:
  static CastMoreListManager& getInstance();

  CastMoreListManager(const CastMoreListManager&) = delete;
  CastMoreListManager& operator=(const CastMoreListManager&) = delete;

  // Updates the entry with the same address, else appends a copy.
  void addDevice(const DevicePtr& device);
  void removeDevice(const std::string& ip);
  DevicePtr findDeviceByIp(const std::string& ip) const;
  DevicePtr findDeviceByDev(const DevicePtr& device) const;
  // Copies frame rate, port, name, address, registration flag, features and audio port into
  // the entry with the same address; nothing else changes.
  void modifyDevice(const DevicePtr& device);
  void clearDevsList();
  std::vector<std::string> getCastMoreIpList() const;
  const std::vector<DevicePtr>& castMoreDevListArray() const { return list_; }

 private:
  CastMoreListManager() = default;
  std::vector<DevicePtr> list_;
};

}  // namespace krlink
