#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/channel/HeartbeatRttSink.h"
#include "platform/net/IcmpEcho.h"

// Measures the round-trip time to the connected receiver: an ICMP echo once a second, or,
// where ICMP cannot be used, the JSON channel's heartbeat round trips pushed in by the link.
class KRNetworkDiagnosisManager final : public krlink::channel::HeartbeatRttSink {
 public:
  static constexpr const char* kDidUpdateNotification = "KRNetworkDiagnosisDidUpdateNotification";
  static constexpr size_t kMaxSamples = 28;
  static constexpr int64_t kFailureSampleMs = 900;

  using PingClientFactory = std::function<std::unique_ptr<net::PingClient>(
      const net::PingClientOptions&, std::weak_ptr<net::PingClientDelegate>)>;

  static KRNetworkDiagnosisManager& shared();
  // The real ICMP client unless replaced (tests pass a fake).
  explicit KRNetworkDiagnosisManager(PingClientFactory factory = {});
  ~KRNetworkDiagnosisManager() override;
  KRNetworkDiagnosisManager(const KRNetworkDiagnosisManager&) = delete;
  KRNetworkDiagnosisManager& operator=(const KRNetworkDiagnosisManager&) = delete;

  void startMonitoringHost(const std::string& host);
  void stopMonitoring();
  void resetDiagnosis();
  // Heartbeat round trip of the JSON channel (1..9999 ms); taken only in the fallback.
  void pushHeartbeatRttSample(int64_t milliseconds) override;

  const std::string& targetHost() const { return targetHost_; }
  bool isPinging() const { return ping_ != nullptr; }
  int64_t currentRttMs() const { return currentRttMs_; }
  int64_t minRttMs() const { return minRttMs_; }
  int64_t avgRttMs() const { return avgRttMs_; }
  int64_t peakRttMs() const { return peakRttMs_; }
  std::vector<int64_t> recentSamples() const { return {samples_.begin(), samples_.end()}; }
  bool icmpFallenBack() const { return icmpFallenBack_; }
  int64_t pingFailStreak() const { return pingFailStreak_; }

  int64_t signalLevel() const { return signalLevelForRtt(currentRttMs_); }
  std::string signalImageName() const { return signalImageNameForLevel(signalLevel()); }
  // The localised quality text.
  std::string signalQualityDescription() const;

  // 0 no value, 1 up to 50 ms, 2 51..90 ms, 3 above.
  static int64_t signalLevelForRtt(int64_t rttMs);
  static std::string signalImageNameForLevel(int64_t level);
  static std::string signalQualityKeyForLevel(int64_t level);
  // The two tooltip lines of the connected screens' signal icon.
  std::string signalTooltip() const;

 private:
  class Delegate;
  void startIcmpPingIfNeeded();
  void stopIcmpPing();
  void enterHeartbeatFallback();
  void handleReply(double seconds);
  void handleIcmpFailure();
  void appendSample(int64_t ms);
  void refreshStats();
  void postUpdate();

  PingClientFactory factory_;
  std::shared_ptr<Delegate> delegate_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::string targetHost_;
  std::unique_ptr<net::PingClient> ping_;
  std::deque<int64_t> samples_;
  int64_t currentRttMs_ = -1, minRttMs_ = -1, avgRttMs_ = -1, peakRttMs_ = -1;
  int64_t pingFailStreak_ = 0;
  bool pingHadSuccess_ = false;
  bool icmpFallenBack_ = false;
};
