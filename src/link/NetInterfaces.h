#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/InterfaceSnapshot.h"

namespace krlink {

// How the interface-preference rules see an interface name. The rules were written for names
// like "en0" (Wi-Fi or Ethernet) and "bridge100" (the machine's own shared hotspot); Linux names
// are mapped onto those classes by one table (see classify()).
enum class InterfaceClass {
  Ordinary,  // en*, eth*, wl*: the machine's own wired or wireless network
  Bridge,    // bridge*, br*, virbr*: a network this machine shares and serves
  Loopback,  // lo*
  Tunnel,    // tun*, tap*, utun*, wg*, ppp*: VPNs and point-to-point links
  Other,
};

class NetInterfaces {
 public:
  static InterfaceClass classify(std::string_view name);
  static bool isWireless(std::string_view name);

  // The IPv4 interfaces, read now, unless a test installed a source.
  static net::InterfaceSnapshot current();
  // Replaces where current() reads from; null restores the system.
  static void setSourceForTesting(std::function<net::InterfaceSnapshot()> source);
};

}  // namespace krlink
