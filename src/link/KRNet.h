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
  static std::optional<std::string> getDeviceIPAddresses(const InterfaceList& list);
  static std::optional<std::string> getDeviceIPAddresses();

  // (address OR NOT netmask) of the preferred usable entry.
  static std::optional<std::string> getBroadcastAddress(const InterfaceList& list);

  // "<name>/ipv4" or "<name>/ipv6" -> address over every entry that is up; none when empty.
  static std::optional<std::map<std::string, std::string>> getIPAddresses(
      const InterfaceList& list);

  // This machine shares its network (an interface of the bridge class is up).
  static bool flagWithOpenHotSpot(const InterfaceList& list);

  // The discovery target: on a shared network the fixed host ".15" of that subnet, else the
  // broadcast address of the preferred entry, else 255.255.255.255. Pure form; the other one also
  // stores the target in DataManage.
  static std::string broadcastTarget(const InterfaceList& list);
  static std::string refreshBroadcastIP();

  // Address of the first usable entry with exactly that name.
  static std::optional<std::string> getIPForInterfaceName(const InterfaceList& list,
                                                          const std::string& name);
};

}  // namespace krlink
