/*
 * Tests the download of the receiver's log over HTTP and several KorviaAppObjects helpers, with
 * fake servers on loopback standing in for the receiver. In the log tests the fixture makes a
 * Device with the fake's host the current one, HttpPort::getServerLog fetches from it, and the
 * callback built by record() stores the outcome in a Fetched that the test polls through
 * RunLoop::runUntil. Retry delays pass on a virtual clock that the tests advance themselves. The
 * current device, the format lookup and the direct-cast socket are shared state, so tests put them
 * back before they end.
 */
#include <gtest/gtest.h>

#include "link/DataManage.h"
#include "link/channel/ChannelRules.h"
#include "link/channel/KorviaAppObjects.h"
#include "link/channel/PXHttpManage.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Scheduler.h"
#include "support/VirtualTime.h"
#include "support/channelfake/FakeDirectCast.h"
#include "support/channelfake/FakeLogServer.h"
#include "support/channelfake/FakeTcpServer.h"

using namespace krlink;
using foundation::RunLoop;

namespace {

constexpr const char* kLogHost = "127.0.4.3";
// Limits one wait on the network; a passing wait ends as soon as its condition holds.
const auto kLogWait = std::chrono::seconds(5);

struct Fetched {
  // Counted rather than flagged, so that a callback delivered twice shows up.
  int calls = 0;
  bool onMainThread = false;
  std::optional<foundation::Error> error;
  std::optional<std::string> data;
};

// The callback holds a reference to f, so f must outlive the fetch. A repeated call overwrites the
// earlier result and only the count reveals it.
PXHttpManage::DataCallback record(Fetched& f) {
  return
      [&f](const std::optional<foundation::Error>& error, const std::optional<std::string>& data) {
        ++f.calls;
        f.onMainThread = foundation::DispatchQueue::main().isMainThread();
        f.error = error;
        f.data = data;
      };
}

class LogFetchTest : public ::testing::Test {
 protected:
  // getServerLog is given no host, so the current device has to supply it.
  void SetUp() override {
    auto device = std::make_shared<Device>();
    device->mHostIp = kLogHost;
    DataManage::sharedDataManage().setCurConnectDevice(device);
  }
  void TearDown() override { DataManage::sharedDataManage().setCurConnectDevice(nullptr); }
  testsupport::VirtualTime time_;
};

TEST_F(LogFetchTest, ReturnsTheReceiversLogOnTheMainQueue) {
  fakerx::FakeLogServer server(kLogHost, 0);
  std::string log = "line one\nline two\n";
  // With the 18 bytes of the two lines the log is 100018 bytes, more than one IPv4 packet can
  // carry, so the body has to be put together from pieces.
  log += std::string(100000, 'x');
  server.setLog(log);
  ASSERT_TRUE(server.start());
  EXPECT_EQ(HttpPort::serverLogURL("10.0.0.7"), "http://10.0.0.7:8000/remote/logcat?operation=11");
  Fetched f;
  HttpPort::getServerLog(record(f), server.port());
  ASSERT_TRUE(RunLoop::runUntil([&] { return f.calls > 0; }, kLogWait));
  EXPECT_TRUE(f.onMainThread);
  EXPECT_FALSE(f.error);
  EXPECT_EQ(f.data, log);
  EXPECT_EQ(server.targets(), std::vector<std::string>{"/remote/logcat?operation=11"});
  // Well past the ten-second retry span: a retry left pending after the success would run now and
  // raise the count.
  time_.advanceSeconds(30);
  EXPECT_EQ(f.calls, 1);
}

TEST_F(LogFetchTest, GivesUpAfterTenSecondsAgainstARefusedPort) {
  uint16_t refused = fakerx::unusedPort(kLogHost);
  Fetched f;
  HttpPort::getServerLog(record(f), refused);
  int attempts = 0;
  auto& scheduler = foundation::Scheduler::shared();
  // Each pass waits until the failed attempt has scheduled its retry and only then moves the
  // clock. Advancing earlier would spend virtual time with no retry pending and spoil the count of
  // attempts. The limit of 100 ends the loop if the fetch never gives up.
  while (f.calls == 0 && attempts < 100) {
    // Each failed attempt schedules the next one half a second later.
    ASSERT_TRUE(
        RunLoop::runUntil([&] { return scheduler.pendingCount() > 0 || f.calls > 0; }, kLogWait));
    if (f.calls) break;
    ++attempts;
    time_.advanceSeconds(0.5);
  }
  EXPECT_EQ(f.calls, 1);
  EXPECT_TRUE(f.onMainThread);
  // Running out of time is reported with neither an error nor data, unlike a direct
  // PXHttpManage::fetch, which fills in its error.
  EXPECT_FALSE(f.error);
  EXPECT_FALSE(f.data);
  // Attempts at 0, 0.5, ... 10.0 s; the one after 10 s only ends the fetch.
  EXPECT_EQ(attempts, 21);
  // 21 steps of 0.5 s leave the clock at 10.5 s; the tolerance only allows for rounding.
  EXPECT_GT(time_.elapsed(), 10.0);
  EXPECT_LE(time_.elapsed(), 10.5 + 1e-6);
}

TEST_F(LogFetchTest, AnErrorPageIsNoLog) {
  fakerx::FakeLogServer server(kLogHost, 0);
  server.setLog("<html><body>500 Internal Server Error</body></html>");
  ASSERT_TRUE(server.start());
  // A redirect must fail like the error statuses: its body is not a log either. For 404 the
  // expected error has domain "http", code 404 and text "HTTP status 404".
  for (int status : {404, 500, 302}) {
    server.setStatus(status);
    foundation::Error error;
    std::string url = "http://" + std::string(kLogHost) + ":" + std::to_string(server.port()) +
                      "/remote/logcat?operation=11";
    EXPECT_FALSE(PXHttpManage::fetch(url, 5, &error)) << status;
    EXPECT_EQ(error, (foundation::Error{"http", status, "HTTP status " + std::to_string(status)}));
  }
  // Through the download: every attempt gets the page, and the fetch ends with nothing.
  server.setStatus(503);
  Fetched f;
  HttpPort::getServerLog(record(f), server.port());
  auto& scheduler = foundation::Scheduler::shared();
  for (int attempts = 0; f.calls == 0 && attempts < 100; ++attempts) {
    ASSERT_TRUE(
        RunLoop::runUntil([&] { return scheduler.pendingCount() > 0 || f.calls > 0; }, kLogWait));
    if (!f.calls) time_.advanceSeconds(0.5);
  }
  EXPECT_EQ(f.calls, 1);
  EXPECT_FALSE(f.data);
  // More than one request shows that a bad status is retried, not taken as the final answer.
  EXPECT_GT(server.requestCount(), 1);
}

TEST_F(LogFetchTest, WithoutAReceiverAnswersAtOnce) {
  DataManage::sharedDataManage().setCurConnectDevice(nullptr);
  Fetched f;
  HttpPort::getServerLog(record(f));
  // Checked without running the loop: the callback has to run inside getServerLog itself.
  EXPECT_EQ(f.calls, 1);
  EXPECT_FALSE(f.data);
}

// Despite the function's name, arrays and bare numbers are accepted too; malformed text gives
// nullopt instead of an exception.
TEST(AppObjects, JsonReaderTakesAnyValue) {
  EXPECT_EQ(KorviaAppObjects::dictionaryWithJsonString("[1,2]"), channel::Json::array({1, 2}));
  EXPECT_EQ(KorviaAppObjects::dictionaryWithJsonString(R"({"a":1})"), (channel::Json{{"a", 1}}));
  EXPECT_EQ(KorviaAppObjects::dictionaryWithJsonString("3"), channel::Json(3));
  EXPECT_EQ(KorviaAppObjects::dictionaryWithJsonString(""), std::nullopt);
  EXPECT_EQ(KorviaAppObjects::dictionaryWithJsonString("{nope"), std::nullopt);
}

TEST(AppObjects, QueuesAreSerialAndNamed) {
  KorviaAppObjects::createPingQueue();
  KorviaAppObjects::createRealmQueue();
  KorviaAppObjects::createCaptureQueue();
  ASSERT_TRUE(KorviaAppObjects::getRealmQueue());
  EXPECT_EQ(KorviaAppObjects::getPingQueue()->label(), "com.KorviaPub.PingQueue");
  EXPECT_EQ(KorviaAppObjects::getRealmQueue()->label(), "com.KorviaPub.RealmQueue");
  EXPECT_EQ(KorviaAppObjects::getCaptureQueue()->label(), "com.KorviaPub.CaptureQueue");
  EXPECT_EQ(KorviaAppObjects::getRealmQueue()->kind(), foundation::DispatchQueue::Kind::Serial);
  EXPECT_FALSE(KorviaAppObjects::appCachePath().empty());
}

TEST(AppObjects, UsageHistoryUsesTheInstalledTable) {
  testsupport::VirtualTime time;
  double now = channel::wallSeconds();
  EXPECT_EQ(KorviaAppObjects::usageHistory(now - 2 * 86400), "2 days ago");
  // The lookup returns this format for whatever key it is asked, so two days (172800 s) turn "vor
  // %d" into "vor 2".
  KorviaAppObjects::setLocalizedFormatLookup([](std::string_view) { return "vor %d"; });
  EXPECT_EQ(KorviaAppObjects::usageHistory(now - 2 * 86400), "vor 2");
  // The lookup outlives the test unless it is cleared, and later texts would still use it.
  KorviaAppObjects::setLocalizedFormatLookup({});
}

// didRead runs on the socket's queue while the test thread polls count(), so the mutex guards both
// the reads and the label.
struct DirectCastDelegate : net::AsyncTcpSocketDelegate {
  std::mutex mutex;
  std::vector<std::pair<std::string, int64_t>> reads;
  std::string queueLabel;
  void didRead(net::AsyncTcpSocket&, const net::Bytes& data, int64_t tag) override {
    std::lock_guard lock(mutex);
    reads.emplace_back(std::string(data.begin(), data.end()), tag);
    if (auto* q = foundation::DispatchQueue::current()) queueLabel = q->label();
  }
  // Takes the mutex itself, so it must not be called with the mutex held: std::mutex is not
  // recursive.
  size_t count() {
    std::lock_guard lock(mutex);
    return reads.size();
  }
};

TEST(AppObjects, DirectCastSocketWritesAndReadsOnItsOwnQueue) {
  fakerx::FakeDirectCast receiver(kLogHost, 0);
  ASSERT_TRUE(receiver.start());
  DirectCastDelegate delegate;
  ASSERT_NE(KorviaAppObjects::createDirectCastSocket(kLogHost, receiver.port(), &delegate),
            nullptr);
  ASSERT_TRUE(RunLoop::runUntil([&] { return receiver.acceptedConnections() == 1; }, kLogWait));
  KorviaAppObjects::directCastSendCommandToReceive("PING\r\n");
  // Exact equality also shows that the command goes out unchanged, with no framing added.
  ASSERT_TRUE(RunLoop::runUntil([&] { return receiver.receivedBytes() == "PING\r\n"; }, kLogWait));
  receiver.sendToClients("PONG");
  ASSERT_TRUE(RunLoop::runUntil([&] { return delegate.count() == 1; }, kLogWait));
  {
    std::lock_guard lock(delegate.mutex);
    EXPECT_EQ(delegate.reads[0].first, "PONG");
    EXPECT_EQ(delegate.reads[0].second, 111);  // the first read, queued at creation
    EXPECT_EQ(delegate.queueLabel, "com.korvia.KorviaPub.directCast");
  }
  // A second socket replaces the first.
  DirectCastDelegate second;
  ASSERT_NE(KorviaAppObjects::createDirectCastSocket(kLogHost, receiver.port(), &second), nullptr);
  // The fake's count is cumulative: 2 means that the second socket made a connection of its own.
  ASSERT_TRUE(RunLoop::runUntil([&] { return receiver.acceptedConnections() == 2; }, kLogWait));
  // Closed while both delegates are still in scope, since the socket was given plain pointers to
  // them.
  KorviaAppObjects::closeDirectCastSocket();
  // An unusable host is reported at once by a null result, not later through the delegate.
  EXPECT_EQ(KorviaAppObjects::createDirectCastSocket("not an address", 51060, &second), nullptr);
}

}  // namespace
