#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace net {

// One IPv4 address of one network interface (an interface with several IPv4 addresses appears
// once per address). Addresses are dotted-quad text.
struct NetInterface {
  std::string name;       // "eth0", "wlan0", "lo"
  std::string address;    // "192.168.1.20"
  std::string netmask;    // "255.255.255.0"
  std::string broadcast;  // "192.168.1.255"; empty when the interface has none
  // "aa:bb:cc:dd:ee:ff": the link-layer address (as in /sys/class/net/<name>/address); may be
  // empty.
  std::string hardwareAddress;
  bool up = false;
  bool running = false;
  bool loopback = false;
  bool broadcastCapable = false;
  bool pointToPoint = false;

  bool operator==(const NetInterface&) const = default;
};

// The IPv4 interfaces of this machine at one moment. Plain data, so tests build their own and
// rules over it are pure functions.
class InterfaceSnapshot {
 public:
  InterfaceSnapshot() = default;
  explicit InterfaceSnapshot(std::vector<NetInterface> interfaces)
      : interfaces_(std::move(interfaces)) {}

  // Reads the system's list (getifaddrs), in the system's order. Empty on failure.
  static InterfaceSnapshot current();

  const std::vector<NetInterface>& interfaces() const { return interfaces_; }
  bool empty() const { return interfaces_.empty(); }

  // The first entry with this name.
  std::optional<NetInterface> named(const std::string& name) const;
  // The first entry that is up, not loopback, and whose subnet contains `peer`.
  std::optional<NetInterface> interfaceReaching(const std::string& peer) const;
  // Entries that are up, running, not loopback, in order.
  std::vector<NetInterface> activeExternal() const;

  // --- pure helpers over dotted-quad text ---
  // Host-order value of an IPv4 address, or nothing when the text is not one.
  static std::optional<uint32_t> parseIPv4(const std::string& text);
  static std::string formatIPv4(uint32_t hostOrder);
  // True when both addresses are valid and equal under the mask.
  static bool sameSubnet(const std::string& a, const std::string& b, const std::string& netmask);
  // address | ~netmask, or empty when either is invalid.
  static std::string broadcastAddress(const std::string& address, const std::string& netmask);
  // Number of leading one bits of a netmask (24 for 255.255.255.0), or nothing when invalid
  // or not contiguous.
  static std::optional<int> prefixLength(const std::string& netmask);

 private:
  std::vector<NetInterface> interfaces_;
};

}  // namespace net
