#pragma once

#include <string>

namespace krlink {

// The pinned receiver as stored: address, normalised hardware address and name (each may be
// empty).
struct KRPinnedDeviceRecord {
  std::string ip;
  std::string mac;
  std::string name;

  bool operator==(const KRPinnedDeviceRecord&) const = default;
};

}  // namespace krlink
