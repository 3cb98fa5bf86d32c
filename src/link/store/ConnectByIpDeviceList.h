#pragma once

#include <string>

namespace krlink {

// One address the user typed or reached by PIN, for the IP/PIN field's suggestions.
struct ConnectByIpDeviceList {
  std::string deviceIp;     // primary key
  std::string deviceName;   // the receiver's name at that connection
  double timeInterval = 0;  // seconds since 1970 when that connection was made

  bool operator==(const ConnectByIpDeviceList&) const = default;
};

}  // namespace krlink
