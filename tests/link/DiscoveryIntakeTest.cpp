// What a flood of replies from anyone on the network can make discovery do: hold one record per
// spoofed sender, queue a task per datagram for the main thread, log every odd reply again at
// every report. Everything stays on loopback: the search goes to this process's own socket, and
// the spoofed senders are either handed to the intake directly or sent from 127.x addresses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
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
  net::AsyncUdpSocket unused_;  // the socket argument of the intake, which it does not read
};

}  // namespace

TEST_F(DiscoveryIntake, SpoofedSendersCannotGrowTheListOrPushOutAReceiver) {
  testsupport::VirtualTime time;
  KRDeviceCommand command(options_);
  start(command);
  command.didReceive(unused_, bytesOf("KR:Meeting room:8121"), "127.9.0.1", 48689);
  for (int i = 0; i < 2000; ++i) {
    command.didReceive(unused_, bytesOf("KR:Spoof " + std::to_string(i) + ":1"), spoofedAddress(i),
                       48689);
  }
  time.advanceSeconds(0.6);
  ASSERT_GE(reports_, 1);
  EXPECT_LE(latest_.size(), 256u) << "one record per spoofed sender";
  EXPECT_TRUE(listed("Meeting room"));

  // The flood goes on at one reply per sender per second; the receiver answers every 5 s.
  for (int second = 1; second <= 20; ++second) {
    for (int i = 0; i < 2000; ++i) {
      command.didReceive(unused_, bytesOf("KR:Spoof " + std::to_string(i) + ":1"),
                         spoofedAddress(i), 48689);
    }
    if (second % 5 == 0) {
      command.didReceive(unused_, bytesOf("KR:Meeting room:8121"), "127.9.0.1", 48689);
    }
    time.advanceSeconds(1.0);
  }
  EXPECT_LE(latest_.size(), 256u);
  EXPECT_TRUE(listed("Meeting room")) << "the receiver dropped off the list";

  // A receiver switched on while the flood holds the table answers a search: the next report
  // lists it.
  for (int second = 1; second <= 8; ++second) {
    for (int i = 0; i < 2000; ++i) {
      command.didReceive(unused_, bytesOf("KR:Spoof " + std::to_string(i) + ":1"),
                         spoofedAddress(i), 48689);
    }
    if (second == 3) command.didReceive(unused_, bytesOf("KR:Late room:8121"), "127.9.0.2", 48689);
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
    command.didReceive(unused_, bytesOf("KR:Name " + std::to_string(i) + ":8121"), "127.9.0.1",
                       48689);
  }
  auto stats = command.intakeStats();
  EXPECT_EQ(stats.taken, echo + 1);
  EXPECT_EQ(stats.rateLimited, 99u);
  // Past the gap the sender's newer text is taken.
  time.advanceSeconds(0.6);
  command.didReceive(unused_, bytesOf("KR:Renamed:8121"), "127.9.0.1", 48689);
  time.advanceSeconds(0.6);
  ASSERT_EQ(latest_.size(), 1u);
  EXPECT_EQ(latest_[0]->mDevicename, "Renamed");
  EXPECT_EQ(command.intakeStats().taken, echo + 2);
  command.stopGetDeviceList();
}

TEST_F(DiscoveryIntake, AFullTableMakesRoomForAQuietSenderOnlyByDroppingANoisyOne) {
  testsupport::VirtualTime time;
  KRDeviceCommand command(options_);
  start(command);
  const uint64_t echo = command.intakeStats().taken;
  // A table full of quiet senders takes no new one, and counts what it refused.
  const size_t room = KRDeviceCommand::kMaxReceivers - command.cachedReplies();
  for (int i = 0; i < 300; ++i) {
    command.didReceive(unused_, bytesOf("KR:Spoof:1"), spoofedAddress(i), 48689);
  }
  auto stats = command.intakeStats();
  EXPECT_EQ(command.cachedReplies(), KRDeviceCommand::kMaxReceivers);
  EXPECT_EQ(stats.taken, echo + room);
  EXPECT_EQ(stats.tableFull, 300u - room);
  EXPECT_EQ(stats.evicted, 0u);
  // One of them floods: a new quiet sender takes its place; a kept-out sender that floods too
  // does not.
  for (int i = 0; i < 50; ++i) {
    command.didReceive(unused_, bytesOf("KR:Spoof:1"), spoofedAddress(7), 48689);
    command.didReceive(unused_, bytesOf("KR:Spoof:1"), spoofedAddress(299), 48689);
  }
  EXPECT_EQ(command.intakeStats().evicted, 0u);
  command.didReceive(unused_, bytesOf("KR:Newcomer:8121"), "127.9.0.3", 48689);
  EXPECT_EQ(command.intakeStats().evicted, 1u);
  // The dropped one is still known as noisy: it does not push in again.
  command.didReceive(unused_, bytesOf("KR:Spoof:1"), spoofedAddress(7), 48689);
  EXPECT_EQ(command.intakeStats().evicted, 1u);
  time.advanceSeconds(0.6);
  EXPECT_TRUE(listed("Newcomer"));
  for (const auto& d : latest_) {
    EXPECT_NE(d->mHostIp, spoofedAddress(7));
    EXPECT_NE(d->mHostIp, spoofedAddress(299));
  }
  command.stopGetDeviceList();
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
        command.didReceive(unused_, bytesOf("KR:Room:8121:x:x:zz:1e"), spoofedAddress(i), 48689);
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
