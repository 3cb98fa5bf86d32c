#include "link/NetInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <array>
#include <memory>
#include <mutex>

namespace krlink {

namespace {

struct ClassRule {
  std::string_view prefix;
  InterfaceClass cls;
};

// Longer prefixes first where one prefix starts another ("bridge" before "br").
constexpr std::array kClassTable = {
    ClassRule{"bridge", InterfaceClass::Bridge}, ClassRule{"virbr", InterfaceClass::Bridge},
    ClassRule{"br", InterfaceClass::Bridge},     ClassRule{"en", InterfaceClass::Ordinary},
    ClassRule{"eth", InterfaceClass::Ordinary},  ClassRule{"wl", InterfaceClass::Ordinary},
    ClassRule{"lo", InterfaceClass::Loopback},   ClassRule{"utun", InterfaceClass::Tunnel},
    ClassRule{"tun", InterfaceClass::Tunnel},    ClassRule{"tap", InterfaceClass::Tunnel},
    ClassRule{"wg", InterfaceClass::Tunnel},     ClassRule{"ppp", InterfaceClass::Tunnel},
};

std::mutex gSourceMutex;
std::function<InterfaceList()> gSource;

std::string presentation(const sockaddr* sa) {
  if (!sa) return {};
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
  } else if (sa->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

}  // namespace

InterfaceClass NetInterfaces::classify(std::string_view name) {
  for (const auto& rule : kClassTable) {
    if (name.substr(0, rule.prefix.size()) == rule.prefix) return rule.cls;
  }
  return InterfaceClass::Other;
}

bool NetInterfaces::isWireless(std::string_view name) { return name.substr(0, 2) == "wl"; }

InterfaceList NetInterfaces::current() {
  std::function<InterfaceList()> source;
  {
    std::lock_guard lock(gSourceMutex);
    source = gSource;
  }
  return source ? source() : readSystem();
}

void NetInterfaces::setSourceForTesting(std::function<InterfaceList()> source) {
  std::lock_guard lock(gSourceMutex);
  gSource = std::move(source);
}

InterfaceList NetInterfaces::readSystem() {
  InterfaceList list;
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return list;
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> holder(raw, freeifaddrs);
  for (ifaddrs* it = raw; it; it = it->ifa_next) {
    if (!it->ifa_addr || !it->ifa_name) continue;
    int family = it->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    InterfaceEntry e;
    e.name = it->ifa_name;
    e.family = family == AF_INET ? InterfaceEntry::Family::IPv4 : InterfaceEntry::Family::IPv6;
    e.address = presentation(it->ifa_addr);
    if (it->ifa_netmask && it->ifa_netmask->sa_family == family) {
      e.netmask = presentation(it->ifa_netmask);
    }
    e.up = it->ifa_flags & IFF_UP;
    e.running = it->ifa_flags & IFF_RUNNING;
    e.loopback = it->ifa_flags & IFF_LOOPBACK;
    list.push_back(std::move(e));
  }
  return list;
}

std::optional<uint32_t> NetInterfaces::parseIPv4(std::string_view text) {
  std::string s(text);
  in_addr addr{};
  if (inet_pton(AF_INET, s.c_str(), &addr) != 1) return std::nullopt;
  return ntohl(addr.s_addr);
}

std::string NetInterfaces::formatIPv4(uint32_t hostOrder) {
  return std::to_string(hostOrder >> 24) + "." + std::to_string((hostOrder >> 16) & 0xFF) + "." +
         std::to_string((hostOrder >> 8) & 0xFF) + "." + std::to_string(hostOrder & 0xFF);
}

}  // namespace krlink
