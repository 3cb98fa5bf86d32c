#pragma once

#include <cstdint>
#include <string>

namespace krlink {

// One receiver the Mac has been connected to; at most one row per address.
struct HistoryDeviceList {
  std::string deviceIp;     // primary key
  std::string deviceName;   // the receiver's name at the last disconnect
  double timeInterval = 0;  // seconds since 1970 when the last connection ended
  int64_t connectCount = 1;

  bool operator==(const HistoryDeviceList&) const = default;
};

}  // namespace krlink
