#include <gtest/gtest.h>

#include <cerrno>

#include "LogCapture.h"
#include "link/DataManage.h"
#include "link/channel/ChannelRules.h"
#include "link/channel/ConnectManage.h"
#include "link/channel/KRGlobalSocket.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/IoThread.h"
#include "platform/net/SocketError.h"
#include "support/DeepDocuments.h"
#include "support/VirtualTime.h"
#include "support/channelfake/FakeJsonChannel.h"

using namespace krlink;
using fakerx::FakeJsonChannel;
using foundation::RunLoop;
using Json = nlohmann::json;

namespace {

constexpr const char* kJsonHost = "127.0.4.2";
constexpr const char* kOwnAddress = "127.0.4.9";
const auto kJsonWait = std::chrono::seconds(5);

struct RttRecorder : channel::HeartbeatRttSink {
  std::vector<int64_t> samples;
  void pushHeartbeatRttSample(int64_t ms) override { samples.push_back(ms); }
};

// Counts the notifications of interest and keeps the last object of each.
class Notifications {
 public:
  Notifications() {
    for (const char* name : {"ackTimeOut", "DeviceOffline", "ConnectManageConnectSuc", "inviteCast",
                             "cancelCastInvite", "replyClientInfo", "replyCastRequest",
                             "reportInfo", "requestShareFile", "replySafeModeCastRequest",
                             "castModeChange", "MultiScreenModelChange", "castStatusChange",
                             "TVMirrorModeChange", "mirrorControlChange"}) {
      observations_.push_back(foundation::NotificationCenter::defaultCenter().addObserver(
          name, [this, name = std::string(name)](const foundation::Notification& n) {
            ++counts_[name];
            last_[name] = n.object;
          }));
    }
  }
  int count(const std::string& name) const {
    auto it = counts_.find(name);
    return it == counts_.end() ? 0 : it->second;
  }
  int total() const {
    int sum = 0;
    for (const auto& [name, n] : counts_) sum += n;
    return sum;
  }
  const std::any& last(const std::string& name) { return last_[name]; }

 private:
  std::vector<foundation::Observation> observations_;
  std::map<std::string, int> counts_;
  std::map<std::string, std::any> last_;
};

class JsonChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults_ = foundation::UserDefaults::inMemory();
    foundation::UserDefaults::setStandard(defaults_);
    defaults_->setString("KorviaMacClientName", "Test Mac");
    fake_ = std::make_unique<FakeJsonChannel>(kJsonHost, 0);
    ASSERT_TRUE(fake_->start());
    device_ = std::make_shared<Device>();
    device_->mHostIp = kJsonHost;
    device_->heart_beatPort = fake_->port();
    device_->haveHostModel = true;
    device_->isConnect = true;
    DataManage::sharedDataManage().setCurConnectDevice(device_);
    DataManage::sharedDataManage().setLastSendStopMirTime(0);
    KRGlobalSocket::sharedInstance().reset();
    cm().reset();
    cm().setRttSink(&rtt_);
    cm().setOwnAddressProvider([] { return std::optional<std::string>(kOwnAddress); });
    connected_ = foundation::NotificationCenter::defaultCenter().addObserver(
        "ConnectManageConnectSuc", [this](const foundation::Notification&) { ++connections_; });
  }

  void TearDown() override {
    cm().reset();
    KRGlobalSocket::sharedInstance().reset();
    DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    foundation::DispatchQueue::main().drain();
    fake_->stop();
    foundation::UserDefaults::setStandard(nullptr);
  }

  static ConnectManage& cm() { return ConnectManage::sharedConnectManage(); }

  void connect() {
    int accepted = fake_->acceptedConnections();
    size_t reports = fake_->receivedWithKey("reportClientInfo").size();
    socket_ = cm().CreateSocket(kJsonHost, fake_->port());
    ASSERT_NE(socket_, nullptr);
    ASSERT_TRUE(RunLoop::runUntil(
        [&] {
          return !cm().isReconnecting() && fake_->acceptedConnections() > accepted &&
                 fake_->receivedWithKey("reportClientInfo").size() > reports;
        },
        kJsonWait));
  }

  // A marker of the test's own written on the channel behind everything the app wrote on it;
  // once the fake has it, nothing written before is still on the way.
  bool markerRoundTrip() {
    const Json marker{{"testMarker", ++markers_}};
    cm().sendData(channel::frameMessage(marker));
    return RunLoop::runUntil(
        [&] {
          auto seen = fake_->receivedWithKey("testMarker");
          return !seen.empty() && seen.back() == marker;
        },
        kJsonWait);
  }

  std::vector<int64_t> heartbeats() const {
    std::vector<int64_t> out;
    for (const auto& m : fake_->receivedWithKey("heartbeat")) out.push_back(m["heartbeat"]);
    return out;
  }

  bool waitForHeartbeats(size_t n) {
    return RunLoop::runUntil([&] { return heartbeats().size() >= n; }, kJsonWait);
  }

  // The fake has the nth beat and the app has read data since the clock last moved (its answer):
  // the next tick's verdict depends on what the app has read, not on what the fake has sent.
  bool waitForAnsweredHeartbeats(size_t n) {
    return waitForHeartbeats(n) &&
           RunLoop::runUntil(
               [&] { return channel::wallSeconds() - cm().reciveBordCastTime() < 0.5; }, kJsonWait);
  }

  // Every connection the app made has been accepted by the fake and read to its end, so all the
  // app wrote on them is in. Open clients alone don't tell: a connection the app has made, or
  // made and closed, waits in the fake's accept queue until the fake's thread next runs.
  bool fakeHasReadEveryConnection() {
    return RunLoop::runUntil(
        [&] {
          return fake_->acceptedConnections() == connections_ && fake_->connectedClients() == 0;
        },
        kJsonWait);
  }

  // With no connection open: advances the clock and lets the I/O thread and the main queue
  // finish what that started. A dial of the app's own shows at once in its count of attempts
  // (none is allowed), and once the fake has read every connection to its end, what it has
  // received is all there is.
  void advanceWhileClosed(double seconds) {
    const uint64_t attempts = cm().connectAttempts();
    time_.advanceSeconds(seconds);
    net::waitForIoThread();
    foundation::DispatchQueue::main().drain();
    EXPECT_EQ(cm().connectAttempts(), attempts);
    EXPECT_TRUE(fakeHasReadEveryConnection());
  }

  // One second of virtual time, then whatever connection it started is allowed to finish.
  void tick() {
    time_.advanceSeconds(1);
    RunLoop::runUntil([&] { return !cm().isReconnecting(); }, kJsonWait);
  }

  int markers_ = 0;
  // Connections the app made in this test (all of them to the fake).
  int connections_ = 0;
  foundation::Observation connected_;
  testsupport::VirtualTime time_;
  std::shared_ptr<foundation::UserDefaults> defaults_;
  std::unique_ptr<FakeJsonChannel> fake_;
  std::shared_ptr<Device> device_;
  RttRecorder rtt_;
  net::AsyncTcpSocket* socket_ = nullptr;
};

TEST_F(JsonChannelTest, ReportsTheClientOnConnect) {
  Notifications notes;
  connect();
  EXPECT_EQ(notes.count("ConnectManageConnectSuc"), 1);
  auto report = fake_->receivedWithKey("reportClientInfo").at(0);
  EXPECT_EQ(report["reportClientInfo"], "N");
  EXPECT_EQ(report["clientName"], "Test Mac");
  EXPECT_EQ(report["clientType"], 5);
  EXPECT_EQ(report["isTouchable"], 0);
  EXPECT_TRUE(report["versionName"].is_string());
  EXPECT_TRUE(report["versionCode"].is_number_integer());
  EXPECT_TRUE(fake_->malformedLines().empty());
}

TEST_F(JsonChannelTest, HeartbeatsEverySecondWithTheIndexRule) {
  connect();
  cm().startChectACK();
  ASSERT_TRUE(waitForHeartbeats(1));
  for (int i = 0; i < 3; ++i) {
    tick();
    ASSERT_TRUE(waitForAnsweredHeartbeats(static_cast<size_t>(i) + 2));
  }
  // The first beat carries the number held before the start; the timer's beats count from 0.
  EXPECT_EQ(heartbeats(), (std::vector<int64_t>{0, 0, 1, 2}));
  cm().stopChectACK();
  time_.advanceSeconds(3);
  cm().startChectACK();
  ASSERT_TRUE(waitForHeartbeats(5));
  tick();
  ASSERT_TRUE(waitForHeartbeats(6));
  EXPECT_EQ(heartbeats(), (std::vector<int64_t>{0, 0, 1, 2, 3, 0}));
  EXPECT_TRUE(fake_->malformedLines().empty());
}

TEST_F(JsonChannelTest, EachHeartbeatReplyGivesARoundTripSample) {
  fake_->setAnswerHeartbeats(false);
  connect();
  cm().startChectACK();
  ASSERT_TRUE(waitForHeartbeats(1));
  time_.advance(std::chrono::milliseconds(25));
  fake_->push({{"replyHeartbeat", 0}});
  ASSERT_TRUE(RunLoop::runUntil([&] { return rtt_.samples.size() == 1; }, kJsonWait));
  time_.advance(std::chrono::milliseconds(975));  // the next beat
  ASSERT_TRUE(waitForHeartbeats(2));
  time_.advance(std::chrono::milliseconds(40));
  fake_->push({{"replyHeartbeat", 1}});
  ASSERT_TRUE(RunLoop::runUntil([&] { return rtt_.samples.size() == 2; }, kJsonWait));
  EXPECT_EQ(rtt_.samples, (std::vector<int64_t>{25, 40}));
  // A reply in the same millisecond as its beat gives no sample.
  time_.advance(std::chrono::milliseconds(960));
  ASSERT_TRUE(waitForHeartbeats(3));
  fake_->push({{"replyHeartbeat", 2}, {"castMode", 1}});
  Notifications notes;
  ASSERT_TRUE(RunLoop::runUntil([&] { return notes.count("castModeChange") > 0; }, kJsonWait));
  EXPECT_EQ(rtt_.samples.size(), 2u);
}

TEST_F(JsonChannelTest, SilentReceiverIsRedialledThenDeclaredOffline) {
  Notifications notes;
  fake_->setSilent(true);
  connect();
  cm().startChectACK();
  std::vector<int> redials;  // the seconds at which "ackTimeOut" was posted
  int offlineAt = 0;
  for (int second = 1; second <= 50 && !offlineAt; ++second) {
    int before = notes.count("ackTimeOut");
    tick();
    if (notes.count("ackTimeOut") > before) redials.push_back(second);
    if (notes.count("DeviceOffline")) offlineAt = second;
  }
  // Every attempt restarts the 6 s count; the offline test runs where a re-dial would.
  EXPECT_EQ(redials, (std::vector<int>{7, 14, 21, 28, 35}));
  EXPECT_EQ(offlineAt, 42);
  EXPECT_TRUE(RunLoop::runUntil([&] { return fake_->acceptedConnections() == 6; }, kJsonWait));
  ASSERT_EQ(notes.count("DeviceOffline"), 1);
  auto error = std::any_cast<foundation::Error>(notes.last("DeviceOffline"));
  EXPECT_EQ(error.domain, "device offline ,didn't receiveheartbeat for 36 seconds");
  EXPECT_EQ(error.code, 2);
  EXPECT_TRUE(cm().removeReConnect());
  // Heartbeats sent before the offline verdict may still be on the wire. The verdict closed the
  // last connection: once the fake has read every connection to its end, all of them are in.
  ASSERT_TRUE(fakeHasReadEveryConnection());
  const size_t beats = heartbeats().size();
  int accepted = fake_->acceptedConnections();
  for (int second = 0; second < 10; ++second) advanceWhileClosed(1);
  EXPECT_EQ(heartbeats().size(), beats);
  EXPECT_EQ(fake_->acceptedConnections(), accepted);
  EXPECT_EQ(notes.count("DeviceOffline"), 1);
}

TEST_F(JsonChannelTest, AReceiverThatDiedIsRedialledWithABackOffAndLoggedOnce) {
  linkchanneltest::LogCapture log;
  Notifications notes;
  connect();
  cm().startChectACK();
  uint64_t before = cm().connectAttempts();
  auto attempts = [&] { return cm().connectAttempts() - before; };
  // The receiver's process dies: its connection drops and every dial is then refused.
  fake_->stop();
  ASSERT_TRUE(RunLoop::runUntil([&] { return attempts() > 0; }, kJsonWait));
  // The clock stands while a refusal comes back, so re-dials without a pause pile up at one
  // time. Dialling has come to rest when the count stays the same over a few rounds.
  auto settleDials = [&] {
    uint64_t last = attempts();
    for (int quiet = 0, round = 0; quiet < 3 && round < 200; ++round) {
      net::waitForIoThread();
      foundation::DispatchQueue::main().drain();
      quiet = attempts() == last ? quiet + 1 : 0;
      last = attempts();
    }
  };
  std::vector<double> times;
  uint64_t seen = 0;
  double offlineAt = -1;
  for (int step = 0; step <= 180 && offlineAt < 0; ++step) {
    if (step > 0) time_.advanceSeconds(0.25);
    settleDials();
    for (; seen < attempts(); ++seen) times.push_back(step * 0.25);
    if (notes.count("DeviceOffline")) offlineAt = step * 0.25;
  }
  // At once, then 0.5 s, 1 s and every 2 s; the 36-s rule still gives up at the first refusal
  // after 36 s without data.
  std::vector<double> expected{0, 0.5, 1.5};
  for (double t = 3.5; t < 38; t += 2) expected.push_back(t);
  EXPECT_EQ(times, expected);
  EXPECT_EQ(offlineAt, 37.5);
  EXPECT_EQ(notes.count("DeviceOffline"), 1);
  // The drop and the first refusal are logged; the repeats once, as a count, at the end.
  EXPECT_EQ(log.count("ConnectManage socket Disconnect"), 2u);
  EXPECT_EQ(log.count("repeated " + std::to_string(expected.size() - 1) + " more times"), 1u);
  for (int second = 0; second < 10; ++second) time_.advanceSeconds(1);
  settleDials();
  EXPECT_EQ(attempts(), expected.size());
}

TEST_F(JsonChannelTest, WithoutACurrentReceiverEverySilentTickAsksForARedial) {
  Notifications notes;
  fake_->setSilent(true);
  connect();
  DataManage::sharedDataManage().setCurConnectDevice(nullptr);
  cm().startChectACK();
  int offlineAt = 0;
  for (int second = 1; second <= 40 && !offlineAt; ++second) {
    tick();
    if (notes.count("DeviceOffline")) offlineAt = second;
  }
  EXPECT_EQ(notes.count("ackTimeOut"), 35 - 7 + 1);
  EXPECT_EQ(offlineAt, 36);
  EXPECT_EQ(fake_->acceptedConnections(), 1);
}

TEST_F(JsonChannelTest, AnsweringReceiverStaysConnected) {
  Notifications notes;
  connect();
  cm().startChectACK();
  for (int second = 1; second <= 40; ++second) {
    tick();
    // The reply must be read before the next beat for the receiver to count as alive.
    ASSERT_TRUE(waitForAnsweredHeartbeats(static_cast<size_t>(second) + 1));
  }
  EXPECT_EQ(notes.count("ackTimeOut"), 0);
  EXPECT_EQ(notes.count("DeviceOffline"), 0);
  EXPECT_EQ(fake_->acceptedConnections(), 1);
}

TEST_F(JsonChannelTest, DisconnectRedialDelayFollowsTheErrorNumber) {
  struct Case {
    const char* name;
    std::optional<foundation::Error> error;
    bool waits;
  };
  const Case cases[] = {
      {"network unreachable", net::posixError(ENETUNREACH), true},
      {"host unreachable", net::posixError(EHOSTUNREACH), true},
      {"host down", net::posixError(EHOSTDOWN), true},
      {"reset", net::posixError(ECONNRESET), false},
      {"closed by peer", net::socketError(net::kSocketClosedError), false},
      {"no error", std::nullopt, false},
  };
  for (const auto& c : cases) {
    cm().reset();
    cm().setOwnAddressProvider([] { return std::optional<std::string>(kOwnAddress); });
    connect();
    // The receiver was heard a moment ago.
    double stamp = cm().reciveBordCastTime();
    fake_->push({{"replyExitFullscreen", "N"}});
    ASSERT_TRUE(RunLoop::runUntil([&] { return cm().reciveBordCastTime() != stamp; }, kJsonWait));
    int accepted = fake_->acceptedConnections();
    // As the socket library reports a lost connection.
    cm().didDisconnect(*socket_, c.error);
    if (c.waits) {
      time_.advanceSeconds(0.49);
      EXPECT_FALSE(cm().isReconnecting()) << c.name;
      EXPECT_EQ(fake_->acceptedConnections(), accepted) << c.name;
      time_.advanceSeconds(0.01);
    } else {
      foundation::DispatchQueue::main().drain();
    }
    EXPECT_TRUE(
        RunLoop::runUntil([&] { return fake_->acceptedConnections() > accepted; }, kJsonWait))
        << c.name;
  }
}

TEST_F(JsonChannelTest, OwnDisconnectMarkEndsWithTheOwnClose) {
  connect();
  size_t before = fake_->receivedWithKey("disconnect").size();
  ConnectManage::sayWillDisconnect();
  EXPECT_TRUE(cm().isDisconnectBySelf());
  ASSERT_TRUE(RunLoop::runUntil(
      [&] { return fake_->receivedWithKey("disconnect").size() > before; }, kJsonWait));
  cm().disconnectTcp();
  ASSERT_TRUE(RunLoop::runUntil([&] { return !cm().isDisconnectBySelf(); }, kJsonWait));

  // A later genuine drop is handled, not swallowed.
  connect();
  int accepted = fake_->acceptedConnections();
  ConnectManage::sayWillDisconnect();
  // A new attempt also ends the mark.
  cm().reCreateSocket();
  EXPECT_FALSE(cm().isDisconnectBySelf());
  ASSERT_TRUE(
      RunLoop::runUntil([&] { return fake_->acceptedConnections() > accepted; }, kJsonWait));
}

TEST_F(JsonChannelTest, ClientInfoIsRepeatedEveryThreeSecondsUntilAnswered) {
  connect();
  auto reports = [&] { return fake_->receivedWithKey("reportClientInfo").size(); };
  EXPECT_EQ(reports(), 1u);
  time_.advanceSeconds(2.9);
  EXPECT_EQ(reports(), 1u);
  time_.advanceSeconds(0.1);
  ASSERT_TRUE(RunLoop::runUntil([&] { return reports() == 2; }, kJsonWait));
  time_.advanceSeconds(3);
  ASSERT_TRUE(RunLoop::runUntil([&] { return reports() == 3; }, kJsonWait));
  fake_->push({{"replyClientInfo", "N"}});
  ASSERT_TRUE(RunLoop::runUntil([&] { return cm().replyClientInfoSuc(); }, kJsonWait));
  time_.advanceSeconds(9);
  ASSERT_TRUE(markerRoundTrip());
  EXPECT_EQ(reports(), 3u);

  // Also stops when the text channel goes down.
  cm().sendSenderInfo();
  ASSERT_TRUE(RunLoop::runUntil([&] { return reports() == 4; }, kJsonWait));
  device_->isConnect = false;
  time_.advanceSeconds(9);
  ASSERT_TRUE(markerRoundTrip());
  EXPECT_EQ(reports(), 4u);
}

TEST_F(JsonChannelTest, ClientInfoRepeatsDoNotPileUpAcrossRedials) {
  auto reports = [&] { return fake_->receivedWithKey("reportClientInfo").size(); };
  // With a connection open, a marker behind them shows every report written has arrived.
  auto repeatsWithin = [&](double seconds) {
    size_t before = reports();
    time_.advanceSeconds(seconds);
    EXPECT_TRUE(markerRoundTrip());
    return reports() - before;
  };
  // With none, a report could only go out on a dial of the app's own, which it must not make.
  auto repeatsWhileClosed = [&](double seconds) {
    size_t before = reports();
    advanceWhileClosed(seconds);
    return reports() - before;
  };
  // Three re-dials to a receiver that never answers the report: each connection reports once
  // at once, and only the newest keeps one repeat.
  for (int dial = 0; dial < 3; ++dial) connect();
  EXPECT_EQ(reports(), 3u);
  EXPECT_EQ(repeatsWithin(3), 1u);
  EXPECT_EQ(repeatsWithin(3), 1u);

  // A close ends the repeat, and a later connection starts just one again. Reports written
  // before the close may still be on the wire: once the fake has read the connection to its
  // end, all of them are in.
  cm().disconnectTcp();
  ASSERT_TRUE(fakeHasReadEveryConnection());
  EXPECT_EQ(repeatsWhileClosed(9), 0u);
  connect();
  EXPECT_EQ(repeatsWithin(3), 1u);

  // The offline verdict after a silent spell (with its re-dials) ends it too.
  fake_->setSilent(true);
  cm().startChectACK();
  Notifications notes;
  for (int second = 0; second < 60 && !notes.count("DeviceOffline"); ++second) tick();
  ASSERT_EQ(notes.count("DeviceOffline"), 1);
  // The re-dials' connections, each with its reports, may still wait in the fake's accept queue.
  ASSERT_TRUE(fakeHasReadEveryConnection());
  EXPECT_EQ(repeatsWhileClosed(9), 0u);
}

TEST_F(JsonChannelTest, PushedMessagesUpdateTheReceiverAndNotify) {
  struct Case {
    const char* name;
    Json push;
    const char* notification;
    std::function<void(const Device&)> check;
  };
  const Case cases[] = {
      {"cast mode is notified, not stored",
       {{"replyHeartbeat", 1},
        {"castMode", 2},
        {"castState", 0},
        {"mirrorMode", 0},
        {"multiScreen", 0}},
       "castModeChange",
       [](const Device& d) { EXPECT_EQ(d.sendfileModel, 0); }},
      {"multi-screen",
       {{"replyHeartbeat", 1}, {"multiScreen", 3}},
       "MultiScreenModelChange",
       [](const Device& d) { EXPECT_EQ(d.multiScreenModel, 3); }},
      {"cast state",
       {{"replyHeartbeat", 1}, {"castState", "4"}},
       "castStatusChange",
       [](const Device& d) { EXPECT_EQ(d.castStatus, 4); }},
      {"mirror mode",
       {{"replyHeartbeat", 1}, {"mirrorMode", true}},
       "TVMirrorModeChange",
       [](const Device& d) { EXPECT_EQ(d.mirrorModel, 1); }},
      {"mirror control and codec state",
       {{"replyHeartbeat", 1}, {"mirrorControl", 1}, {"hardCodeState", 0}},
       "mirrorControlChange",
       [](const Device& d) {
         EXPECT_EQ(d.mirrorControl, 1);
         EXPECT_EQ(d.hardCodeState, 0);
       }},
      {"exclusive holder is another device",
       {{"replyHeartbeat", 1}, {"exclusiveDeviceIp", "10.9.9.9"}, {"multiScreen", 5}},
       "MultiScreenModelChange",
       [](const Device& d) { EXPECT_EQ(d.exclusiveType, 2u); }},
      {"exclusive holder is this Mac",
       {{"replyHeartbeat", 1}, {"exclusiveDeviceIp", kOwnAddress}, {"multiScreen", 6}},
       "MultiScreenModelChange",
       [](const Device& d) { EXPECT_EQ(d.exclusiveType, 1u); }},
      {"no exclusive holder",
       {{"replyHeartbeat", 1}, {"exclusiveDeviceIp", ""}, {"multiScreen", 7}},
       "MultiScreenModelChange",
       [](const Device& d) { EXPECT_EQ(d.exclusiveType, 0u); }},
      {"invitation", {{"inviteCast", 1}}, "inviteCast", nullptr},
      {"invitation withdrawn", {{"cancelCastInvite", "N"}}, "cancelCastInvite", nullptr},
      {"client information",
       {{"replyClientInfo", "N"},
        {"rotation", 90},
        {"supportMirror", 0},
        {"deviceName", "Room 2"},
        {"platform", "android"},
        {"isProVersion", true},
        {"safeMode", 1},
        {"complexNetworkSupport", 1}},
       "replyClientInfo",
       [](const Device& d) {
         EXPECT_EQ(d.serverRotation, 90);
         EXPECT_TRUE(d.reciveSevInfo);
         EXPECT_TRUE(d.unnSupportMirror);
         EXPECT_EQ(d.mDevicename, "Room 2");
         EXPECT_EQ(d.serverPlatform, "android");
         EXPECT_TRUE(d.isPro);
         EXPECT_TRUE(d.veskoSafetyVer);
         EXPECT_TRUE(d.complexNetworkSupport);
       }},
      {"client information without network support",
       {{"replyClientInfo", "N"}, {"supportMirror", 1}},
       "replyClientInfo",
       [](const Device& d) {
         EXPECT_FALSE(d.unnSupportMirror);
         EXPECT_FALSE(d.complexNetworkSupport);
         EXPECT_EQ(d.mDevicename, "Room 2");
       }},
      {"cast request answer", {{"replyCastRequest", 2}}, "replyCastRequest", nullptr},
      {"receiver information",
       {{"reportInfo", "N"}, {"deviceName", "Room 3"}, {"features", "1E"}, {"rotation", 180}},
       "reportInfo",
       [](const Device& d) {
         EXPECT_EQ(d.mDevicename, "Room 3");
         EXPECT_EQ(d.mFps, 30);
         EXPECT_EQ(d.serverRotation, 180);
       }},
      {"file offer",
       {{"requestShareFile", "http://10.0.0.5/a.pdf"},
        {"name", "a.pdf"},
        {"mime", "application/pdf"}},
       "requestShareFile",
       nullptr},
      {"safe-mode answer",
       {{"replySafeModeCastRequest", 1}, {"castType", 2}},
       "replySafeModeCastRequest",
       nullptr},
      {"removed by the receiver", {{"disconnectClient", "N"}}, "DeviceOffline", nullptr},
  };
  connect();
  for (const auto& c : cases) {
    Notifications notes;
    fake_->push(c.push);
    ASSERT_TRUE(RunLoop::runUntil([&] { return notes.count(c.notification) > 0; }, kJsonWait))
        << c.name;
    EXPECT_EQ(notes.count(c.notification), 1) << c.name;
    if (c.check) c.check(*device_);
  }
  EXPECT_TRUE(cm().removeReConnect());
  // The answer to the receiver's information crosses the socket in its own time.
  ASSERT_TRUE(
      RunLoop::runUntil([&] { return !fake_->receivedWithKey("replyInfo").empty(); }, kJsonWait));
  EXPECT_EQ(fake_->receivedWithKey("replyInfo").size(), 1u);
}

TEST_F(JsonChannelTest, NotificationObjectsCarryTheReceivedValues) {
  connect();
  Notifications notes;
  fake_->push({{"replyCastRequest", "3"}});
  fake_->push({{"inviteCast", 1}});
  fake_->push({{"requestShareFile", "u"}, {"name", "n"}, {"mime", "m"}});
  fake_->push({{"disconnectClient", "N"}});
  fake_->push({{"replyHeartbeat", 1}, {"castMode", 7}});
  ASSERT_TRUE(RunLoop::runUntil([&] { return notes.count("castModeChange") > 0; }, kJsonWait));
  EXPECT_EQ(std::any_cast<int64_t>(notes.last("replyCastRequest")), 3);
  EXPECT_EQ(std::any_cast<Json>(notes.last("inviteCast")), Json(1));
  EXPECT_EQ(std::any_cast<Json>(notes.last("requestShareFile"))["name"], "n");
  EXPECT_EQ(std::any_cast<foundation::Error>(notes.last("DeviceOffline")),
            (foundation::Error{"disconnect by reciver", 1, ""}));
  EXPECT_EQ(std::any_cast<int64_t>(notes.last("castModeChange")), 7);
}

TEST_F(JsonChannelTest, MirrorControlRightAfterAPreviewStopIsIgnored) {
  connect();
  Notifications notes;
  DataManage::sharedDataManage().setLastSendStopMirTime(channel::wallMilliseconds());
  time_.advance(std::chrono::milliseconds(1499));
  fake_->push(
      {{"replyHeartbeat", 1}, {"mirrorControl", 1}, {"castState", 2}, {"hardCodeState", 0}});
  fake_->push({{"cancelCastInvite", "N"}});
  ASSERT_TRUE(RunLoop::runUntil([&] { return notes.count("cancelCastInvite") > 0; }, kJsonWait));
  EXPECT_EQ(device_->mirrorControl, 0);
  EXPECT_EQ(device_->castStatus, 0);
  EXPECT_EQ(device_->hardCodeState, 0);
  EXPECT_EQ(notes.count("mirrorControlChange"), 0);
  time_.advance(std::chrono::milliseconds(1));
  fake_->push({{"replyHeartbeat", 1}, {"mirrorControl", 1}, {"castState", 2}});
  ASSERT_TRUE(RunLoop::runUntil([&] { return notes.count("mirrorControlChange") > 0; }, kJsonWait));
  EXPECT_EQ(device_->mirrorControl, 1);
  EXPECT_EQ(device_->castStatus, 2);
}

TEST_F(JsonChannelTest, KeyWordsInsideValuesTriggerNothing) {
  connect();
  Notifications notes;
  fake_->push({{"requestShareFile", "http://x/disconnectClient-replyHeartbeat.pdf"},
               {"name", "inviteCast reportInfo.pdf"},
               {"mime", "application/pdf"}});
  fake_->push({{"note", "disconnectClient"}});
  fake_->push({{"cancelCastInvite", "N"}});
  ASSERT_TRUE(RunLoop::runUntil([&] { return notes.count("cancelCastInvite") > 0; }, kJsonWait));
  EXPECT_EQ(notes.count("requestShareFile"), 1);
  EXPECT_EQ(notes.total(), 2);
  EXPECT_FALSE(cm().removeReConnect());
  EXPECT_TRUE(fake_->receivedWithKey("replyInfo").empty());
}

TEST_F(JsonChannelTest, MessagesSplitOrJoinedAcrossReadsAreEachHandledOnce) {
  connect();
  Notifications notes;
  std::string first = R"({"replyCastRequest":1})";
  std::string second = R"({"inviteCast":1})";
  // One message over two reads.
  fake_->pushRaw(first.substr(0, 9));
  fake_->pushRaw(first.substr(9) + "\n", std::chrono::milliseconds(80));
  ASSERT_TRUE(RunLoop::runUntil([&] { return notes.count("replyCastRequest") > 0; }, kJsonWait));
  // Two messages in one read, then one message and the start of the next.
  fake_->pushRaw(first + "\n" + second + "\n");
  ASSERT_TRUE(RunLoop::runUntil([&] { return notes.count("inviteCast") > 0; }, kJsonWait));
  fake_->pushRaw(second + "\n{\"cancelCast");
  fake_->pushRaw("Invite\":\"N\"}\n", std::chrono::milliseconds(80));
  ASSERT_TRUE(RunLoop::runUntil([&] { return notes.count("cancelCastInvite") > 0; }, kJsonWait));
  // Every byte pushed has been read and handed on, and the main queue has handled it.
  ASSERT_TRUE(RunLoop::runUntil([&] { return fake_->clientsHaveReadEverything(); }, kJsonWait));
  net::waitForIoThread();
  foundation::DispatchQueue::main().drain();
  EXPECT_EQ(notes.count("replyCastRequest"), 2);
  EXPECT_EQ(notes.count("inviteCast"), 2);
  EXPECT_EQ(notes.count("cancelCastInvite"), 1);
}

// A line no receiver sends: a file offer whose value nests 200,000 arrays (400 kB, under the
// line limit). Reading it would hand a tree to code that copies it one stack frame per level;
// it is dropped whole, and the messages after it are read as usual.
// Lines no receiver sends: nested 200,000 deep (the parsers and the tree code recurse once per
// level), and one under the framer's megabyte that the JSON library would build into some 30 MB
// (and the handler copy again). Neither is read; the line after each is.
TEST_F(JsonChannelTest, MessagesBeyondThePeerLimitsAreDroppedAndTheNextRead) {
  connect();
  Notifications notes;
  const struct {
    const char* what;
    std::string line;
  } rows[] = {
      {"nested 200,000 deep", testsupport::nestedJson(200000, "requestShareFile")},
      {"a megabyte of empty objects", testsupport::wideJson("requestShareFile", 1000000)},
  };
  int sent = 0;
  for (const auto& row : rows) {
    fake_->pushRaw(row.line + "\n");
    fake_->push({{"cancelCastInvite", "N"}});
    ++sent;
    ASSERT_TRUE(
        RunLoop::runUntil([&] { return notes.count("cancelCastInvite") == sent; }, kJsonWait))
        << row.what;
    EXPECT_EQ(notes.count("requestShareFile"), 0) << row.what;
    EXPECT_EQ(notes.total(), sent) << row.what;
  }
}

TEST_F(JsonChannelTest, SendersWriteTheirMessages) {
  connect();
  cm().exitFullscreen();
  cm().AcceptedCast(2);
  cm().requestCast(7);
  cm().cancelCast();
  cm().sendexitWait();
  cm().replyShareFile(1);
  cm().replyShareFileStatus(0);
  device_->waitStaus = 1;
  cm().exitWait();
  ConnectManage::sayWillDisconnect();
  const std::vector<Json> expected{
      {{"exitFullscreen", "N"}},    {{"replyCastInvite", 2}}, {{"requestCast", 7}},
      {{"cancelCastRequest", "N"}}, {{"exitWait", "N"}},      {{"replyShareFile", 1}},
      {{"shareFileStatus", 0}},     {{"exitWait", "N"}},      {{"disconnect", "N"}},
  };
  ASSERT_TRUE(RunLoop::runUntil([&] { return fake_->received().size() >= 1 + expected.size(); },
                                kJsonWait));
  auto received = fake_->received();
  EXPECT_EQ(std::vector<Json>(received.begin() + 1, received.end()), expected);
  EXPECT_EQ(device_->waitStaus, 0);
}

}  // namespace
