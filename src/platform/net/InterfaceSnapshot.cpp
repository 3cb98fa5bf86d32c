/*
 * Reads the system's network interfaces into plain records and answers subnet questions about
 * them. current() walks the getifaddrs list twice, first collecting hardware addresses by
 * interface name and then building one record per IPv4 address. The lookups scan those records in
 * order and return copies, so results do not depend on the snapshot's lifetime. The address
 * helpers parse text to host-order integers, where masks are simple bit operations, and report bad
 * text through an empty result or false.
 */
#include "platform/net/InterfaceSnapshot.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <cstdio>
#include <map>

#include <fstream>
#include <memory>

namespace net {

namespace {

// A null pointer or a non-IPv4 address gives empty text, so callers can pass optional fields such
// as the netmask unchecked.
std::string textOf(const sockaddr* sa) {
  if (!sa || sa->sa_family != AF_INET) return {};
  char buffer[INET_ADDRSTRLEN] = {};
  auto* in = reinterpret_cast<const sockaddr_in*>(sa);
  if (!::inet_ntop(AF_INET, &in->sin_addr, buffer, sizeof buffer)) return {};
  return buffer;
}

std::string hardwareAddressOf(const std::string& name) {
  // Interface names never hold '/', but the name comes from the system: don't let one escape.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return {};
  // If the file cannot be opened, getline leaves the line empty and the address is reported as
  // unknown.
  std::ifstream in("/sys/class/net/" + name + "/address");
  std::string line;
  std::getline(in, line);
  return line;
}

std::string formatMac(const sockaddr_ll* ll) {
  std::string text;
  // sll_addr holds 8 bytes, which caps the loop whatever length is reported. Each part needs at
  // most a colon, two digits and the terminator, the 4 characters of the buffer.
  for (int i = 0; i < ll->sll_halen && i < 8; ++i) {
    char part[4];
    std::snprintf(part, sizeof part, i ? ":%02x" : "%02x", ll->sll_addr[i]);
    text += part;
  }
  return text;
}

}  // namespace

InterfaceSnapshot InterfaceSnapshot::current() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return {};
  // Owns the list from here on, so raw stays valid through both loops and is freed on return.
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(raw, &::freeifaddrs);
  // The link-layer entries carry the hardware address as the kernel sees it in this process's
  // network namespace; /sys/class/net shows the namespace sysfs was mounted in, so it is only
  // the fallback.
  std::map<std::string, std::string> macs;
  // A separate first pass, so the result does not depend on link-layer entries preceding the IPv4
  // ones.
  for (ifaddrs* it = raw; it; it = it->ifa_next) {
    if (it->ifa_addr && it->ifa_addr->sa_family == AF_PACKET && it->ifa_name) {
      macs[it->ifa_name] = formatMac(reinterpret_cast<const sockaddr_ll*>(it->ifa_addr));
    }
  }
  std::vector<NetInterface> result;
  for (ifaddrs* it = raw; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    NetInterface entry;
    entry.name = it->ifa_name ? it->ifa_name : "";
    entry.address = textOf(it->ifa_addr);
    entry.netmask = textOf(it->ifa_netmask);
    unsigned flags = it->ifa_flags;
    entry.up = flags & IFF_UP;
    entry.running = flags & IFF_RUNNING;
    entry.loopback = flags & IFF_LOOPBACK;
    entry.broadcastCapable = flags & IFF_BROADCAST;
    entry.pointToPoint = flags & IFF_POINTOPOINT;
    // The broadcast pointer shares storage with the peer address of a point-to-point link, so it
    // is read only when the flag says it is a broadcast address.
    if (entry.broadcastCapable) entry.broadcast = textOf(it->ifa_broadaddr);
    auto mac = macs.find(entry.name);
    entry.hardwareAddress = mac != macs.end() ? mac->second : hardwareAddressOf(entry.name);
    result.push_back(std::move(entry));
  }
  return InterfaceSnapshot(std::move(result));
}

std::optional<NetInterface> InterfaceSnapshot::named(const std::string& name) const {
  for (const auto& i : interfaces_) {
    if (i.name == name) return i;
  }
  return std::nullopt;
}

std::optional<NetInterface> InterfaceSnapshot::interfaceReaching(const std::string& peer) const {
  for (const auto& i : interfaces_) {
    if (i.up && !i.loopback && sameSubnet(i.address, peer, i.netmask)) return i;
  }
  return std::nullopt;
}

std::vector<NetInterface> InterfaceSnapshot::activeExternal() const {
  std::vector<NetInterface> result;
  for (const auto& i : interfaces_) {
    if (i.up && i.running && !i.loopback) result.push_back(i);
  }
  return result;
}

std::optional<uint32_t> InterfaceSnapshot::parseIPv4(const std::string& text) {
  in_addr addr{};
  // inet_pton returns 1 only for a complete dotted quad; host names and shortened forms such as
  // "10.1" are rejected.
  if (::inet_pton(AF_INET, text.c_str(), &addr) != 1) return std::nullopt;
  return ntohl(addr.s_addr);
}

std::string InterfaceSnapshot::formatIPv4(uint32_t hostOrder) {
  in_addr addr{};
  addr.s_addr = htonl(hostOrder);
  char buffer[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &addr, buffer, sizeof buffer);
  return buffer;
}

bool InterfaceSnapshot::sameSubnet(const std::string& a, const std::string& b,
                                   const std::string& netmask) {
  auto x = parseIPv4(a), y = parseIPv4(b), m = parseIPv4(netmask);
  if (!x || !y || !m) return false;
  return (*x & *m) == (*y & *m);
}

std::string InterfaceSnapshot::broadcastAddress(const std::string& address,
                                                const std::string& netmask) {
  auto a = parseIPv4(address), m = parseIPv4(netmask);
  if (!a || !m) return {};
  return formatIPv4(*a | ~*m);
}

std::optional<int> InterfaceSnapshot::prefixLength(const std::string& netmask) {
  auto m = parseIPv4(netmask);
  if (!m) return std::nullopt;
  uint32_t inverted = ~*m;
  if ((inverted & (inverted + 1)) != 0) return std::nullopt;  // ones are not contiguous
  int ones = 0;
  for (uint32_t v = *m; v & 0x80000000u; v <<= 1) ++ones;
  return ones;
}

}  // namespace net
