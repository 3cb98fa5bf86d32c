#include "link/KRDeviceCommand.h"

#include <arpa/inet.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <tuple>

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

std::string dottedAddress(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  uint32_t network = htonl(address);
  ::inet_ntop(AF_INET, &network, text, sizeof text);
  return text;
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

KRDeviceCommand::KRDeviceCommand(Options options) : options_(std::move(options)) {
  initUdpsocket();
}

KRDeviceCommand::~KRDeviceCommand() {
  removeFindDevTimer();
  removeAnalysisDataTimer();
  // Ends the reading thread: no datagram is taken in after this.
  closeUdpsocket();
}

bool KRDeviceCommand::wifiConnected() const {
  return options_.isConnectWIFI ? options_.isConnectWIFI() : KorviaGlobal::isConnectWIFI();
}

void KRDeviceCommand::getDeviceList(DeviceListCallback callback) {
  getDeviceList(std::string(), std::move(callback));
}

void KRDeviceCommand::getDeviceList(const std::string& searcher, DeviceListCallback callback) {
  Searcher& s = searchers_[searcher];
  if (callback) s.callback = std::move(callback);
  s.searching = true;
  // A running analysis timer keeps its period; the new one applies when it is next started.
  getDevlistTimer_ = kStartInterval;
  analysisDataTimer_ = kStartInterval;
  // What was known before this search: its own replies are taken in on the reading thread at any
  // moment after the send and belong to the next tick's report, not to this one.
  bool hadReplies = cachedReplies() != 0;
  addFindDevTimer();
  sendFindDevCmd();
  // A copy: the callback may start or stop searches.
  DeviceListCallback starter = s.callback;
  if (hadReplies && starter) {
    auto list = freshList();
    // Straight after a (re)start an empty list means "still looking", whatever the network.
    starter(list, list.empty() ? 2 : 0);
  }
}

void KRDeviceCommand::stopGetDeviceList(const std::string& searcher) {
  if (auto it = searchers_.find(searcher); it != searchers_.end()) it->second.searching = false;
  std::string others;
  for (const auto& [name, s] : searchers_) {
    if (s.searching) others += (others.empty() ? "" : ", ") + (name.empty() ? "unnamed" : name);
  }
  if (!others.empty()) {
    // Only this searcher is done: the others' reports, the port and the cache go on.
    KLOG_INFO("stopGetDeviceList: %s stops searching; discovery goes on for %s", searcher.c_str(),
              others.c_str());
    return;
  }
  stopDiscovery();
}

void KRDeviceCommand::stopGetDeviceList() {
  for (auto& [name, s] : searchers_) s.searching = false;
  stopDiscovery();
}

void KRDeviceCommand::stopDiscovery() {
  KLOG_INFO("stopGetDeviceList");
  removeFindDevTimer();
  removeAnalysisDataTimer();
  if (isBindPort_) {
    isBindPort_ = false;
    bindPortSuc_ = false;
    KLOG_INFO("KRDeviceCommand removeMonitoringPort !!!!");
    // The reading thread ends first: a datagram being taken in lands before the table is
    // emptied, not after.
    closeUdpsocket();
  }
  clearCache();
}

void KRDeviceCommand::report(const std::vector<DevicePtr>& list, int status) {
  std::vector<std::string> names;
  for (const auto& [name, s] : searchers_) {
    if (s.searching) names.push_back(name);
  }
  for (const auto& name : names) {
    auto it = searchers_.find(name);
    if (it == searchers_.end() || !it->second.searching || !it->second.callback) continue;
    DeviceListCallback callback = it->second.callback;
    callback(list, status);
  }
}

void KRDeviceCommand::sendFindDevCmd() {
  if (!udpSocket_ && !initUdpsocket()) return;  // the next tick tries again
  if (!bindPortSuc_ && !isBindPort_) monitoringPort();
  if (!timer_) addAnalysisDataTimer();
  udpCommand_ = 1;

  auto target = DataManage::sharedDataManage().boardcastIp();
  if (!target) target = KRNet::refreshBroadcastIP();
  auto message = SearchMessage::bytes();
  {
    // Before the send: an answer may be read before sendto returns.
    std::lock_guard lock(tableMutex_);
    ++searches_;
    lastSearchAt_ = monotonicSeconds();
  }
  // A datagram is sent at once or not at all: the query interval bounds nothing here.
  if (auto error = udpSocket_->send(message, *target, options_.port)) {
    KLOG_WARN("krdevicecmd didNotSendDataWithTag %lld: %s", 0LL, error->message.c_str());
  }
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
  report(list, status);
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
  indexByAddress_.clear();
  for (size_t i = 0; i < dataAry_.size(); ++i) indexByAddress_[dataAry_[i].address] = i;
}

void KRDeviceCommand::clearCache() {
  std::lock_guard lock(tableMutex_);
  dataAry_.clear();
  indexByAddress_.clear();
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

uint64_t KRDeviceCommand::searchesSent() const {
  std::lock_guard lock(tableMutex_);
  return searches_;
}

int KRDeviceCommand::receiveBufferSize() const { return receiveBuffer_; }

void KRDeviceCommand::noteAnswerLocked(Answers& a, double now) const {
  // Only a reply soon after a search answers it, and only the first from a sender per search.
  if (searches_ == 0 || now - lastSearchAt_ > kAnswerWindow || now < lastSearchAt_) return;
  if (a.bits != 0 && a.through == searches_) return;
  uint64_t since = searches_ - a.through;
  a.bits = since >= kStandingSearches ? 1 : static_cast<uint8_t>((a.bits << since) | 1);
  a.through = searches_;
  a.delay = now - lastSearchAt_;
}

int KRDeviceCommand::standingLocked(const Answers& a) const {
  uint64_t since = searches_ - a.through;
  if (a.bits == 0 || since >= kStandingSearches) return 0;
  return std::popcount(static_cast<uint8_t>(a.bits << since));
}

void KRDeviceCommand::dataAryAddData(uint32_t address, std::string_view bytes, double now) {
  double wall = wallSeconds();
  auto found = indexByAddress_.find(address);
  if (found != indexByAddress_.end()) {
    CacheEntry& e = dataAry_[found->second];
    ++e.datagrams;
    if (now - e.takenAt < kMinReplyGap && now >= e.takenAt) {
      ++stats_.rateLimited;
      return;
    }
    if (!KRAnalysisData::isValidUtf8(bytes)) return;
    e.takenAt = now;
    e.reciveTime = wall;
    if (sendRate(e.datagrams, e.firstSeen, now) <= kNoisyRate) noteAnswerLocked(e.answers, now);
    ++stats_.taken;
    if (e.sevInfo == bytes) return;  // the same reply again: only fresher
    ReplyEntry reply{e.ip, std::string(bytes)};
    e.device = KRAnalysisData::deviceFromReply(reply, &replyWarnings_);
    e.sevInfo = std::move(reply.bytes);
    return;
  }
  // Stale senders make room, looked for at most twice a second while the table is full.
  if (dataAry_.size() >= kMaxReceivers &&
      (wall - lastStaleSweep_ >= kMinReplyGap || wall < lastStaleSweep_)) {
    dropStaleLocked(wall);
  }
  Outsider known{now, 0, {}};
  if (auto o = outsiders_.find(address); o != outsiders_.end()) {
    // Known from before: its rate and answers go on from what it did then.
    known = o->second;
  }
  ++known.datagrams;
  bool noisy = sendRate(known.datagrams, known.firstSeen, now) > kNoisyRate;
  if (dataAry_.size() >= kMaxReceivers && (noisy || !evictLocked(now))) {
    // Forgetting every outsider at once is the simple bound: they look quiet for a moment.
    if (outsiders_.size() >= kMaxOutsiders) outsiders_.clear();
    outsiders_.insert_or_assign(address, known);
    ++stats_.tableFull;
    std::string ip = dottedAddress(address);
    if (auto v = replyWarnings_.admit(ip, "table full")) {
      KLOG_WARN("discovery: %zu receivers listed, reply from %s not taken%s", dataAry_.size(),
                ip.c_str(), foundation::PeerWarningLimiter::suffix(v).c_str());
    }
    return;
  }
  outsiders_.erase(address);
  if (!KRAnalysisData::isValidUtf8(bytes)) return;
  ++stats_.taken;
  ReplyEntry reply{dottedAddress(address), std::string(bytes)};
  DevicePtr device = KRAnalysisData::deviceFromReply(reply, &replyWarnings_);
  CacheEntry entry{address,
                   std::move(reply.ip),
                   wall,
                   std::move(reply.bytes),
                   std::move(device),
                   now,
                   known.firstSeen,
                   known.datagrams,
                   known.answers};
  if (!noisy) noteAnswerLocked(entry.answers, now);
  indexByAddress_[address] = dataAry_.size();
  dataAry_.push_back(std::move(entry));
}

bool KRDeviceCommand::evictLocked(double now) {
  if (dataAry_.empty()) return false;
  // The noisiest noisy sender; without one, the oldest last answer (none is oldest), then the
  // fewest answers, the slowest answer and the oldest reply taken.
  size_t victim = 0;
  double highest = kNoisyRate;
  bool noisyFound = false;
  for (size_t i = 0; i < dataAry_.size(); ++i) {
    double rate = sendRate(dataAry_[i].datagrams, dataAry_[i].firstSeen, now);
    if (rate > highest) {
      highest = rate;
      victim = i;
      noisyFound = true;
    }
  }
  if (!noisyFound) {
    auto rank = [&](const CacheEntry& e) {
      const Answers& a = e.answers;
      return std::tuple(a.bits ? a.through : 0, standingLocked(a), -a.delay, e.takenAt);
    };
    auto lowest = rank(dataAry_[0]);
    for (size_t i = 1; i < dataAry_.size(); ++i) {
      auto r = rank(dataAry_[i]);
      if (r < lowest) {
        lowest = r;
        victim = i;
      }
    }
  }
  // It stays known with its rate, or a noisy one would come back at once as a quiet newcomer.
  const CacheEntry& gone = dataAry_[victim];
  if (outsiders_.size() >= kMaxOutsiders) outsiders_.clear();
  outsiders_[gone.address] = Outsider{gone.firstSeen, gone.datagrams, gone.answers};
  indexByAddress_.erase(gone.address);
  if (victim != dataAry_.size() - 1) {
    dataAry_[victim] = std::move(dataAry_.back());
    indexByAddress_[dataAry_[victim].address] = victim;
  }
  dataAry_.pop_back();
  ++stats_.evicted;
  return true;
}

bool KRDeviceCommand::initUdpsocket() {
  closeUdpsocket();
  auto socket = std::make_unique<net::UdpReaderSocket>();
  if (auto error = socket->open(/*broadcast=*/true)) {
    KLOG_ERROR("KRDevicecmd enableBroadcast error:%s", error->message.c_str());
    return false;
  }
  receiveBuffer_ = socket->setReceiveBufferSize(kReceiveBufferBytes);
  KLOG_INFO("discovery: receive buffer %d bytes", receiveBuffer_.load());
  auto failed = [this, alive = std::weak_ptr<int>(alive_),
                 closing = socket.get()](const foundation::Error& error) {
    KLOG_WARN("KRDevicecmd udpSocketDidClose error = %s !!!!", error.message.c_str());
    // The socket belongs to the main queue: it is dropped there (the next query opens a new one).
    foundation::DispatchQueue::main().async([this, alive, closing] {
      if (alive.lock() && udpSocket_.get() == closing) closeUdpsocket();
    });
  };
  if (auto error = socket->startReceiving([this](std::span<const uint8_t> data, uint32_t from,
                                                 uint16_t port) { didReceive(data, from, port); },
                                          std::move(failed), "discoveryIntake")) {
    KLOG_ERROR("KRDevicecmd beginReceiving error:%s", error->message.c_str());
    return false;
  }
  udpSocket_ = std::move(socket);
  return true;
}

void KRDeviceCommand::closeUdpsocket() {
  if (!udpSocket_) return;
  KLOG_INFO("KRDeviceCommand closeUdpsocket");
  udpSocket_->close();
  udpSocket_.reset();
  receiveBuffer_ = 0;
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

void KRDeviceCommand::didReceive(std::span<const uint8_t> data, uint32_t fromAddress, uint16_t) {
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
  if (udpCommand_ == 1 && !data.empty() && fromAddress != 0) {
    std::lock_guard lock(tableMutex_);
    dataAryAddData(fromAddress, {reinterpret_cast<const char*>(data.data()), data.size()},
                   monotonicSeconds());
  }
  ++datagramsReceived_;
}

void KRDeviceCommand::didReceive(const std::vector<uint8_t>& data, const std::string& fromHost,
                                 uint16_t fromPort) {
  in_addr parsed{};
  if (!PXString::isValidIP(fromHost) || ::inet_pton(AF_INET, fromHost.c_str(), &parsed) != 1) {
    ++datagramsReceived_;
    return;
  }
  didReceive(std::span<const uint8_t>(data), ntohl(parsed.s_addr), fromPort);
}

}  // namespace krlink
