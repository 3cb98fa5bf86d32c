/*
 * Checks the bytes and checksum of ICMP echo requests without a network, then runs a ping client
 * against loopback. The client reports through a set-up callback and a delegate, and pollMain
 * drains the main queue until one of them has left a result. Set-up has to report success before
 * pinging starts.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/foundation/DispatchQueue.h"
#include "platform/net/IcmpEcho.h"

namespace {

TEST(IcmpEchoPacket, ChecksumOfTheRequestVerifiesToZero) {
  std::string p = net::icmpEchoRequest(0x1234, 7, 16);
  // An 8-byte ICMP header plus 16 payload bytes. Type 8 is an echo request, byte 4 is the high
  // byte of identifier 0x1234, and byte 7 is the low byte of sequence 7.
  ASSERT_EQ(p.size(), 24u);
  EXPECT_EQ(uint8_t(p[0]), 8);
  EXPECT_EQ(uint8_t(p[4]), 0x12);
  EXPECT_EQ(uint8_t(p[7]), 7);
  // Summing a packet with its checksum in place gives zero (all ones before inversion).
  EXPECT_EQ(net::icmpChecksum(reinterpret_cast<const uint8_t*>(p.data()), p.size()), 0);
  // 8 + 3 = 11 bytes: the checksum adds 16-bit words, so the last byte has no partner and needs
  // its own handling.
  std::string odd = net::icmpEchoRequest(1, 1, 3);
  EXPECT_EQ(net::icmpChecksum(reinterpret_cast<const uint8_t*>(odd.data()), odd.size()), 0);
}

struct Recorder : net::PingClientDelegate {
  std::optional<double> reply;
  int failures = 0, timeouts = 0;
  void pingDidReceiveReply(double s) override { reply = s; }
  void pingDidFail(const std::string&) override { ++failures; }
  void pingDidTimeout() override { ++timeouts; }
};

// Drains the main queue until the condition holds or the bound passes.
template <typename F>
bool pollMain(F done, std::chrono::seconds bound = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + bound;
  while (!done() && std::chrono::steady_clock::now() < end) {
    foundation::DispatchQueue::main().drain();
    std::this_thread::yield();
  }
  // Asking once more counts a condition that came true in the last drain before the bound.
  return done();
}

TEST(IcmpPingClient, EchoToLoopbackGivesARoundTripTime) {
  net::IcmpSocketKind kind;
  // Opening a socket first shows whether this process may use ICMP at all, and which kind the
  // client is expected to end up with.
  int probe = net::openIcmpSocket(kind);
  if (probe < 0) GTEST_SKIP() << "neither a datagram nor a raw ICMP socket is allowed here";
  ::close(probe);

  auto recorder = std::make_shared<Recorder>();
  net::IcmpPingClient client({"127.0.0.1", 0.9, 1.0}, recorder);
  // Empty means the callback has not run yet, which a plain bool could not tell from a failed
  // set-up.
  std::optional<bool> setUp;
  client.setUp([&](bool ok, const std::string&) { setUp = ok; });
  ASSERT_TRUE(pollMain([&] { return setUp.has_value(); }));
  ASSERT_TRUE(*setUp);
  EXPECT_EQ(client.socketKind(), kind);
  client.startPinging();
  ASSERT_TRUE(
      pollMain([&] { return recorder->reply || recorder->timeouts || recorder->failures; }));
  client.stop();
  ASSERT_TRUE(recorder->reply) << "socket kind " << net::icmpSocketKindName(kind);
  EXPECT_GE(*recorder->reply, 0.0);
  EXPECT_LT(*recorder->reply, 0.9);
}

TEST(IcmpPingClient, AnUnresolvableHostFailsTheSetUp) {
  auto recorder = std::make_shared<Recorder>();
  net::IcmpPingClient client({"", 0.9, 1.0}, recorder);
  std::optional<bool> setUp;
  std::string error;
  client.setUp([&](bool ok, const std::string& e) {
    setUp = ok;
    error = e;
  });
  // This must be an ASSERT: reading the optional below is undefined while it is empty.
  ASSERT_TRUE(pollMain([&] { return setUp.has_value(); }));
  EXPECT_FALSE(*setUp);
  EXPECT_FALSE(error.empty());
}

}  // namespace
