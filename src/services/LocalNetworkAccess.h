#pragma once

#include <atomic>

namespace korvia {

// Whether this program may reach devices on the local network. Linux has no such permission,
// so it starts granted; the connect entries read it and set it again when they show the
// local-network tip (so the next press connects).
inline std::atomic<bool>& localNetworkAccessFlag() {
  static std::atomic<bool> granted{true};
  return granted;
}
inline bool localNetworkAccessGranted() { return localNetworkAccessFlag().load(); }
inline void setLocalNetworkAccessGranted(bool granted) { localNetworkAccessFlag().store(granted); }

}  // namespace korvia
