/*
 * Sorts interface names into classes by prefix and supplies the list of interfaces, from an
 * installed source if there is one and from the system otherwise.
 */
#include "link/NetInterfaces.h"

#include <array>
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
std::function<net::InterfaceSnapshot()> gSource;

}  // namespace

InterfaceClass NetInterfaces::classify(std::string_view name) {
  // The first matching row wins. substr() cuts at the end of a short name, so "e" is compared
  // whole, matches no prefix and ends as Other.
  for (const auto& rule : kClassTable) {
    if (name.substr(0, rule.prefix.size()) == rule.prefix) return rule.cls;
  }
  return InterfaceClass::Other;
}

bool NetInterfaces::isWireless(std::string_view name) { return name.substr(0, 2) == "wl"; }

net::InterfaceSnapshot NetInterfaces::current() {
  std::function<net::InterfaceSnapshot()> source;
  {
    // Only the copy is made under the lock. The source runs after it is released, so a source that
    // calls setSourceForTesting() does not deadlock.
    std::lock_guard lock(gSourceMutex);
    source = gSource;
  }
  return source ? source() : net::InterfaceSnapshot::current();
}

void NetInterfaces::setSourceForTesting(std::function<net::InterfaceSnapshot()> source) {
  std::lock_guard lock(gSourceMutex);
  gSource = std::move(source);
}

}  // namespace krlink
