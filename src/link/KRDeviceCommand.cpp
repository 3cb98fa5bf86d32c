#include "link/KRDeviceCommand.h"

#include <chrono>

#include "link/DataManage.h"
#include "link/KRNet.h"
#include "link/KorviaGlobal.h"
#include "link/PXString.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"

namespace krlink {

namespace {
using foundation::wallSeconds;
}  // namespace

KRDeviceCommand& KRDeviceCommand::sharedKRDeviceCommand() {
  // Lives for the whole process and is never destroyed, so no timer or socket of it outlives
  // the scheduler or the I/O service at exit.
  static auto* instance = new KRDeviceCommand(Options{});
  return *instance;
}

KRDeviceCommand::KRDeviceCommand(Options options) : options_(std::move(options)) {
  initUdpsocket();
}

KRDeviceCommand::~KRDeviceCommand() {
  removeFindDevTimer();
  removeAnalysisDataTimer();
  closeUdpsocket();
}

bool KRDeviceCommand::wifiConnected() const {
  return options_.isConnectWIFI ? options_.isConnectWIFI() : KorviaGlobal::isConnectWIFI();
}

void KRDeviceCommand::getDeviceList(DeviceListCallback callback) {
  if (callback) deviceListCb_ = std::move(callback);
  // A running analysis timer keeps its period; the new one applies when it is next started.
  getDevlistTimer_ = kStartInterval;
  analysisDataTimer_ = kStartInterval;
  addFindDevTimer();
  sendFindDevCmd();
  if (!dataAry_.empty() && deviceListCb_) {
    auto list = freshList();
    // Straight after a (re)start an empty list means "still looking", whatever the network.
    deviceListCb_(list, list.empty() ? 2 : 0);
  }
}

void KRDeviceCommand::stopGetDeviceList() {
  KLOG_INFO("stopGetDeviceList");
  removeFindDevTimer();
  removeAnalysisDataTimer();
  if (isBindPort_) {
    isBindPort_ = false;
    bindPortSuc_ = false;
    KLOG_INFO("KRDeviceCommand removeMonitoringPort !!!!");
    closeUdpsocket();
  }
  dataAry_.clear();
}

void KRDeviceCommand::sendFindDevCmd() {
  if (!udpSocket_ && !initUdpsocket()) return;  // the next tick tries again
  if (!bindPortSuc_ && !isBindPort_) monitoringPort();
  if (!timer_) addAnalysisDataTimer();
  udpCommand_ = 1;

  auto target = DataManage::sharedDataManage().boardcastIp();
  if (!target) target = KRNet::refreshBroadcastIP();
  auto message = SearchMessage::bytes();
  udpSocket_->send(message, *target, options_.port, getDevlistTimer_, 0);
}

void KRDeviceCommand::analysisData() {
  if (udpCommand_ != 1) return;
  if (analysisDataTimer_ != kSteadyInterval && getDevlistTimer_ == kSteadyInterval) {
    if (++analydevTimers_ >= 3) {
      analysisDataTimer_ = kSteadyInterval;
      addAnalysisDataTimer();
    }
  }
  auto list = freshList();
  int status = !list.empty() ? 0 : wifiConnected() ? 2 : 1;
  if (deviceListCb_) deviceListCb_(list, status);
}

std::vector<ReplyEntry> KRDeviceCommand::reflushALldevice() {
  double now = wallSeconds();
  std::vector<CacheEntry> fresh;
  std::vector<ReplyEntry> replies;
  for (auto& e : dataAry_) {
    if (now - e.reciveTime < kFreshSeconds) {
      replies.push_back({e.ip, e.sevInfo});
      fresh.push_back(std::move(e));
    }
  }
  dataAry_ = std::move(fresh);
  return replies;
}

std::vector<DevicePtr> KRDeviceCommand::freshList() {
  auto list = KRAnalysisData::deviceListInfo(reflushALldevice());
  sortDevicesByName(list);
  return list;
}

void KRDeviceCommand::dataAryAddData(const std::string& ip, std::string bytes) {
  double now = wallSeconds();
  for (auto& e : dataAry_) {
    if (e.ip == ip) {
      e.sevInfo = std::move(bytes);
      e.reciveTime = now;
      return;
    }
  }
  dataAry_.push_back({ip, now, std::move(bytes)});
}

bool KRDeviceCommand::initUdpsocket() {
  closeUdpsocket();
  auto socket = std::make_shared<net::AsyncUdpSocket>(this, foundation::DispatchQueue::main());
  if (auto error = socket->enableBroadcast(true)) {
    KLOG_ERROR("KRDevicecmd enableBroadcast error:%s", error->message.c_str());
    socket->setDelegate(nullptr);
    return false;
  }
  if (auto error = socket->beginReceiving()) {
    KLOG_ERROR("KRDevicecmd beginReceiving error:%s", error->message.c_str());
    socket->setDelegate(nullptr);
    return false;
  }
  udpSocket_ = std::move(socket);
  return true;
}

void KRDeviceCommand::closeUdpsocket() {
  if (!udpSocket_) return;
  KLOG_INFO("KRDeviceCommand closeUdpsocket");
  udpSocket_->setDelegate(nullptr);
  udpSocket_->close();
  udpSocket_.reset();
}

void KRDeviceCommand::monitoringPort() {
  isBindPort_ = true;
  if (auto error = udpSocket_->bind(options_.bindAddress, options_.port)) {
    KLOG_ERROR("**** KRDeviceCommand monitoringPort error = %s !!!!", error->message.c_str());
    return;
  }
  bindPortSuc_ = true;
  KLOG_INFO("KRDeviceCommand monitoringPort suc !!!!");
}

void KRDeviceCommand::addFindDevTimer() {
  removeFindDevTimer();
  findDevTimer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                              foundation::seconds(getDevlistTimer_), true,
                                              [this] { sendFindDevCmd(); });
}

void KRDeviceCommand::removeFindDevTimer() {
  if (findDevTimer_) findDevTimer_->invalidate();
  findDevTimer_.reset();
}

void KRDeviceCommand::addAnalysisDataTimer() {
  removeAnalysisDataTimer();
  analydevTimers_ = 0;
  timer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                       foundation::seconds(analysisDataTimer_), true,
                                       [this] { analysisData(); });
}

void KRDeviceCommand::removeAnalysisDataTimer() {
  if (timer_) timer_->invalidate();
  timer_.reset();
}

void KRDeviceCommand::didNotSend(net::AsyncUdpSocket&, int64_t tag,
                                 const foundation::Error& error) {
  KLOG_WARN("krdevicecmd didNotSendDataWithTag %lld: %s", static_cast<long long>(tag),
            error.message.c_str());
}

void KRDeviceCommand::didReceive(net::AsyncUdpSocket&, const std::vector<uint8_t>& data,
                                 const std::string& fromHost, uint16_t) {
  ++datagramsReceived_;
  // On a broadcast network the sender hears its own search: only a receiver's reply may end
  // the quick phase, or a receiver that misses the first searches waits for the slow cadence.
  bool isReply = !SearchMessage::isSearch(data.data(), data.size());
  if (isReply && getDevlistTimer_ != kSteadyInterval) {
    getDevlistTimer_ = kSteadyInterval;
    // Only a running discovery is rescheduled: a stray datagram must not restart a stopped one.
    if (findDevTimer_) addFindDevTimer();
  }
  if (udpCommand_ != 1) return;
  if (data.empty() || !PXString::isValidIP(fromHost)) return;
  std::string bytes(data.begin(), data.end());
  if (!KRAnalysisData::isValidUtf8(bytes)) return;
  dataAryAddData(fromHost, std::move(bytes));
}

void KRDeviceCommand::didClose(net::AsyncUdpSocket& socket,
                               const std::optional<foundation::Error>& error) {
  KLOG_WARN("KRDevicecmd udpSocketDidClose error = %s !!!!",
            error ? error->message.c_str() : "(null)");
  if (udpSocket_.get() != &socket) return;
  // Not destroyed inside its own callback: released once this call has returned.
  auto closed = std::move(udpSocket_);
  closed->setDelegate(nullptr);
  foundation::DispatchQueue::main().async([closed] {});
}

}  // namespace krlink
