// Discovery end to end with real broadcasts. The sender lives in one network namespace and
// three fake receivers in the other, joined by a veth pair that exists only for this test, so
// no datagram ever reaches a real network. Timers run on the virtual clock; the test waits
// (in real time) only for datagrams to cross the veth.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/DataManage.h"
#include "link/KRDeviceCommand.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/InterfaceSnapshot.h"
#include "support/NetNamespacePair.h"
#include "support/VirtualTime.h"
#include "support/fake/FakeDiscovery.h"

using namespace krlink;

namespace {

struct Report {
  double at;
  std::vector<std::string> names;
  std::vector<std::string> ips;
  std::vector<DevicePtr> devices;
  int status;
};

bool waitFor(const std::function<bool()>& done) {
  return foundation::RunLoop::runUntil(done, std::chrono::seconds(5));
}

class DiscoveryInNamespaces : public testing::Test {
 protected:
  void SetUp() override {
    if (!pair_.ok()) GTEST_SKIP() << "network namespaces unavailable: " << pair_.skipReason();
    const auto& a = pair_.a();
    const auto& b = pair_.b();
    subnet_ = a.address.substr(0, a.address.rfind('.'));
    // The sender's interface gets an ordinary name, as on a real machine, so the broadcast
    // target comes from the interface rules (bridge/ordinary classes) as it would there.
    ASSERT_EQ(run({"ip", "-n", a.netns, "link", "set", "dev", a.device, "down"}), 0);
    ASSERT_EQ(run({"ip", "-n", a.netns, "link", "set", "dev", a.device, "name", "eth0"}), 0);
    ASSERT_EQ(run({"ip", "-n", a.netns, "link", "set", "dev", "eth0", "up"}), 0);
    // The kernel reports the link as running a moment after it comes up.
    bool running = false;
    ASSERT_TRUE(pair_.runIn(a, [&] {
      for (int i = 0; i < 300 && !running; ++i) {
        auto eth = net::InterfaceSnapshot::current().named("eth0");
        running = eth && eth->running;
        if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }));
    ASSERT_TRUE(running) << "eth0 did not come up";
    for (const char* host : {".3", ".4"}) {
      ASSERT_EQ(run({"ip", "-n", b.netns, "addr", "add", subnet_ + host + "/24", "dev", b.device}),
                0);
    }
    DataManage::sharedDataManage().setBoardcastIp(std::nullopt);
  }
  void TearDown() override {
    fakes_.clear();  // stops their threads before the namespaces go
    DataManage::sharedDataManage().setBoardcastIp(std::nullopt);
  }

  static int run(const std::vector<std::string>& argv) {
    return testsupport::runCommand(argv).exitCode;
  }

  // A fake receiver at subnet.host answering `reply`; listens on `listen` (its own address when
  // empty).
  fake::FakeDiscovery* addFake(const std::string& host, const std::string& reply,
                               const std::string& listen) {
    fake::FakeDiscovery::Options o;
    o.ownAddress = subnet_ + host;
    o.listenAddress = listen;
    o.reply = reply;
    fakes_.push_back(std::make_unique<fake::FakeDiscovery>(o));
    auto* f = fakes_.back().get();
    std::string error;
    bool started = false;
    EXPECT_TRUE(pair_.runIn(pair_.b(), [&] { started = f->start(&error); }));
    EXPECT_TRUE(started) << error;
    return f;
  }

  testsupport::NetNamespacePair pair_;
  std::string subnet_;
  std::vector<std::unique_ptr<fake::FakeDiscovery>> fakes_;
};

}  // namespace

TEST_F(DiscoveryInNamespaces, FindsSortsAndAgesReceivers) {
  auto* charlie = addFake(".2", "KR:Charlie:8121:x:x:100101:1e", pair_.broadcast());
  auto* alpha = addFake(".3", "KR:Alpha:8122:x:x:301:3c", pair_.broadcast());
  auto* bravo = addFake(".4", "KR:Bravo:8123", pair_.broadcast());
  std::vector<fake::FakeDiscovery*> all = {charlie, alpha, bravo};
  auto searchesAre = [&](int n) {
    for (auto* f : all) {
      if (f->searchesSeen() != n) return false;
    }
    return true;
  };

  bool ran = pair_.runIn(pair_.a(), [&] {
    testsupport::VirtualTime time;
    bool wifi = true;
    KRDeviceCommand::Options options;
    options.isConnectWIFI = [&wifi] { return wifi; };
    KRDeviceCommand command(options);
    std::vector<Report> reports;
    auto callback = [&](const std::vector<DevicePtr>& list, int status) {
      Report r{time.elapsed(), {}, {}, list, status};
      for (const auto& d : list) {
        r.names.push_back(d->mDevicename);
        r.ips.push_back(d->mHostIp);
      }
      reports.push_back(std::move(r));
    };

    // t = 0: the first query goes out at once, to the subnet's broadcast address.
    command.getDeviceList(callback);
    EXPECT_EQ(DataManage::sharedDataManage().boardcastIp(), pair_.broadcast());
    // Three replies, and the sender's own broadcast coming back to its socket.
    ASSERT_TRUE(waitFor([&] { return searchesAre(1) && command.datagramsReceived() >= 4; }))
        << "datagrams received: " << command.datagramsReceived();
    for (auto* f : all) {
      ASSERT_EQ(f->senders().size(), 1u);
      EXPECT_EQ(f->senders()[0], pair_.a().address + ":48689");
    }
    EXPECT_EQ(command.queryInterval(), 5.0);
    EXPECT_EQ(command.analysisInterval(), 0.6);
    EXPECT_TRUE(reports.empty());

    // Lists every 0.6 s until the third report after the first reply.
    time.advanceSeconds(0.6);
    ASSERT_EQ(reports.size(), 1u);
    const Report& first = reports[0];
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.names, (std::vector<std::string>{"Alpha", "Bravo", "Charlie"}));
    EXPECT_EQ(first.ips,
              (std::vector<std::string>{subnet_ + ".3", subnet_ + ".4", subnet_ + ".2"}));
    ASSERT_EQ(first.devices.size(), 3u);
    EXPECT_EQ(first.devices[0]->mPort, 8122);
    EXPECT_EQ(first.devices[0]->mServer_features, 0x301);
    EXPECT_EQ(first.devices[0]->mFps, 60);
    EXPECT_EQ(first.devices[1]->mPort, 8123);
    EXPECT_EQ(first.devices[1]->mServer_features, 0);
    EXPECT_EQ(first.devices[1]->mFps, 0);
    EXPECT_EQ(first.devices[2]->mPort, 8121);
    EXPECT_EQ(first.devices[2]->mServer_features, 0x100101);
    EXPECT_EQ(first.devices[2]->mFps, 30);

    charlie->setSilent(true);
    time.advanceSeconds(1.2);
    EXPECT_EQ(command.analysisInterval(), 5.0);
    ASSERT_EQ(reports.size(), 3u);

    // Queries every 5 s from the first reply on: at 5, 10 and 15.
    for (int round = 2; round <= 4; ++round) {
      time.advanceSeconds(round == 2 ? 3.2 : 5.0);  // to 5.0, 10.0, 15.0
      ASSERT_TRUE(waitFor([&] { return searchesAre(round); })) << "round " << round;
      ASSERT_TRUE(
          waitFor([&] { return alpha->repliesSent() == round && bravo->repliesSent() == round; }));
      uint64_t expected = 4 + static_cast<uint64_t>(round - 1) * 3;  // two fakes and the echo
      ASSERT_TRUE(waitFor([&] { return command.datagramsReceived() >= expected; }));
    }
    EXPECT_EQ(charlie->repliesSent(), 1);

    // Reports at 6.8 and 11.8 still list the silent one; at 16.8 its reply from t = 0 is stale.
    time.advanceSeconds(1.8);  // 16.8
    std::vector<double> times;
    for (const auto& r : reports) times.push_back(r.at);
    ASSERT_EQ(times.size(), 6u);
    const double expectedTimes[] = {0.6, 1.2, 1.8, 6.8, 11.8, 16.8};
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(times[i], expectedTimes[i], 1e-6) << i;
    EXPECT_EQ(reports[4].names.size(), 3u);
    EXPECT_EQ(reports[5].names, (std::vector<std::string>{"Alpha", "Bravo"}));
    for (const auto& r : reports) {
      for (const auto& ip : r.ips) EXPECT_NE(ip, pair_.a().address) << "own datagram listed";
    }

    // Everyone falls silent: the list empties, and the status follows the network state. The
    // sender still hears its own queries; each step waits for them, so the cache holds what it
    // would hold had they come back at once.
    alpha->setSilent(true);
    bravo->setSilent(true);
    uint64_t heard = command.datagramsReceived();
    ASSERT_EQ(heard, 13u);
    auto advanceHearingQueries = [&](double seconds, int queries) {
      time.advanceSeconds(seconds);
      heard += static_cast<uint64_t>(queries);
      return waitFor([&] { return command.datagramsReceived() == heard; });
    };
    ASSERT_TRUE(advanceHearingQueries(10.0, 2));  // 26.8; queries at 20, 25; last replies at 15
    EXPECT_EQ(reports.back().names.size(), 2u);
    ASSERT_TRUE(advanceHearingQueries(5.0, 1));  // 31.8
    EXPECT_TRUE(reports.back().names.empty());
    EXPECT_EQ(reports.back().status, 2);
    wifi = false;
    ASSERT_TRUE(advanceHearingQueries(5.0, 1));  // 36.8
    EXPECT_EQ(reports.back().status, 1);

    // A restart without a callback reports to the earlier one at once; with only the sender's
    // own (ignored) datagram in the cache the list is empty, and the start says 2 regardless.
    size_t before = reports.size();
    command.getDeviceList();
    EXPECT_EQ(reports.size(), before + 1);
    EXPECT_TRUE(reports.back().names.empty());
    EXPECT_EQ(reports.back().status, 2);

    // Stopped: no queries, no reports. Every query sent so far (at 0, 5, ..., 35 and the
    // restart's) has arrived first, so none still in flight is taken for one sent after the stop.
    ASSERT_TRUE(waitFor([&] { return alpha->searchesSeen() == 9; }))
        << "searches seen: " << alpha->searchesSeen();
    command.stopGetDeviceList();
    EXPECT_FALSE(command.isRunning());
    EXPECT_EQ(command.cachedReplies(), 0u);
    int seen = alpha->searchesSeen();
    before = reports.size();
    time.advanceSeconds(30.0);
    // A query sent in error would cross into the other namespace as a broadcast nobody here can
    // wait on (the stopped sender no longer hears its own): this pause stays.
    foundation::RunLoop::runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(reports.size(), before);
    EXPECT_EQ(alpha->searchesSeen(), seen);
  });
  ASSERT_TRUE(ran);
}

TEST_F(DiscoveryInNamespaces, QueriesEvery600msUntilTheFirstReply) {
  // A unicast target: the sender hears no echo of its own query, only the receiver.
  auto* receiver = addFake(".2", "KR:Solo:8121", "");
  receiver->setSilent(true);
  DataManage::sharedDataManage().setBoardcastIp(subnet_ + ".2");

  bool ran = pair_.runIn(pair_.a(), [&] {
    testsupport::VirtualTime time;
    KRDeviceCommand::Options options;
    options.isConnectWIFI = [] { return true; };
    KRDeviceCommand command(options);
    std::vector<int> statuses;
    std::vector<std::vector<std::string>> lists;
    command.getDeviceList([&](const std::vector<DevicePtr>& list, int status) {
      statuses.push_back(status);
      lists.emplace_back();
      for (const auto& d : list) lists.back().push_back(d->mDevicename);
    });
    ASSERT_TRUE(waitFor([&] { return receiver->searchesSeen() == 1; }));
    for (int n = 2; n <= 4; ++n) {  // 0.6, 1.2, 1.8
      time.advanceSeconds(0.6);
      ASSERT_TRUE(waitFor([&] { return receiver->searchesSeen() == n; })) << n;
    }
    EXPECT_EQ(command.queryInterval(), 0.6);
    // Lists keep coming every 0.6 s while nothing answers, empty with a network (status 2).
    EXPECT_EQ(statuses, (std::vector<int>{2, 2, 2}));

    receiver->setSilent(false);
    time.advanceSeconds(0.6);  // 2.4: answered
    ASSERT_TRUE(waitFor([&] { return command.datagramsReceived() == 1; }));
    EXPECT_EQ(command.queryInterval(), 5.0);
    time.advanceSeconds(4.9);  // 7.3: nothing yet
    // An early query is a broadcast into the other namespace that no round trip can follow
    // without sending a query of its own: this pause stays.
    foundation::RunLoop::runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(receiver->searchesSeen(), 5);
    // The query due at 7.4 = 2.4 + 5 goes out as the clock gets there, and the receiver may
    // answer it at once: its new name is set first.
    receiver->setReply("KR:Solo renamed:8121");
    time.advanceSeconds(0.1);
    ASSERT_TRUE(waitFor([&] { return receiver->searchesSeen() == 6; }));
    ASSERT_TRUE(waitFor([&] { return command.datagramsReceived() == 2; }));
    EXPECT_EQ(statuses.back(), 0);
    EXPECT_EQ(lists.back(), (std::vector<std::string>{"Solo"}));
    // The same sender again: the next report lists it once, with the newer text. Lists come
    // every 0.6 s until the third after the reply, then every 5 s: the last quick one was at 3.6
    // or 4.2, as the reply at 2.4 came in before or after that instant's list.
    const size_t before = lists.size();
    time.advanceSeconds(5.0);  // 12.4
    ASSERT_EQ(lists.size(), before + 1);
    EXPECT_EQ(lists.back(), (std::vector<std::string>{"Solo renamed"}));
    EXPECT_EQ(command.cachedReplies(), 1u);
    command.stopGetDeviceList();
  });
  ASSERT_TRUE(ran);
}

TEST_F(DiscoveryInNamespaces, OwnBroadcastHeardBackKeepsTheQuickSearch) {
  // A broadcast target: every search comes back to the sender's own socket.
  auto* receiver = addFake(".2", "KR:Late:8121", pair_.broadcast());
  receiver->setSilent(true);

  bool ran = pair_.runIn(pair_.a(), [&] {
    testsupport::VirtualTime time;
    KRDeviceCommand::Options options;
    options.isConnectWIFI = [] { return true; };
    KRDeviceCommand command(options);
    // The newest list only: the list due at 1.8 s may be made before or after the reply to
    // that instant's search is read, so how many lists name the receiver depends on the load.
    std::vector<std::string> names;
    command.getDeviceList([&](const std::vector<DevicePtr>& list, int) {
      names.clear();
      for (const auto& d : list) names.push_back(d->mDevicename);
    });
    ASSERT_EQ(DataManage::sharedDataManage().boardcastIp(), pair_.broadcast());
    // The echo of each search arrives, yet the searches keep coming every 0.6 s.
    for (int n = 1; n <= 3; ++n) {
      ASSERT_TRUE(waitFor([&] {
        return receiver->searchesSeen() == n && command.datagramsReceived() == uint64_t(n);
      })) << n;
      EXPECT_EQ(command.queryInterval(), 0.6) << n;
      if (n < 3) time.advanceSeconds(0.6);
    }
    // The receiver that missed the first searches is found on the next one, at 1.8 s.
    receiver->setSilent(false);
    time.advanceSeconds(0.6);
    ASSERT_TRUE(waitFor([&] { return receiver->searchesSeen() == 4 && receiver->repliesSent(); }));
    ASSERT_TRUE(waitFor([&] { return command.datagramsReceived() == 5; }));
    EXPECT_EQ(command.queryInterval(), 5.0);
    time.advanceSeconds(0.6);
    EXPECT_EQ(names, (std::vector<std::string>{"Late"}));
    command.stopGetDeviceList();
  });
  ASSERT_TRUE(ran);
}

TEST_F(DiscoveryInNamespaces, PortTakenQueriesGoOutFromAnotherPort) {
  auto* receiver = addFake(".2", "KR:Solo:8121", "");
  DataManage::sharedDataManage().setBoardcastIp(subnet_ + ".2");

  bool ran = pair_.runIn(pair_.a(), [&] {
    // Something else on this machine holds the discovery port.
    struct Fd {
      int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      ~Fd() { ::close(fd); }
    } holder;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(48689);
    ASSERT_EQ(::bind(holder.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);

    testsupport::VirtualTime time;
    KRDeviceCommand::Options options;
    options.isConnectWIFI = [] { return true; };
    KRDeviceCommand command(options);
    std::vector<std::string> names;
    command.getDeviceList([&](const std::vector<DevicePtr>& list, int) {
      for (const auto& d : list) names.push_back(d->mDevicename);
    });
    ASSERT_TRUE(waitFor([&] { return command.datagramsReceived() == 1; }));
    ASSERT_EQ(receiver->senders().size(), 1u);
    EXPECT_NE(receiver->senders()[0], pair_.a().address + ":48689");
    time.advanceSeconds(0.6);
    EXPECT_EQ(names, (std::vector<std::string>{"Solo"}));
    command.stopGetDeviceList();
  });
  ASSERT_TRUE(ran);
}

namespace {

// Senders on the receivers' side, each from an address of its own in 10.78.0.0/16 (routed to
// the namespace itself, so any address in it may be bound there), as spoofed senders on a
// network would be.
class SpoofedSenders {
 public:
  SpoofedSenders(const testsupport::NetNamespacePair& pair, const std::string& target, int count) {
    to_.sin_family = AF_INET;
    to_.sin_port = htons(48689);
    inet_pton(AF_INET, target.c_str(), &to_.sin_addr);
    ok_ = testsupport::runCommand(
              {"ip", "-n", pair.b().netns, "route", "add", "local", "10.78.0.0/16", "dev", "lo"})
                  .exitCode == 0 &&
          testsupport::runCommand(
              {"ip", "-n", pair.a().netns, "route", "add", "10.78.0.0/16", "dev", "eth0"})
                  .exitCode == 0;
    ok_ = ok_ && pair.runIn(pair.b(), [&] {
      for (int i = 0; i < count; ++i) {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, address(i).c_str(), &from.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
          ::close(fd);
          return;
        }
        fds_.push_back(fd);
      }
    });
    ok_ = ok_ && fds_.size() == size_t(count);
  }
  ~SpoofedSenders() {
    for (int fd : fds_) ::close(fd);
  }
  bool ok() const { return ok_; }
  static std::string address(int i) {
    return "10.78." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
  }
  bool send(int i, const std::string& text) {
    return ::sendto(fds_[i], text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to_),
                    sizeof to_) == static_cast<ssize_t>(text.size());
  }

 private:
  sockaddr_in to_{};
  std::vector<int> fds_;
  bool ok_ = false;
};

}  // namespace

// 300 quiet squatters on the network (one reply every 3.3 s each, more of them than the list
// has places) hold the list before the receiver is switched on; then it answers every search.
// It is listed from the first report after its first answer on. The squatters' datagrams cross
// the veth for real; each step waits until the sender has taken in all that was sent.
TEST_F(DiscoveryInNamespaces, QuietSquattersNeverKeepAReceiverOffTheList) {
  constexpr int kSquatters = 300;
  constexpr double kInterval = 10.0 / 3;
  SpoofedSenders squat(pair_, pair_.a().address, kSquatters);
  ASSERT_TRUE(squat.ok());
  auto* receiver = addFake(".2", "KR:Meeting room:8121", "");
  receiver->setSilent(true);
  DataManage::sharedDataManage().setBoardcastIp(pair_.b().address);  // unicast: no echo

  bool ran = pair_.runIn(pair_.a(), [&] {
    testsupport::VirtualTime time;
    KRDeviceCommand::Options options;
    options.isConnectWIFI = [] { return true; };
    KRDeviceCommand command(options);
    std::vector<std::string> names;
    int reports = 0;
    command.getDeviceList([&](const std::vector<DevicePtr>& list, int) {
      ++reports;
      names.clear();
      for (const auto& d : list) names.push_back(d->mDevicename);
    });
    auto isListed = [&] {
      return std::find(names.begin(), names.end(), "Meeting room") != names.end();
    };
    uint64_t squatSent = 0;
    int seenWhenSwitchedOn = -1;
    constexpr double kStep = 0.1;
    constexpr double kSwitchOn = 10.0;  // the squat holds the list by then
    int reportsCounted = 0, reportsMissing = 0;
    size_t longest = 0;
    for (int step = 0; step * kStep < 60.0; ++step) {
      const double t = step * kStep;
      for (int i = 0; i < kSquatters; ++i) {
        double sinceFirst = t - kInterval * i / kSquatters;
        if (sinceFirst >= 0 && std::fmod(sinceFirst, kInterval) < kStep - 1e-9) {
          ASSERT_TRUE(squat.send(i, "KR:Squat " + std::to_string(i) + ":8121"));
          ++squatSent;
        }
      }
      if (t >= kSwitchOn && seenWhenSwitchedOn < 0) {
        seenWhenSwitchedOn = receiver->searchesSeen();
        receiver->setSilent(false);
      }
      int before = reports;
      time.advanceSeconds(kStep);
      // Every search sent so far has arrived, and every one since the switch is answered (at
      // the same virtual moment): then every datagram sent has been taken in.
      ASSERT_TRUE(waitFor([&] { return receiver->searchesSeen() == int(command.searchesSent()); }));
      int replies = seenWhenSwitchedOn < 0 ? 0 : receiver->searchesSeen() - seenWhenSwitchedOn;
      ASSERT_TRUE(waitFor([&] { return receiver->repliesSent() == replies; }));
      ASSERT_TRUE(waitFor([&] { return command.datagramsReceived() == squatSent + replies; }))
          << "taken in " << command.datagramsReceived() << " of " << squatSent + replies;
      longest = std::max(longest, names.size());
      // From one search period after the switch on, it has answered at least once.
      if (reports != before && t >= kSwitchOn + KRDeviceCommand::kSteadyInterval) {
        ++reportsCounted;
        if (!isListed()) ++reportsMissing;
      }
    }
    EXPECT_GE(receiver->repliesSent(), 9);
    EXPECT_GE(reportsCounted, 8);
    EXPECT_EQ(reportsMissing, 0) << "of " << reportsCounted << " reports";
    EXPECT_LE(longest, KRDeviceCommand::kMaxReceivers);
    command.stopGetDeviceList();
  });
  ASSERT_TRUE(ran);
}

// A flood fills the sender's receive buffer faster than anyone reads it, and the receiver's
// answer comes behind it: the buffer holds it until it is read, and the intake takes it.
TEST_F(DiscoveryInNamespaces, AReceiversAnswerBehindAFloodIsTakenIn) {
  constexpr int kFlooders = 200;
  constexpr int kDatagramsEach = 15;
  SpoofedSenders flood(pair_, pair_.a().address, kFlooders);
  ASSERT_TRUE(flood.ok());
  // The receiver's answer, sent by hand so that it comes after the flood.
  int answerFd = -1;
  ASSERT_TRUE(pair_.runIn(pair_.b(), [&] {
    answerFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    inet_pton(AF_INET, pair_.b().address.c_str(), &own.sin_addr);
    ::bind(answerFd, reinterpret_cast<sockaddr*>(&own), sizeof own);
  }));
  DataManage::sharedDataManage().setBoardcastIp(pair_.b().address);

  bool ran = pair_.runIn(pair_.a(), [&] {
    testsupport::VirtualTime time;
    KRDeviceCommand::Options options;
    options.isConnectWIFI = [] { return true; };
    KRDeviceCommand command(options);
    // Room for the whole burst, where this process may ask past the system's limit.
    EXPECT_GE(command.receiveBufferSize(), KRDeviceCommand::kReceiveBufferBytes);
    std::vector<std::string> names;
    command.getDeviceList([&](const std::vector<DevicePtr>& list, int) {
      names.clear();
      for (const auto& d : list) names.push_back(d->mDevicename);
    });
    uint64_t sent = 0;
    for (int round = 0; round < kDatagramsEach; ++round) {
      for (int i = 0; i < kFlooders; ++i) {
        sent += flood.send(i, "KR:Flood " + std::to_string(i) + ":8121:x:x:0:1e");
      }
    }
    const std::string answer = "KR:Meeting room:8121";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(48689);
    inet_pton(AF_INET, pair_.a().address.c_str(), &to.sin_addr);
    ASSERT_EQ(::sendto(answerFd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to),
              static_cast<ssize_t>(answer.size()));
    ++sent;
    ASSERT_TRUE(waitFor([&] { return command.datagramsReceived() == sent; }))
        << "taken in " << command.datagramsReceived() << " of " << sent;
    time.advanceSeconds(KRDeviceCommand::kStartInterval);
    EXPECT_NE(std::find(names.begin(), names.end(), "Meeting room"), names.end());
    command.stopGetDeviceList();
  });
  ::close(answerFd);
  ASSERT_TRUE(ran);
}
