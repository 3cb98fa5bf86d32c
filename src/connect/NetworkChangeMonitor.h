#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/net/InterfaceSnapshot.h"

namespace foundation {
class Timer;
}

namespace korvia {

// The network as the pages follow it.
struct NetworkSnapshot {
  bool wifiConnected = false;  // a network name or any valid own IPv4 address
  std::string ssid;            // "Wi-Fi"/"Ethernet" here: the network's own name is not read
  std::string primaryIP;
  bool wiredConnected = false;  // a wired IPv4 interface up and running
  bool operator==(const NetworkSnapshot&) const = default;
};

// Where this computer stands on its network: what a connection made from here depends on.
struct NetworkPlace {
  std::string address;          // the primary IPv4 address; empty without a network
  std::string interface;        // the interface that carries it
  std::string hardwareAddress;  // that interface's link-layer address (may be empty)
  // The Wi-Fi network's own name, when the address is on a wireless interface and
  // NetworkManager names a network; nothing otherwise.
  std::optional<std::string> wifiName;
  bool operator==(const NetworkPlace&) const = default;
};

// What a (debounced) network report leads to.
enum class NetworkReaction {
  Jitter,          // nothing changed
  IgnoredCasting,  // changed while sharing: taken as the new state, not acted on
  NetworkPresent,  // IP/PIN page with its network lines, discovery restarted
  NoNetwork,       // the connected screen ends, IP/PIN page in its no-network look
  // Connected, and still on the network the connection stands on (NetworkManager restarted,
  // a roam between access points of one network): the connection and its page stay.
  ConnectionKept,
  // Connected, and now on another network: the connection ends, the pages say why, then as
  // NetworkPresent.
  ConnectionLeftBehind,
  // The Wi-Fi network's name read for the first time, nothing else changed (the system bus
  // answered late, or NetworkManager started): the same network, now named. The pages show the
  // name; a connection made from here stands on that network from now on.
  NameLearned,
};

// How the connection stands against the network now.
enum class ConnectionPlace {
  None,          // not connected
  SameNetwork,   // the address, the link and the Wi-Fi network it was made on
  OtherNetwork,  // any of them changed
};

// Follows this machine's network: the interface list is read every second and a report is made
// when it differs from the last reading (Linux's counterpart of the path monitor), and a change of
// the Wi-Fi network's name (KorviaGlobal::kWifiNetworkDidChangeNotification) is one too; reports
// are debounced so a burst leads to one handling 0.3 s after the last.
// Timers are the scheduler's, so the virtual clock drives the rules in tests. Main thread.
class NetworkChangeMonitor {
 public:
  static constexpr double kDebounceSeconds = 0.3;
  static constexpr double kPollSeconds = 1.0;

  struct Environment {
    std::function<net::InterfaceSnapshot()> interfaces;  // default: krlink::NetInterfaces
    std::function<bool()> isCasting;                     // default: KorviaGlobal::getIsCasting
    std::function<bool()> isConnected;         // default: DataManage has a current receiver
    std::function<void()> refreshBroadcastIP;  // default: KRNet::refreshBroadcastIP
  };
  using Handler = std::function<void(NetworkReaction, const NetworkSnapshot&)>;

  NetworkChangeMonitor(Environment environment, Handler handler);
  ~NetworkChangeMonitor();

  static NetworkSnapshot snapshotOf(const net::InterfaceSnapshot& interfaces);
  // A wired interface: up, running, an IPv4 address, of the ordinary class and not wireless.
  static bool hasWiredIPv4Connection(const net::InterfaceSnapshot& interfaces);
  static NetworkPlace placeOf(const net::InterfaceSnapshot& interfaces);
  // Whether a connection made at `before` still stands at `now`: the same address on the same
  // interface and link-layer address, and no other Wi-Fi network named (a name missing, as
  // while NetworkManager restarts, says nothing).
  static bool sameNetwork(const NetworkPlace& before, const NetworkPlace& now);
  static NetworkReaction decide(const std::optional<NetworkSnapshot>& stored,
                                const NetworkSnapshot& now, bool casting,
                                ConnectionPlace connection = ConnectionPlace::None);

  // Stores the first snapshot and starts following the network.
  void start();
  void stop();
  // A report from any source; handled once 0.3 s after the last one.
  void scheduleHandleNetworkChange();
  void handleNetworkChange();
  const std::optional<NetworkSnapshot>& storedSnapshot() const { return stored_; }
  // The network this computer was last on (kept while there is none).
  const NetworkPlace& place() const { return place_; }

 private:
  void poll();

  Environment env_;
  Handler handler_;
  std::optional<NetworkSnapshot> stored_;
  NetworkPlace place_;
  std::optional<net::InterfaceSnapshot> lastInterfaces_;
  std::shared_ptr<foundation::Timer> pending_;
  std::shared_ptr<foundation::Timer> pollTimer_;
  foundation::Observation wifiNameChanges_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvia
