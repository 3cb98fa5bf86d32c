#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krlink {

// One address of one interface, as the system's interface-address list gives it.
struct InterfaceEntry {
  enum class Family { IPv4, IPv6 };
  std::string name;
  Family family = Family::IPv4;
  std::string address;  // presentation form
  std::string netmask;  // presentation form, empty when the system gives none
  bool up = false;
  bool running = false;
  bool loopback = false;
};
using InterfaceList = std::vector<InterfaceEntry>;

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

  // Every address of every interface, read now (getifaddrs), unless a test installed a source.
  static InterfaceList current();
  // Replaces where current() reads from; null restores the system.
  static void setSourceForTesting(std::function<InterfaceList()> source);

  // The system's list, read now.
  static InterfaceList readSystem();

  // IPv4 text to a host-order word; none unless the text is a standard dotted quad.
  static std::optional<uint32_t> parseIPv4(std::string_view text);
  static std::string formatIPv4(uint32_t hostOrder);
};

}  // namespace krlink
