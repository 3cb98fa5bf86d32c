#pragma once

#include <string>

namespace korvia {

// An address and the name it was last seen under: the suggestions under the address fields and
// the history page's found rows.
struct DeviceInformation {
  std::string deviceIP;
  std::string deviceName;
  bool operator==(const DeviceInformation&) const = default;
};

}  // namespace korvia
