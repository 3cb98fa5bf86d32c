/*
 * Turns interface readings and Wi-Fi name notifications into one reaction per burst of changes.
 * Polling compares raw interface lists in lastInterfaces_ and only schedules; handleNetworkChange
 * then takes a fresh reading, compares it with stored_ and place_, and calls the handler unless
 * nothing relevant changed. start() must run first to set the baseline.
 */
#include "connect/NetworkChangeMonitor.h"

#include "link/DataManage.h"
#include "link/KRNet.h"
#include "link/KorviaGlobal.h"
#include "link/NetInterfaces.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Scheduler.h"

namespace korvia {

NetworkChangeMonitor::NetworkChangeMonitor(Environment environment, Handler handler)
    : env_(std::move(environment)), handler_(std::move(handler)) {
  // Callbacks left empty get the real system sources, so the other methods call them without
  // checking. The handler may stay empty.
  if (!env_.interfaces) env_.interfaces = [] { return krlink::NetInterfaces::current(); };
  if (!env_.isCasting) env_.isCasting = [] { return krlink::KorviaGlobal::getIsCasting(); };
  if (!env_.isConnected)
    env_.isConnected = [] {
      return krlink::DataManage::sharedDataManage().curConnectDevice() != nullptr;
    };
  if (!env_.refreshBroadcastIP)
    env_.refreshBroadcastIP = [] { krlink::KRNet::refreshBroadcastIP(); };
}

// The flag is cleared before the timers stop, so a callback already queued on the main queue finds
// it false and does not touch the destroyed object.
NetworkChangeMonitor::~NetworkChangeMonitor() {
  *alive_ = false;
  stop();
}

bool NetworkChangeMonitor::hasWiredIPv4Connection(const net::InterfaceSnapshot& interfaces) {
  for (const auto& i : interfaces.interfaces()) {
    if (i.address.empty() || !i.up || !i.running) continue;
    if (krlink::NetInterfaces::classify(i.name) != krlink::InterfaceClass::Ordinary) continue;
    if (krlink::NetInterfaces::isWireless(i.name)) continue;
    return true;
  }
  return false;
}

NetworkSnapshot NetworkChangeMonitor::snapshotOf(const net::InterfaceSnapshot& interfaces) {
  NetworkSnapshot s;
  s.wifiConnected = krlink::KorviaGlobal::isConnectWIFI(interfaces);
  s.ssid = krlink::KorviaGlobal::getCurrentSSID(interfaces);
  s.primaryIP = krlink::KorviaGlobal::getMineIPAddress(interfaces).value_or("");
  s.wiredConnected = hasWiredIPv4Connection(interfaces);
  return s;
}

NetworkPlace NetworkChangeMonitor::placeOf(const net::InterfaceSnapshot& interfaces) {
  NetworkPlace p;
  p.address = krlink::KorviaGlobal::getMineIPAddress(interfaces).value_or("");
  if (p.address.empty()) return p;
  // The first interface that is up and carries the primary address is taken. If none matches, the
  // interface and hardware address stay empty.
  for (const auto& i : interfaces.interfaces()) {
    if (!i.up || i.address != p.address) continue;
    p.interface = i.name;
    p.hardwareAddress = i.hardwareAddress;
    break;
  }
  // The name is the Wi-Fi link's: a wired address does not move when the Wi-Fi does.
  if (krlink::NetInterfaces::isWireless(p.interface)) {
    p.wifiName = krlink::KorviaGlobal::wifiNetworkName();
  }
  return p;
}

bool NetworkChangeMonitor::sameNetwork(const NetworkPlace& before, const NetworkPlace& now) {
  // Two places without an address are not the same network, even though their fields are equal.
  if (before.address.empty() || now.address.empty()) return false;
  if (before.address != now.address || before.interface != now.interface ||
      before.hardwareAddress != now.hardwareAddress) {
    return false;
  }
  // Names count only when both are known: "Home" against "Office" differs, while "Home" against no
  // name still matches.
  return !before.wifiName || !now.wifiName || *before.wifiName == *now.wifiName;
}

// The order of the checks sets the priority. Someone connected and casting who stays on the same
// network gets ConnectionKept, not IgnoredCasting. If the network is gone, the connection check is
// passed over, and casting decides between IgnoredCasting and NoNetwork. With no stored snapshot
// the result is never Jitter.
NetworkReaction NetworkChangeMonitor::decide(const std::optional<NetworkSnapshot>& stored,
                                             const NetworkSnapshot& now, bool casting,
                                             ConnectionPlace connection) {
  if (stored && *stored == now) return NetworkReaction::Jitter;
  // A page must never offer Connect for the receiver this computer is connected to: a change
  // that keeps the connection's network keeps its page, one that leaves it ends the connection.
  if (connection != ConnectionPlace::None && now.wifiConnected) {
    return connection == ConnectionPlace::SameNetwork ? NetworkReaction::ConnectionKept
                                                      : NetworkReaction::ConnectionLeftBehind;
  }
  if (casting) return NetworkReaction::IgnoredCasting;
  return now.wifiConnected ? NetworkReaction::NetworkPresent : NetworkReaction::NoNetwork;
}

void NetworkChangeMonitor::start() {
  auto interfaces = env_.interfaces();
  stored_ = snapshotOf(interfaces);
  place_ = placeOf(interfaces);
  lastInterfaces_ = interfaces;
  // A repeated start() renews the baseline but adds no second observer or poll timer.
  if (pollTimer_) return;
  std::weak_ptr<bool> alive = alive_;
  wifiNameChanges_ = foundation::NotificationCenter::defaultCenter().addObserver(
      krlink::KorviaGlobal::kWifiNetworkDidChangeNotification,
      [this, alive](const foundation::Notification& n) {
        auto a = alive.lock();
        if (!a || !*a) return;
        const std::string* interface = n.info<std::string>("interface");
        KLOG_INFO("-- %s ssidDidChange---------", interface ? interface->c_str() : "");
        scheduleHandleNetworkChange();
      },
      &foundation::DispatchQueue::main());
  pollTimer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                           foundation::seconds(kPollSeconds), true, [this, alive] {
                                             if (auto a = alive.lock(); a && *a) poll();
                                           });
}

// The stored snapshot and place survive, and since the timer handle is dropped, start() can
// install everything again.
void NetworkChangeMonitor::stop() {
  wifiNameChanges_.remove();
  if (pollTimer_) pollTimer_->invalidate();
  pollTimer_.reset();
  if (pending_) pending_->invalidate();
  pending_.reset();
}

void NetworkChangeMonitor::poll() {
  auto interfaces = env_.interfaces();
  if (lastInterfaces_ && lastInterfaces_->interfaces() == interfaces.interfaces()) return;
  // Remembered before scheduling, so the next poll compares with this reading and one difference
  // is reported once.
  lastInterfaces_ = interfaces;
  KLOG_INFO("network path changed");
  scheduleHandleNetworkChange();
}

void NetworkChangeMonitor::scheduleHandleNetworkChange() {
  // Each report restarts the wait: reports at 0, 0.2 and 0.4 s lead to one handling at 0.7 s.
  if (pending_) pending_->invalidate();
  std::weak_ptr<bool> alive = alive_;
  pending_ =
      foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                  foundation::seconds(kDebounceSeconds), false, [this, alive] {
                                    if (auto a = alive.lock(); a && *a) handleNetworkChange();
                                  });
}

void NetworkChangeMonitor::handleNetworkChange() {
  env_.refreshBroadcastIP();
  // Read again instead of using lastInterfaces_, because the network may have moved on during the
  // wait.
  const net::InterfaceSnapshot interfaces = env_.interfaces();
  NetworkSnapshot now = snapshotOf(interfaces);
  if (stored_ && *stored_ != now) {
    KLOG_INFO("[net-change] real change detected: ssid=%d wifi=%d wired=%d ip=%d",
              stored_->ssid != now.ssid, stored_->wifiConnected != now.wifiConnected,
              stored_->wiredConnected != now.wiredConnected, stored_->primaryIP != now.primaryIP);
  }
  NetworkPlace here = placeOf(interfaces);
  // Has to be compared before place_ is overwritten below.
  const bool same = sameNetwork(place_, here);
  ConnectionPlace connection = ConnectionPlace::None;
  if (env_.isConnected()) {
    connection = same ? ConnectionPlace::SameNetwork : ConnectionPlace::OtherNetwork;
  }
  NetworkReaction reaction = decide(stored_, now, env_.isCasting(), connection);
  // The snapshots differ here, so with the three other fields equal only ssid can have changed.
  // This replaces whatever decide() chose, including IgnoredCasting. If the snapshot did not
  // change at all, the name is still stored in place_ but the handler is not called.
  if (reaction != NetworkReaction::Jitter && same && !place_.wifiName && here.wifiName && stored_ &&
      stored_->wifiConnected == now.wifiConnected && stored_->primaryIP == now.primaryIP &&
      stored_->wiredConnected == now.wiredConnected) {
    reaction = NetworkReaction::NameLearned;
  }
  // Updated for ignored changes too, so a change made while casting is not reported again
  // afterwards.
  stored_ = now;
  // The network this computer was last on: kept while there is none, and its name kept while
  // NetworkManager names none on the same link.
  if (!here.address.empty()) {
    // With the link unchanged, "Home", then no name, then "Office" is recognised as a move,
    // because "Home" is carried across the gap.
    if (same && !here.wifiName) here.wifiName = place_.wifiName;
    place_ = here;
  }
  if (reaction == NetworkReaction::Jitter) {
    KLOG_INFO("[net-change] path jitter ignored: no snapshot change");
    return;
  }
  if (handler_) handler_(reaction, now);
}

}  // namespace korvia
