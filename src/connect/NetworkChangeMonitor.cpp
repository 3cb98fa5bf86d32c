#include "connect/NetworkChangeMonitor.h"

#include "link/KRNet.h"
#include "link/KorviaGlobal.h"
#include "link/NetInterfaces.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Scheduler.h"

namespace korvia {

NetworkChangeMonitor::NetworkChangeMonitor(Environment environment, Handler handler)
    : env_(std::move(environment)), handler_(std::move(handler)) {
  if (!env_.interfaces) env_.interfaces = [] { return krlink::NetInterfaces::current(); };
  if (!env_.isCasting) env_.isCasting = [] { return krlink::KorviaGlobal::getIsCasting(); };
  if (!env_.refreshBroadcastIP)
    env_.refreshBroadcastIP = [] { krlink::KRNet::refreshBroadcastIP(); };
}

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

NetworkReaction NetworkChangeMonitor::decide(const std::optional<NetworkSnapshot>& stored,
                                             const NetworkSnapshot& now, bool casting) {
  if (stored && *stored == now) return NetworkReaction::Jitter;
  if (casting) return NetworkReaction::IgnoredCasting;
  return now.wifiConnected ? NetworkReaction::NetworkPresent : NetworkReaction::NoNetwork;
}

void NetworkChangeMonitor::start() {
  auto interfaces = env_.interfaces();
  stored_ = snapshotOf(interfaces);
  lastInterfaces_ = interfaces;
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
  lastInterfaces_ = interfaces;
  KLOG_INFO("network path changed");
  scheduleHandleNetworkChange();
}

void NetworkChangeMonitor::scheduleHandleNetworkChange() {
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
  NetworkSnapshot now = snapshotOf(env_.interfaces());
  if (stored_ && *stored_ != now) {
    KLOG_INFO("[net-change] real change detected: ssid=%d wifi=%d wired=%d ip=%d",
              stored_->ssid != now.ssid, stored_->wifiConnected != now.wifiConnected,
              stored_->wiredConnected != now.wiredConnected, stored_->primaryIP != now.primaryIP);
  }
  NetworkReaction reaction = decide(stored_, now, env_.isCasting());
  stored_ = now;
  if (reaction == NetworkReaction::Jitter) {
    KLOG_INFO("[net-change] path jitter ignored: no snapshot change");
    return;
  }
  if (handler_) handler_(reaction, now);
}

}  // namespace korvia
