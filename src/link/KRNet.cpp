/*
 * Chooses the address this machine presents to receivers and the address its discovery messages go
 * to. Every choice works on an interface list: one helper drops unusable entries, a second picks
 * the preferred one, and the address and broadcast routines build on that pick. The forms without
 * a list take the current interfaces first. Nothing is kept here between calls; the refresh
 * routine hands its result to DataManage.
 */
#include "link/KRNet.h"

#include "link/DataManage.h"
#include "platform/foundation/Log.h"

namespace krlink {

namespace {

bool isUsable(const net::NetInterface& e) {
  if (!e.up || !e.running || e.loopback) return false;
  auto addr = net::InterfaceSnapshot::parseIPv4(e.address);
  if (!addr) return false;
  return (*addr & 0xFFFF0000u) != 0xA9FE0000u;  // 169.254/16: link-local
}

// A bridge entry ends the search at once, while an ordinary one is only remembered, so a bridge
// listed later still wins. The result points into the list and must not outlive it.
const net::NetInterface* preferredEntry(const net::InterfaceSnapshot& list) {
  const net::NetInterface* ordinary = nullptr;
  for (const auto& e : list.interfaces()) {
    if (!isUsable(e)) continue;
    InterfaceClass cls = NetInterfaces::classify(e.name);
    if (cls == InterfaceClass::Bridge) return &e;
    if (cls == InterfaceClass::Ordinary && !ordinary) ordinary = &e;
  }
  return ordinary;
}

int countParts(const std::string& text) {
  int parts = 1;
  for (char c : text) parts += c == '.';
  return parts;
}

}  // namespace

std::optional<std::string> KRNet::getDeviceIPAddresses(const net::InterfaceSnapshot& list) {
  const net::NetInterface* e = preferredEntry(list);
  if (!e) return std::nullopt;
  return e->address;
}

std::optional<std::string> KRNet::getDeviceIPAddresses() {
  return getDeviceIPAddresses(NetInterfaces::current());
}

std::optional<std::string> KRNet::getBroadcastAddress(const net::InterfaceSnapshot& list) {
  const net::NetInterface* e = preferredEntry(list);
  if (!e) return std::nullopt;
  auto addr = net::InterfaceSnapshot::parseIPv4(e->address);
  auto mask = net::InterfaceSnapshot::parseIPv4(e->netmask);
  if (!addr || !mask) return std::nullopt;
  return net::InterfaceSnapshot::formatIPv4(*addr | ~*mask);
}

std::optional<std::map<std::string, std::string>> KRNet::getIPAddresses(
    const net::InterfaceSnapshot& list) {
  std::map<std::string, std::string> out;
  for (const auto& e : list.interfaces()) {
    if (!e.up) continue;
    // The key holds no index, so a second address of the same interface replaces the first.
    out[e.name + "/ipv4"] = e.address;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool KRNet::flagWithOpenHotSpot(const net::InterfaceSnapshot& list) {
  for (const auto& e : list.interfaces()) {
    if (e.up && NetInterfaces::classify(e.name) == InterfaceClass::Bridge) return true;
  }
  return false;
}

std::string KRNet::broadcastTarget(const net::InterfaceSnapshot& list) {
  if (flagWithOpenHotSpot(list)) {
    auto a = getDeviceIPAddresses(list);
    if (a && countParts(*a) == 4) return a->substr(0, a->rfind('.')) + ".15";
    return "255.255.255.255";
  }
  return getBroadcastAddress(list).value_or("255.255.255.255");
}

std::string KRNet::refreshBroadcastIP() {
  std::string target = broadcastTarget(NetInterfaces::current());
  DataManage::sharedDataManage().setBoardcastIp(target);
  KLOG_INFO("broadcastAddress = %s", target.c_str());
  return target;
}

std::optional<std::string> KRNet::getIPForInterfaceName(const net::InterfaceSnapshot& list,
                                                        const std::string& name) {
  for (const auto& e : list.interfaces()) {
    if (e.name == name && isUsable(e)) return e.address;
  }
  return std::nullopt;
}

}  // namespace krlink
