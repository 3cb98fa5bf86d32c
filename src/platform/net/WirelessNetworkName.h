#pragma once

#include <optional>
#include <string>

namespace net {

// The name (SSID) of the Wi-Fi network this machine is associated with, as NetworkManager
// reports it on the system bus; reading it needs no privilege. Nothing when NetworkManager
// does not run, no Wi-Fi device is associated, or the bus cannot be reached. Each call asks
// anew (a handful of short calls on a local bus).
std::optional<std::string> currentWirelessNetworkName();

}  // namespace net
