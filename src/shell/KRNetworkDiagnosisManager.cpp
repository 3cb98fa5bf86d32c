/*
 * Turns ping outcomes for one host into a short run of millisecond samples with their statistics.
 * Client reports pass through the delegate to the main queue, where a reply or a failure becomes a
 * sample; appending it refreshes the statistics and then posts the update. When the client cannot
 * be created or set up, or fails twice before any reply, it is dropped and heartbeat round trips
 * feed the same samples. That fallback lasts until the next reset.
 */
#include "shell/KRNetworkDiagnosisManager.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Assets.h"

class KRNetworkDiagnosisManager::Delegate final : public net::PingClientDelegate {
 public:
  explicit Delegate(KRNetworkDiagnosisManager* owner, std::shared_ptr<bool> alive)
      : owner_(owner), alive_(std::move(alive)) {}
  // Every report is handled on a later turn of the main queue, in arrival order.
  void pingDidReceiveReply(double seconds) override {
    later([seconds](KRNetworkDiagnosisManager& m) { m.handleReply(seconds); });
  }
  void pingDidFail(const std::string& error) override {
    later([error](KRNetworkDiagnosisManager& m) {
      if (!error.empty()) KLOG_INFO("[netDiag] ping didFailWithError: %s", error.c_str());
      m.handleIcmpFailure();
    });
  }
  void pingDidTimeout() override {
    later([](KRNetworkDiagnosisManager& m) { m.handleIcmpFailure(); });
  }

 private:
  void later(std::function<void(KRNetworkDiagnosisManager&)> work) {
    std::weak_ptr<bool> alive = alive_;
    auto* owner = owner_;
    // The closure copies the owner pointer and a weak flag instead of capturing the delegate,
    // which may be gone when the turn comes.
    foundation::DispatchQueue::main().async([alive, owner, work] {
      if (alive.lock()) work(*owner);
    });
  }
  KRNetworkDiagnosisManager* owner_;
  // A second strong reference: the flag expires only when the manager and this delegate have both
  // let go.
  std::shared_ptr<bool> alive_;
};

KRNetworkDiagnosisManager& KRNetworkDiagnosisManager::shared() {
  static auto* instance = new KRNetworkDiagnosisManager();
  return *instance;
}

KRNetworkDiagnosisManager::KRNetworkDiagnosisManager(PingClientFactory factory)
    : factory_(std::move(factory)) {
  if (!factory_) {
    factory_ = [](const net::PingClientOptions& options,
                  std::weak_ptr<net::PingClientDelegate> delegate) {
      return std::make_unique<net::IcmpPingClient>(options, std::move(delegate));
    };
  }
  delegate_ = std::make_shared<Delegate>(this, alive_);
  resetDiagnosis();
}

KRNetworkDiagnosisManager::~KRNetworkDiagnosisManager() {
  alive_.reset();
  stopIcmpPing();
}

// The same host is left alone while a client exists. After a fallback there is none, so asking
// again for that host starts afresh and tries ICMP once more.
void KRNetworkDiagnosisManager::startMonitoringHost(const std::string& host) {
  if (host.empty()) return;
  if (host == targetHost_ && ping_) return;
  // Stopping clears the target, so the new host is stored after it; the reset then lifts an
  // earlier fallback, which would block the start.
  stopMonitoring();
  targetHost_ = host;
  resetDiagnosis();
  startIcmpPingIfNeeded();
}

// Samples, statistics and the fallback flag stay as they were until the next reset.
void KRNetworkDiagnosisManager::stopMonitoring() {
  stopIcmpPing();
  targetHost_.clear();
}

void KRNetworkDiagnosisManager::resetDiagnosis() {
  samples_.clear();
  currentRttMs_ = minRttMs_ = avgRttMs_ = peakRttMs_ = -1;
  pingFailStreak_ = 0;
  pingHadSuccess_ = false;
  icmpFallenBack_ = false;
  postUpdate();
}

void KRNetworkDiagnosisManager::pushHeartbeatRttSample(int64_t milliseconds) {
  std::weak_ptr<bool> alive = alive_;
  // The fallback flag is read when the work runs, so a value queued just before the switch can
  // still count.
  foundation::DispatchQueue::main().async([this, alive, milliseconds] {
    if (alive.lock() && icmpFallenBack_) appendSample(milliseconds);
  });
}

void KRNetworkDiagnosisManager::startIcmpPingIfNeeded() {
  if (icmpFallenBack_ || targetHost_.empty() || ping_) return;
  net::PingClientOptions options{targetHost_, 0.9, 1.0};
  ping_ = factory_(options, delegate_);
  if (!ping_) {
    enterHeartbeatFallback();
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  auto* client = ping_.get();
  // The client is compared because the answer may come after another has replaced it; a late
  // answer must not start or drop the new one.
  ping_->setUp([this, alive, client](bool ok, const std::string& error) {
    if (!alive.lock() || ping_.get() != client) return;
    if (ok) {
      ping_->startPinging();
    } else {
      KLOG_INFO("[netDiag] ICMP setup failed: %s", error.c_str());
      enterHeartbeatFallback();
    }
  });
}

void KRNetworkDiagnosisManager::stopIcmpPing() {
  if (!ping_) return;
  ping_->stop();
  ping_.reset();
}

void KRNetworkDiagnosisManager::enterHeartbeatFallback() {
  if (icmpFallenBack_) return;
  icmpFallenBack_ = true;
  stopIcmpPing();
  KLOG_INFO("[netDiag] ICMP unavailable, fallback to heartbeat RTT");
  postUpdate();
}

void KRNetworkDiagnosisManager::handleReply(double seconds) {
  if (icmpFallenBack_) return;
  pingFailStreak_ = 0;
  pingHadSuccess_ = true;
  // Rounded to the nearest millisecond: 0.0504 s gives 50, 0.0506 s gives 51.
  appendSample(int64_t(std::llround(seconds * 1000.0)));
}

// Without any reply, the first failure adds a 900 ms sample and the second switches to the
// heartbeat and adds none. After one reply, failures keep adding 900 and the client stays.
void KRNetworkDiagnosisManager::handleIcmpFailure() {
  ++pingFailStreak_;
  if (!pingHadSuccess_ && pingFailStreak_ >= 2 && !icmpFallenBack_) {
    enterHeartbeatFallback();
    return;
  }
  if (!icmpFallenBack_) appendSample(kFailureSampleMs);
}

// Negative values are dropped before anything changes; zero counts. A 29th sample pushes out the
// oldest, so the statistics cover 28 at most.
void KRNetworkDiagnosisManager::appendSample(int64_t ms) {
  if (ms < 0) return;
  samples_.push_back(ms);
  while (samples_.size() > kMaxSamples) samples_.pop_front();
  currentRttMs_ = ms;
  refreshStats();
  postUpdate();
}

void KRNetworkDiagnosisManager::refreshStats() {
  if (samples_.empty()) {
    minRttMs_ = avgRttMs_ = peakRttMs_ = -1;
    return;
  }
  auto [lo, hi] = std::minmax_element(samples_.begin(), samples_.end());
  minRttMs_ = *lo;
  peakRttMs_ = *hi;
  // Samples 40, 51 and 900 sum to 991, and 991 / 3 rounds to 330.
  double sum = std::accumulate(samples_.begin(), samples_.end(), 0.0);
  avgRttMs_ = int64_t(std::llround(sum / double(samples_.size())));
}

void KRNetworkDiagnosisManager::postUpdate() {
  foundation::NotificationCenter::defaultCenter().post(kDidUpdateNotification, this);
}

int64_t KRNetworkDiagnosisManager::signalLevelForRtt(int64_t rttMs) {
  if (rttMs < 0) return 0;
  if (rttMs <= 50) return 1;
  if (rttMs <= 90) return 2;
  return 3;
}

// Levels 0 and 2 share the yellow picture; the quality key tells them apart.
std::string KRNetworkDiagnosisManager::signalImageNameForLevel(int64_t level) {
  if (level == 1) return "ic_signal_green";
  if (level == 3) return "ic_signal_red";
  return "ic_signal_yellow";
}

std::string KRNetworkDiagnosisManager::signalQualityKeyForLevel(int64_t level) {
  switch (level) {
    case 1: return "NetDiag_QualityGood";
    case 2: return "NetDiag_QualityFair";
    case 3: return "NetDiag_QualityPoor";
    default: return "NetDiag_QualityChecking";
  }
}

std::string KRNetworkDiagnosisManager::signalQualityDescription() const {
  return ui::Localization::string(signalQualityKeyForLevel(signalLevel()));
}

std::string KRNetworkDiagnosisManager::signalTooltip() const {
  std::string network =
      ui::Localization::format("NetDiag_TooltipNetworkLine", {signalQualityDescription()});
  std::string latency =
      currentRttMs_ < 0
          ? ui::Localization::string("NetDiag_TooltipLatencyUnknown")
          : ui::Localization::format("NetDiag_TooltipLatencyLine", {std::to_string(currentRttMs_)});
  return network + "\n" + latency;
}
