/*
 * Walks a chain of connection attempts for a pinned receiver, or applies the single-receiver rule
 * when there is no pin. pinnedDeviceAutoConnect starts the chain and returns while the flow is
 * dialling; the flow's listener callbacks then either advance it through
 * pinnedAutoConnectTryNextStep or end it. running_ and stage_ carry the position between
 * callbacks, and every ending goes through finishPinnedAutoConnect.
 */
#include "connect/AutomaticConnection.h"

#include "link/KRARPHelper.h"
#include "link/KRPinnedDeviceManager.h"
#include "link/KorviaGlobal.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

namespace korvia {

using krlink::DevicePtr;

namespace {

DevicePtr pinnedDevice(const std::string& ip, const krlink::KRPinnedDeviceRecord& pin) {
  auto d = std::make_shared<krlink::Device>();
  d->mHostIp = ip;
  d->mDevicename = pin.name;
  d->mDeviceMac = pin.mac;
  return d;
}

}  // namespace

AutomaticConnection::AutomaticConnection(ConnectFlow& flow, Environment environment)
    : flow_(flow), env_(std::move(environment)) {
  flow_.setAutoConnectListener(this);
}

// The flow must outlive this object, because the destructor still calls it to unregister the
// listener.
AutomaticConnection::~AutomaticConnection() { flow_.setAutoConnectListener(nullptr); }

void AutomaticConnection::oneDeviceAutoConnect() {
  if (foundation::UserDefaults::standard().stringForKey("KorviaClientFirstTimeInstall") ==
      std::string("isFirstTimeInstall")) {
    return;
  }
  if (krlink::KRPinnedDeviceManager::shared().hasPinnedDevice()) {
    pinnedDeviceAutoConnect();
    return;
  }
  auto list = env_.deviceList ? env_.deviceList() : std::vector<DevicePtr>{};
  if (list.size() != 1 || !ConnectFlow::isLastSegmentOneInIPAddress(list[0]->mHostIp)) return;
  KLOG_INFO("only one receiver, at %s: connect", list[0]->mHostIp.c_str());
  if (env_.connectListed) env_.connectListed(list[0]);
}

void AutomaticConnection::pinnedDeviceAutoConnect() {
  if (running_) return;
  auto pin = krlink::KRPinnedDeviceManager::shared().pinnedDevice();
  if (!pin) return;
  running_ = true;
  stage_ = Stage::StoredAddress;
  lastIP_ = pin->ip;
  if (!pin->ip.empty() && krlink::KorviaGlobal::isValidIPAddress(pin->ip)) {
    KLOG_INFO("[pinned] auto connect try fixed IP %s", pin->ip.c_str());
    flow_.connectAutomatically(pinnedDevice(pin->ip, *pin), LoginType::Ip, false);
    // With no attempt under way there is nothing to wait for, so the chain ends here. running_ may
    // already be false if a callback ended it inside the call.
    if (!flow_.isPinnedAutoConnecting() && running_) finishPinnedAutoConnect();  // refused
    return;
  }
  pinnedAutoConnectTryNextStep();
}

void AutomaticConnection::pinnedAutoConnectTryNextStep() {
  // The pin is read afresh at each step, since it may be gone by now; a failure reported after the
  // chain has ended also stops here.
  auto pin = krlink::KRPinnedDeviceManager::shared().pinnedDevice();
  if (!pin || !running_) {
    finishPinnedAutoConnect();
    return;
  }
  if (stage_ == Stage::StoredAddress) {
    // The stage moves on before the lookup, so a later failure does not repeat it. Without a
    // usable new address the same call falls through to the list match.
    stage_ = Stage::AddressFromMac;
    auto ip = pin->mac.empty()
                  ? std::nullopt
                  : krlink::KRARPHelper::ipAddressForMACAddress(pin->mac, env_.arpTable);
    if (ip && !ip->empty() && krlink::KorviaGlobal::isValidIPAddress(*ip) && *ip != lastIP_) {
      KLOG_INFO("[pinned] auto connect try MAC->IP %s", ip->c_str());
      lastIP_ = *ip;
      flow_.connectAutomatically(pinnedDevice(*ip, *pin), LoginType::Ip, false);
      if (!flow_.isPinnedAutoConnecting() && running_) finishPinnedAutoConnect();
      return;
    }
  }
  if (stage_ != Stage::ListMatch) {
    // The list match is tried once: a failure there ends the sequence.
    stage_ = Stage::ListMatch;
    auto list = env_.deviceList ? env_.deviceList() : std::vector<DevicePtr>{};
    if (auto found = krlink::KRPinnedDeviceManager::shared().findDeviceInList(list)) {
      KLOG_INFO("[pinned] auto connect try name match %s %s", found->mDevicename.c_str(),
                found->mHostIp.c_str());
      flow_.connectAutomatically(found, LoginType::List, false);
      if (flow_.isPinnedAutoConnecting()) return;
    } else {
      KLOG_INFO("[pinned] auto connect all strategies failed");
    }
  }
  finishPinnedAutoConnect();
}

void AutomaticConnection::finishPinnedAutoConnect() {
  // lastIP_ is kept, so lastTriedAddress still answers after the end.
  running_ = false;
  stage_ = Stage::Idle;
}

void AutomaticConnection::autoConnectStepFailed() {
  KLOG_INFO("[pinned] auto connect step failed at stage %d", static_cast<int>(stage_));
  pinnedAutoConnectTryNextStep();
}

void AutomaticConnection::autoConnectChannelConnected() {
  KLOG_INFO("[pinned] auto connect tcp success at stage %d", static_cast<int>(stage_));
  finishPinnedAutoConnect();
}

void AutomaticConnection::autoConnectSuperseded() { finishPinnedAutoConnect(); }

void AutomaticConnection::autoConnectAbandoned() { finishPinnedAutoConnect(); }

}  // namespace korvia
