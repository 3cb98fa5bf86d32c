// What a flood of replies from anyone on the network can make discovery do: hold one record per
// spoofed sender, queue a task per datagram for the main thread, log every odd reply again at
// every report. Everything stays on loopback: the search goes to this process's own socket, and
// the spoofed senders are either handed to the intake directly or sent from 127.x addresses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "link/DataManage.h"
#include "link/KRDeviceCommand.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "support/VirtualTime.h"

using namespace krlink;

namespace {

uint16_t freeUdpPort() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The i-th spoofed sender, all inside 127.0.0.0/8.
std::string spoofedAddress(int i) {
  return "127.10." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Polls (in real time, without driving the main queue) until done() holds or 5 s pass.
bool pollFor(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class DiscoveryIntake : public testing::Test {
 protected:
  void SetUp() override {
    DataManage::sharedDataManage().setBoardcastIp("127.0.0.1");
    options_.bindAddress = "127.0.0.1";
    options_.port = freeUdpPort();
    options_.isConnectWIFI = [] { return true; };
  }
  void TearDown() override { DataManage::sharedDataManage().setBoardcastIp(std::nullopt); }

  // Starts discovery; the newest list is kept. Waits for the search to come back to the socket.
  void start(KRDeviceCommand& command) {
    command.getDeviceList([this](const std::vector<DevicePtr>& list, int) {
      ++reports_;
      latest_ = list;
    });
    ASSERT_TRUE(pollFor([&] { return command.datagramsReceived() == 1; }));
  }
  bool listed(const std::string& name) const {
    for (const auto& d : latest_) {
      if (d->mDevicename == name) return true;
    }
    return false;
  }

  KRDeviceCommand::Options options_;
  std::vector<DevicePtr> latest_;
  int reports_ = 0;
};

}  // namespace

TEST_F(DiscoveryIntake, SpoofedSendersCannotGrowTheListOrPushOutAReceiver) {
  testsupport::VirtualTime time;
  KRDeviceCommand command(options_);
  start(command);
  command.didReceive(bytesOf("KR:Meeting room:8121"), "127.9.0.1", 48689);
  for (int i = 0; i < 2000; ++i) {
    command.didReceive(bytesOf("KR:Spoof " + std::to_string(i) + ":1"), spoofedAddress(i), 48689);
  }
  time.advanceSeconds(0.6);
  ASSERT_GE(reports_, 1);
  EXPECT_LE(latest_.size(), 256u) << "one record per spoofed sender";
  EXPECT_TRUE(listed("Meeting room"));

  // The flood goes on at one reply per sender per second; the receiver answers every 5 s.
  for (int second = 1; second <= 20; ++second) {
    for (int i = 0; i < 2000; ++i) {
      command.didReceive(bytesOf("KR:Spoof " + std::to_string(i) + ":1"), spoofedAddress(i), 48689);
    }
    if (second % 5 == 0) {
      command.didReceive(bytesOf("KR:Meeting room:8121"), "127.9.0.1", 48689);
    }
    time.advanceSeconds(1.0);
  }
  EXPECT_LE(latest_.size(), 256u);
  EXPECT_TRUE(listed("Meeting room")) << "the receiver dropped off the list";

  // A receiver switched on while the flood holds the table answers a search: the next report
  // lists it.
  for (int second = 1; second <= 8; ++second) {
    for (int i = 0; i < 2000; ++i) {
      command.didReceive(bytesOf("KR:Spoof " + std::to_string(i) + ":1"), spoofedAddress(i), 48689);
    }
    if (second == 3) command.didReceive(bytesOf("KR:Late room:8121"), "127.9.0.2", 48689);
    time.advanceSeconds(1.0);
  }
  EXPECT_LE(latest_.size(), 256u);
  EXPECT_TRUE(listed("Late room")) << "a new receiver found no room";
  EXPECT_TRUE(listed("Meeting room"));
  command.stopGetDeviceList();
}

TEST_F(DiscoveryIntake, ASendersRepliesAreTakenAtMostTwiceASecond) {
  testsupport::VirtualTime time;
  KRDeviceCommand command(options_);
  start(command);
  // The search heard back is cached under its sender like any reply.
  const uint64_t echo = command.intakeStats().taken;
  for (int i = 0; i < 100; ++i) {
    command.didReceive(bytesOf("KR:Name " + std::to_string(i) + ":8121"), "127.9.0.1", 48689);
  }
  auto stats = command.intakeStats();
  EXPECT_EQ(stats.taken, echo + 1);
  EXPECT_EQ(stats.rateLimited, 99u);
  // Past the gap the sender's newer text is taken.
  time.advanceSeconds(0.6);
  command.didReceive(bytesOf("KR:Renamed:8121"), "127.9.0.1", 48689);
  time.advanceSeconds(0.6);
  ASSERT_EQ(latest_.size(), 1u);
  EXPECT_EQ(latest_[0]->mDevicename, "Renamed");
  EXPECT_EQ(command.intakeStats().taken, echo + 2);
  command.stopGetDeviceList();
}

// Which sender a full table drops for a new one. Some members of the table answer searches (a
// reply just after a search of ours: '1' in their pattern, one letter per search); the others
// send one reply each, oldest first, well after the last search; some may flood. Then a
// newcomer speaks once.
TEST_F(DiscoveryIntake, AFullTableTakesEveryNewSenderThatIsNotNoisy) {
  struct Case {
    const char* name;
    std::map<int, std::string> answering;  // member -> the searches it answered
    std::vector<int> flooding;             // members that send 50, 100, ... datagrams at once
    int dropped;                           // the member dropped for the newcomer
  };
  auto everyone = [](const std::string& pattern, std::map<int, std::string> others) {
    for (int i = 0; i < int(KRDeviceCommand::kMaxReceivers); ++i) others.try_emplace(i, pattern);
    return others;
  };
  const std::vector<Case> cases = {
      {"of senders that answered no search, the one heard from least recently",
       {{255, "1"}},
       {},
       0},
      {"a noisy member goes before quiet ones", {{255, "1"}}, {9}, 9},
      {"of two noisy members, the noisier", {{255, "1"}}, {9, 11}, 11},
      {"senders that answered no search go before those that did",
       {{0, "1"}, {1, "1"}, {2, "1"}},
       {},
       3},
      {"an older answer goes before answers to the last search",
       everyone("011", {{7, "110"}}),
       {},
       7},
      {"of answers to the last search, the sender that answered fewer searches",
       everyone("111", {{3, "001"}}),
       {},
       3},
      {"of senders alike, the one that answered slowest", everyone("1", {}), {}, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::VirtualTime time;
    // Searches to an address nobody listens at: no echo, so every datagram is the test's own.
    DataManage::sharedDataManage().setBoardcastIp("127.0.0.2");
    KRDeviceCommand command(options_);
    latest_.clear();
    command.getDeviceList([this](const std::vector<DevicePtr>& list, int) { latest_ = list; });
    auto reply = [&](int member) {
      command.didReceive(bytesOf("KR:Room " + std::to_string(member) + ":8121"),
                         spoofedAddress(member), 48689);
    };
    // The first search went out at the start; the first answer sets the 5 s cadence.
    const size_t searches = c.answering.begin()->second.size();
    for (size_t s = 0; s < searches; ++s) {
      if (s > 0) time.advanceSeconds(KRDeviceCommand::kSteadyInterval);
      for (const auto& [member, pattern] : c.answering) {
        if (pattern[s] == '1') reply(member);
        time.advanceSeconds(0.001);
      }
    }
    ASSERT_EQ(command.searchesSent(), uint64_t(searches));
    time.advanceSeconds(KRDeviceCommand::kAnswerWindow);
    for (int i = 0; i < int(KRDeviceCommand::kMaxReceivers); ++i) {
      if (c.answering.count(i)) continue;
      reply(i);
      time.advanceSeconds(0.001);
    }
    ASSERT_EQ(command.cachedReplies(), KRDeviceCommand::kMaxReceivers);
    for (size_t k = 0; k < c.flooding.size(); ++k) {
      for (size_t n = 0; n < 50 * (k + 1); ++n) reply(c.flooding[k]);
    }
    ASSERT_EQ(command.intakeStats().evicted, 0u);

    command.didReceive(bytesOf("KR:Newcomer:8121"), "127.9.0.3", 48689);
    EXPECT_EQ(command.intakeStats().evicted, 1u);
    EXPECT_EQ(command.intakeStats().tableFull, 0u);
    if (!c.flooding.empty()) {
      // A noisy sender dropped once stays known as noisy: it does not push in again.
      reply(c.dropped);
      EXPECT_EQ(command.intakeStats().tableFull, 1u);
    }
    time.advanceSeconds(KRDeviceCommand::kStartInterval);
    EXPECT_EQ(command.cachedReplies(), KRDeviceCommand::kMaxReceivers);
    std::set<std::string> listed;
    for (const auto& d : latest_) listed.insert(d->mHostIp);
    EXPECT_EQ(listed.count("127.9.0.3"), 1u);
    for (int i = 0; i < int(KRDeviceCommand::kMaxReceivers); ++i) {
      EXPECT_EQ(listed.count(spoofedAddress(i)), i == c.dropped ? 0u : 1u) << i;
    }
    command.stopGetDeviceList();
  }
}

// Quiet squatters, each replying once every 3.3 s from a spoofed address of its own, more of
// them than the table has places, started before the receiver is heard. The receiver answers
// every search; it is listed from the first report after its first answer on.
TEST_F(DiscoveryIntake, QuietSquattersNeverKeepAReceiverOffTheList) {
  struct Case {
    const char* name;
    int squatters;
    double interval;      // seconds between one squatter's replies
    double receiverFrom;  // when the receiver begins to answer
  };
  const Case cases[] = {
      {"300 at 0.3 replies/s, receiver from the start", 300, 10.0 / 3, 0.0},
      {"300 at 0.3 replies/s, receiver switched on later", 300, 10.0 / 3, 20.0},
      {"600 at 0.3 replies/s, receiver switched on later", 600, 10.0 / 3, 20.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::VirtualTime time;
    DataManage::sharedDataManage().setBoardcastIp("127.0.0.2");  // no echo
    KRDeviceCommand command(options_);
    latest_.clear();
    reports_ = 0;
    command.getDeviceList([this](const std::vector<DevicePtr>& list, int) {
      ++reports_;
      latest_ = list;
    });
    constexpr double kStep = 0.1;
    uint64_t searchesAnswered = command.searchesSent() - 1;
    double firstAnswer = -1;
    int reportsMissing = 0, reportsSince = 0;
    size_t longest = 0;
    for (int step = 0; step * kStep < 60.0; ++step) {
      const double t = step * kStep;
      // Each squatter at its own phase within the interval.
      for (int i = 0; i < c.squatters; ++i) {
        double phase = c.interval * i / c.squatters;
        double k = std::floor((t - phase) / c.interval);
        if (t >= phase && t - phase - k * c.interval < kStep) {
          command.didReceive(bytesOf("KR:Squat " + std::to_string(i) + ":8121"), spoofedAddress(i),
                             48689);
        }
      }
      // A search went out within the last step: the receiver answers it.
      if (t >= c.receiverFrom && command.searchesSent() > searchesAnswered) {
        searchesAnswered = command.searchesSent();
        command.didReceive(bytesOf("KR:Meeting room:8121"), "127.9.0.1", 48689);
        if (firstAnswer < 0) firstAnswer = t;
      }
      int before = reports_;
      time.advanceSeconds(kStep);
      longest = std::max(longest, latest_.size());
      if (reports_ != before && firstAnswer >= 0) {
        ++reportsSince;
        if (!listed("Meeting room")) ++reportsMissing;
      }
    }
    EXPECT_GE(firstAnswer, 0);
    EXPECT_GE(reportsSince, 5);
    EXPECT_EQ(reportsMissing, 0) << "of " << reportsSince << " reports after its first answer";
    EXPECT_LE(longest, KRDeviceCommand::kMaxReceivers);
    command.stopGetDeviceList();
  }
}

TEST_F(DiscoveryIntake, DatagramsAreTakenInOffTheMainThreadAndReportedOncePerTick) {
  testsupport::VirtualTime time;
  KRDeviceCommand command(options_);
  start(command);
  foundation::DispatchQueue::main().drain();

  // 200 receivers answer at once, from 127.x addresses of this machine. Nothing drives the main
  // queue meanwhile: the datagrams must be taken in without it.
  constexpr int kSenders = 200;
  int sent = 0;
  for (int i = 0; i < kSenders; ++i) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, spoofedAddress(i).c_str(), &from.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(options_.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply = "KR:Room " + std::to_string(i) + ":8121:x:x:zz:1e";
    sent += ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to) == static_cast<ssize_t>(reply.size());
    ::close(fd);
    // In batches, so the socket's receive buffer never overflows.
    if (i % 50 == 49) {
      ASSERT_TRUE(pollFor([&] { return command.datagramsReceived() == uint64_t(1 + sent); }))
          << "taken in: " << command.datagramsReceived() - 1 << " of " << sent;
    }
  }
  ASSERT_EQ(sent, kSenders);
  // What reached the main queue: the switch to the slow search cadence, once.
  EXPECT_LE(foundation::DispatchQueue::main().drain(), 1u);
  EXPECT_EQ(command.queryInterval(), 5.0);

  // The next tick reports all of them in one list.
  int before = reports_;
  time.advanceSeconds(0.6);
  EXPECT_EQ(reports_, before + 1);
  EXPECT_EQ(latest_.size(), size_t(kSenders));
  command.stopGetDeviceList();
}

TEST_F(DiscoveryIntake, OddRepliesAreLoggedWhenTheyArriveNotAtEveryTick) {
  std::mutex mutex;
  std::vector<std::string> lines;
  uint64_t sink = foundation::addLogSink([&](const foundation::LogRecord& r) {
    if (r.message.find("malformed feature field") == std::string::npos) return;
    std::lock_guard lock(mutex);
    lines.push_back(r.message);
  });
  {
    testsupport::VirtualTime time;
    KRDeviceCommand command(options_);
    start(command);
    // 200 senders whose feature field is no hexadecimal number, answering every 5 s.
    for (int round = 0; round < 4; ++round) {
      for (int i = 0; i < 200; ++i) {
        command.didReceive(bytesOf("KR:Room:8121:x:x:zz:1e"), spoofedAddress(i), 48689);
      }
      for (int tick = 0; tick < 5; ++tick) time.advanceSeconds(1.0);
    }
    EXPECT_EQ(latest_.size(), 200u);
    command.stopGetDeviceList();
  }
  foundation::removeLogSink(sink);
  std::lock_guard lock(mutex);
  // Unthrottled and per tick this is thousands of lines; a few dozen at most with the limit.
  EXPECT_GE(lines.size(), 1u);
  EXPECT_LE(lines.size(), 40u) << "lines: " << lines.size();
}
