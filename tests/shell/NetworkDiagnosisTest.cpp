#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "shell/KRNetworkDiagnosisManager.h"

namespace {

using Manager = KRNetworkDiagnosisManager;

// A ping client whose reports the test sends by hand.
struct FakePinger final : net::PingClient {
  std::weak_ptr<net::PingClientDelegate> delegate;
  bool setUpOk = true;
  bool started = false;
  int* stops = nullptr;
  void setUp(std::function<void(bool, const std::string&)> done) override {
    bool ok = setUpOk;
    foundation::DispatchQueue::main().async([done, ok] { done(ok, ok ? "" : "no socket"); });
  }
  void startPinging() override { started = true; }
  void stop() override { ++*stops; }
  void reply(double s) { delegate.lock()->pingDidReceiveReply(s); }
  void timeout() { delegate.lock()->pingDidTimeout(); }
};

struct DiagnosisFixture : ::testing::Test {
  std::vector<FakePinger*> pingers;
  bool nextSetUpOk = true;
  int updates = 0;
  int stops = 0;
  foundation::Observation observation = foundation::NotificationCenter::defaultCenter().addObserver(
      Manager::kDidUpdateNotification, [this](const foundation::Notification&) { ++updates; });
  Manager manager{
      [this](const net::PingClientOptions& o,
             std::weak_ptr<net::PingClientDelegate> d) -> std::unique_ptr<net::PingClient> {
        EXPECT_DOUBLE_EQ(o.timeoutSeconds, 0.9);
        EXPECT_DOUBLE_EQ(o.periodSeconds, 1.0);
        auto p = std::make_unique<FakePinger>();
        p->delegate = d;
        p->setUpOk = nextSetUpOk;
        p->stops = &stops;
        pingers.push_back(p.get());
        return p;
      }};
  void drain() { foundation::DispatchQueue::main().drain(); }
};

TEST(SignalLevel, ImageAndTextByRoundTrip) {
  struct Case {
    int64_t rtt, level;
    const char* image;
    const char* key;
  } cases[] = {{-1, 0, "ic_signal_yellow", "NetDiag_QualityChecking"},
               {0, 1, "ic_signal_green", "NetDiag_QualityGood"},
               {50, 1, "ic_signal_green", "NetDiag_QualityGood"},
               {51, 2, "ic_signal_yellow", "NetDiag_QualityFair"},
               {90, 2, "ic_signal_yellow", "NetDiag_QualityFair"},
               {91, 3, "ic_signal_red", "NetDiag_QualityPoor"},
               {900, 3, "ic_signal_red", "NetDiag_QualityPoor"}};
  for (const auto& c : cases) {
    int64_t level = Manager::signalLevelForRtt(c.rtt);
    EXPECT_EQ(level, c.level) << c.rtt;
    EXPECT_EQ(Manager::signalImageNameForLevel(level), c.image) << c.rtt;
    EXPECT_EQ(Manager::signalQualityKeyForLevel(level), c.key) << c.rtt;
  }
}

TEST_F(DiagnosisFixture, RepliesFillTheWindowAndLostEchoesCountAsNineHundred) {
  manager.startMonitoringHost("127.0.0.1");
  drain();
  ASSERT_EQ(pingers.size(), 1u);
  EXPECT_TRUE(pingers[0]->started);
  EXPECT_EQ(manager.signalImageName(), "ic_signal_yellow");

  pingers[0]->reply(0.0125);  // 12.5 ms rounds away from zero
  pingers[0]->timeout();
  pingers[0]->timeout();  // after a reply, failures never fall back
  drain();
  EXPECT_EQ(manager.recentSamples(), (std::vector<int64_t>{13, 900, 900}));
  EXPECT_FALSE(manager.icmpFallenBack());
  EXPECT_EQ(manager.minRttMs(), 13);
  EXPECT_EQ(manager.avgRttMs(), 604);  // 1813 / 3 = 604.33
  EXPECT_EQ(manager.peakRttMs(), 900);
  EXPECT_EQ(manager.signalImageName(), "ic_signal_red");

  for (int i = 0; i < 30; ++i) pingers[0]->reply(0.040);
  drain();
  EXPECT_EQ(manager.recentSamples().size(), Manager::kMaxSamples);
  EXPECT_EQ(manager.peakRttMs(), 40);
  EXPECT_EQ(manager.signalLevel(), 1);
  EXPECT_GT(updates, 30);

  // The same host again keeps everything; stopping keeps the samples.
  manager.startMonitoringHost("127.0.0.1");
  EXPECT_EQ(pingers.size(), 1u);
  manager.stopMonitoring();
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(manager.currentRttMs(), 40);
  manager.resetDiagnosis();
  EXPECT_EQ(manager.currentRttMs(), -1);
  EXPECT_EQ(manager.avgRttMs(), -1);
}

TEST_F(DiagnosisFixture, TwoFailuresBeforeAnyReplyFallBackToTheHeartbeat) {
  manager.pushHeartbeatRttSample(30);  // not in the fallback: ignored
  manager.startMonitoringHost("10.0.0.9");
  drain();
  pingers[0]->timeout();
  drain();
  EXPECT_EQ(manager.recentSamples(), std::vector<int64_t>{900});
  pingers[0]->timeout();
  drain();
  EXPECT_TRUE(manager.icmpFallenBack());
  EXPECT_FALSE(manager.isPinging());
  EXPECT_EQ(manager.recentSamples(), std::vector<int64_t>{900});

  manager.pushHeartbeatRttSample(70);
  manager.pushHeartbeatRttSample(-5);
  drain();
  EXPECT_EQ(manager.recentSamples(), (std::vector<int64_t>{900, 70}));
  EXPECT_EQ(manager.signalLevel(), 2);
}

TEST_F(DiagnosisFixture, ASetUpFailureFallsBackAndANewHostStartsOver) {
  nextSetUpOk = false;
  manager.startMonitoringHost("10.0.0.9");
  drain();
  EXPECT_TRUE(manager.icmpFallenBack());
  manager.pushHeartbeatRttSample(20);
  drain();
  EXPECT_EQ(manager.currentRttMs(), 20);

  nextSetUpOk = true;
  manager.startMonitoringHost("10.0.0.9");  // same host without a client: starts over
  drain();
  EXPECT_FALSE(manager.icmpFallenBack());
  EXPECT_TRUE(manager.isPinging());
  EXPECT_EQ(manager.currentRttMs(), -1);
  manager.startMonitoringHost("");  // nothing
  EXPECT_EQ(manager.targetHost(), "10.0.0.9");
}

}  // namespace
