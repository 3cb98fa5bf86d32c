#include "link/KRDeviceCommand.h"

#include <algorithm>
#include <chrono>

#include "link/DataManage.h"
#include "link/KRNet.h"
#include "link/KorviaGlobal.h"
#include "link/PXString.h"
#include "platform/foundation/Log.h"

namespace krlink {

namespace {
using foundation::wallSeconds;

// Datagrams a second, over one search period at least, so a new receiver's first replies are
// no burst.
double sendRate(uint64_t datagrams, double firstSeen, double now) {
  return static_cast<double>(datagrams) /
         std::max(KRDeviceCommand::kSteadyInterval, now - firstSeen);
}

double monotonicSeconds() {
  return std::chrono::duration<double>(foundation::now().time_since_epoch()).count();
}
}  // namespace

KRDeviceCommand& KRDeviceCommand::sharedKRDeviceCommand() {
  // Lives for the whole process and is never destroyed, so no timer or socket of it outlives
  // the scheduler or the I/O service at exit.
  static auto* instance = new KRDeviceCommand(Options{});
  return *instance;
}

KRDeviceCommand::KRDeviceCommand(Options options)
    : options_(std::move(options)),
      intakeQueue_(foundation::DispatchQueue::serial("com.korvia.discovery.intake")) {
  initUdpsocket();
}

KRDeviceCommand::~KRDeviceCommand() {
  removeFindDevTimer();
  removeAnalysisDataTimer();
  closeUdpsocket();
  // A datagram being taken in when the delegate was detached finishes before the table goes.
  intakeQueue_->sync([] {});
}

bool KRDeviceCommand::wifiConnected() const {
  return options_.isConnectWIFI ? options_.isConnectWIFI() : KorviaGlobal::isConnectWIFI();
}

void KRDeviceCommand::getDeviceList(DeviceListCallback callback) {
  if (callback) deviceListCb_ = std::move(callback);
  // A running analysis timer keeps its period; the new one applies when it is next started.
  getDevlistTimer_ = kStartInterval;
  analysisDataTimer_ = kStartInterval;
  // What was known before this search: its own replies land on the intake queue at any moment
  // after the send and belong to the next tick's report, not to this one.
  bool hadReplies = cachedReplies() != 0;
  addFindDevTimer();
  sendFindDevCmd();
  if (hadReplies && deviceListCb_) {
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
    // A datagram already being taken in lands before the table is emptied, not after.
    intakeQueue_->sync([] {});
  }
  clearCache();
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

std::vector<DevicePtr> KRDeviceCommand::reflushALldevice() {
  double now = wallSeconds();
  std::vector<DevicePtr> devices;
  std::lock_guard lock(tableMutex_);
  dropStaleLocked(now);
  devices.reserve(dataAry_.size());
  // New records at every report: the list page and the connect flow own what they were given.
  for (const auto& e : dataAry_) {
    if (e.device) devices.push_back(std::make_shared<Device>(*e.device));
  }
  return devices;
}

std::vector<DevicePtr> KRDeviceCommand::freshList() {
  auto list = reflushALldevice();
  sortDevicesByName(list);
  return list;
}

void KRDeviceCommand::dropStaleLocked(double now) {
  lastStaleSweep_ = now;
  size_t kept = 0;
  for (size_t i = 0; i < dataAry_.size(); ++i) {
    if (now - dataAry_[i].reciveTime < kFreshSeconds) {
      if (kept != i) dataAry_[kept] = std::move(dataAry_[i]);
      ++kept;
    }
  }
  if (kept == dataAry_.size()) return;
  dataAry_.resize(kept);
  indexByIp_.clear();
  for (size_t i = 0; i < dataAry_.size(); ++i) indexByIp_[dataAry_[i].ip] = i;
}

void KRDeviceCommand::clearCache() {
  std::lock_guard lock(tableMutex_);
  dataAry_.clear();
  indexByIp_.clear();
  outsiders_.clear();
}

size_t KRDeviceCommand::cachedReplies() const {
  std::lock_guard lock(tableMutex_);
  return dataAry_.size();
}

KRDeviceCommand::IntakeStats KRDeviceCommand::intakeStats() const {
  std::lock_guard lock(tableMutex_);
  return stats_;
}

void KRDeviceCommand::dataAryAddData(const std::string& ip, std::string_view bytes, double now) {
  double wall = wallSeconds();
  auto found = indexByIp_.find(ip);
  if (found != indexByIp_.end()) {
    CacheEntry& e = dataAry_[found->second];
    ++e.datagrams;
    if (now - e.takenAt < kMinReplyGap && now >= e.takenAt) {
      ++stats_.rateLimited;
      return;
    }
    if (!KRAnalysisData::isValidUtf8(bytes)) return;
    e.takenAt = now;
    e.reciveTime = wall;
    ++stats_.taken;
    if (e.sevInfo == bytes) return;  // the same reply again: only fresher
    ReplyEntry reply{ip, std::string(bytes)};
    e.device = KRAnalysisData::deviceFromReply(reply, &replyWarnings_);
    e.sevInfo = std::move(reply.bytes);
    return;
  }
  // Stale senders make room, looked for at most twice a second while the table is full.
  if (dataAry_.size() >= kMaxReceivers &&
      (wall - lastStaleSweep_ >= kMinReplyGap || wall < lastStaleSweep_)) {
    dropStaleLocked(wall);
  }
  if (dataAry_.size() >= kMaxReceivers) {
    // Forgetting every outsider at once is the simple bound: they look quiet for a moment.
    if (outsiders_.size() >= kMaxOutsiders) outsiders_.clear();
    Outsider& o = outsiders_.try_emplace(ip, Outsider{now, 0}).first->second;
    ++o.datagrams;
    bool quiet = sendRate(o.datagrams, o.firstSeen, now) <= kNoisyRate;
    if (!quiet || !evictNoisiestLocked(now)) {
      ++stats_.tableFull;
      if (auto v = replyWarnings_.admit(ip, "table full")) {
        KLOG_WARN("discovery: %zu receivers listed, reply from %s not taken%s", dataAry_.size(),
                  ip.c_str(), foundation::PeerWarningLimiter::suffix(v).c_str());
      }
      return;
    }
    outsiders_.erase(ip);
  }
  if (!KRAnalysisData::isValidUtf8(bytes)) return;
  ++stats_.taken;
  ReplyEntry reply{ip, std::string(bytes)};
  DevicePtr device = KRAnalysisData::deviceFromReply(reply, &replyWarnings_);
  indexByIp_[ip] = dataAry_.size();
  dataAry_.push_back({ip, wall, std::move(reply.bytes), std::move(device), now, now});
}

bool KRDeviceCommand::evictNoisiestLocked(double now) {
  size_t noisiest = dataAry_.size();
  double highest = kNoisyRate;
  for (size_t i = 0; i < dataAry_.size(); ++i) {
    const CacheEntry& e = dataAry_[i];
    double rate = sendRate(e.datagrams, e.firstSeen, now);
    if (rate > highest) {
      highest = rate;
      noisiest = i;
    }
  }
  if (noisiest == dataAry_.size()) return false;
  // It stays known as noisy, or it would come back at once as a quiet newcomer.
  const CacheEntry& gone = dataAry_[noisiest];
  if (outsiders_.size() < kMaxOutsiders) {
    outsiders_[gone.ip] = Outsider{gone.firstSeen, gone.datagrams};
  }
  indexByIp_.erase(gone.ip);
  if (noisiest != dataAry_.size() - 1) {
    dataAry_[noisiest] = std::move(dataAry_.back());
    indexByIp_[dataAry_[noisiest].ip] = noisiest;
  }
  dataAry_.pop_back();
  ++stats_.evicted;
  return true;
}

bool KRDeviceCommand::initUdpsocket() {
  closeUdpsocket();
  auto socket = std::make_shared<net::AsyncUdpSocket>(this, *intakeQueue_);
  socket->setMaxPendingReceives(kMaxPendingDatagrams);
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
  findDevTimerPeriod_ = getDevlistTimer_;
  findDevTimer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                              foundation::seconds(findDevTimerPeriod_), true,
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

void KRDeviceCommand::queryIntervalSwitched() {
  // Only a running discovery is rescheduled: a stray datagram must not restart a stopped one.
  // A restart since the switch has set the quick interval again and has its own timer.
  if (findDevTimer_ && getDevlistTimer_ == kSteadyInterval &&
      findDevTimerPeriod_ != kSteadyInterval) {
    addFindDevTimer();
  }
}

void KRDeviceCommand::didNotSend(net::AsyncUdpSocket&, int64_t tag,
                                 const foundation::Error& error) {
  KLOG_WARN("krdevicecmd didNotSendDataWithTag %lld: %s", static_cast<long long>(tag),
            error.message.c_str());
}

void KRDeviceCommand::didReceive(net::AsyncUdpSocket&, const std::vector<uint8_t>& data,
                                 const std::string& fromHost, uint16_t) {
  // On a broadcast network the sender hears its own search: only a receiver's reply may end
  // the quick phase, or a receiver that misses the first searches waits for the slow cadence.
  bool isReply = !SearchMessage::isSearch(data.data(), data.size());
  if (isReply && getDevlistTimer_.exchange(kSteadyInterval) != kSteadyInterval) {
    // Once per switch, however many replies follow.
    foundation::DispatchQueue::main().async([this, alive = std::weak_ptr<int>(alive_)] {
      if (alive.lock()) queryIntervalSwitched();
    });
  }
  // Validity is checked after the sender's rate and the table's room: refused bytes cost nothing.
  if (udpCommand_ == 1 && !data.empty() && PXString::isValidIP(fromHost)) {
    std::lock_guard lock(tableMutex_);
    dataAryAddData(fromHost, {reinterpret_cast<const char*>(data.data()), data.size()},
                   monotonicSeconds());
  }
  ++datagramsReceived_;
}

void KRDeviceCommand::didClose(net::AsyncUdpSocket& socket,
                               const std::optional<foundation::Error>& error) {
  KLOG_WARN("KRDevicecmd udpSocketDidClose error = %s !!!!",
            error ? error->message.c_str() : "(null)");
  // The socket belongs to the main queue: it is dropped there (the next query opens a new one).
  foundation::DispatchQueue::main().async(
      [this, alive = std::weak_ptr<int>(alive_), closing = &socket] {
        if (!alive.lock() || udpSocket_.get() != closing) return;
        auto closed = std::move(udpSocket_);
        closed->setDelegate(nullptr);
        // Not destroyed inside a callback of its own: released once this task has returned.
        foundation::DispatchQueue::main().async([closed] {});
      });
}

}  // namespace krlink
