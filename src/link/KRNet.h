#pragma once

#include <map>
#include <optional>
#include <string>

#include "link/NetInterfaces.h"

namespace krlink {

// Reads this machine's interfaces for discovery: preferred address, hotspot detection and the
// broadcast target. Each routine has a form over a given list (for tests) and one over the
// current interfaces.
//
// A usable entry is IPv4, up and running, not loopback and not link-local (169.254/16). Among
// usable entries the first of the bridge class (a network this machine serves) wins over the
// first of the ordinary class; other classes are never chosen.
class KRNet {
 public:
  static std::optional<std::string> getDeviceIPAddresses(const net::InterfaceSnapshot& list);
  static std::optional<std::string> getDeviceIPAddresses();

  // (address OR NOT netmask) of the preferred usable entry.
  static std::optional<std::string> getBroadcastAddress(const net::InterfaceSnapshot& list);

  // "<name>/ipv4" -> address over every entry that is up; none when empty. (The interface list
  // holds IPv4 entries only; no rule here looks at IPv6.)
  static std::optional<std::map<std::string, std::string>> getIPAddresses(
      const net::InterfaceSnapshot& list);

  // This machine shares its network (an interface of the bridge class is up).
  static bool flagWithOpenHotSpot(const net::InterfaceSnapshot& list);

  // The discovery target: on a shared network the fixed host ".15" of that subnet, else the
  // broadcast address of the preferred entry, else 255.255.255.255. Pure form; the other one also
  // stores the target in DataManage.
  static std::string broadcastTarget(const net::InterfaceSnapshot& list);
  static std::string refreshBroadcastIP();

  // Address of the first usable entry with exactly that name.
  static std::optional<std::string> getIPForInterfaceName(const net::InterfaceSnapshot& list,
                                                          const std::string& name);
};

}  // namespace krlink
