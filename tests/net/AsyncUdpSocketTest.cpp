/*
 * Sends real datagrams between sockets on loopback addresses and checks what their delegates hear.
 * Most tests bind to port 0, read the port the system chose with localPort, and hand it to the
 * other side. Results arrive as delegate callbacks, so a test has to run the main queue with
 * waitFor before it looks at a recorder. The last test instead gives its socket a serial queue
 * that it holds blocked, to see what happens to datagrams nobody takes in.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <string>
#include <vector>

#include "net/NetTestSupport.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/net/AsyncUdpSocket.h"
#include "platform/net/IoThread.h"

using namespace nettest;
using net::AsyncUdpSocket;

TEST(AsyncUdpSocket, DatagramArrivesWithTheSendersAddressAndPort) {
  UdpRecorder receiver;
  AsyncUdpSocket listening(&receiver);
  ASSERT_FALSE(listening.bind("127.0.0.1", 0));
  ASSERT_FALSE(listening.beginReceiving());
  uint16_t port = listening.localPort();
  ASSERT_NE(port, 0);

  UdpRecorder sender;
  AsyncUdpSocket sending(&sender);
  ASSERT_FALSE(sending.bind("127.0.0.2", 0));
  sending.send(bytes("first"), "127.0.0.1", port, 1);
  // This overload takes 2.0 before the tag. The tag is still the last argument, so the sent list
  // must read 1, 2.
  sending.send(bytes("second"), "127.0.0.1", port, 2.0, 2);
  // Both sides are awaited because arrival and completion of a send are separate callbacks on
  // separate delegates.
  ASSERT_TRUE(waitFor([&] { return receiver.received.size() == 2 && sender.sent.size() == 2; }));
  EXPECT_EQ(receiver.received[0].data, "first");
  EXPECT_EQ(receiver.received[1].data, "second");
  EXPECT_EQ(receiver.received[0].host, "127.0.0.2");
  EXPECT_EQ(receiver.received[0].port, sending.localPort());
  EXPECT_EQ(sender.sent, (std::vector<int64_t>{1, 2}));
}

TEST(AsyncUdpSocket, UnboundSocketSendsFromAnEphemeralPortAndCanBeAnswered) {
  UdpRecorder a, b;
  AsyncUdpSocket server(&a), client(&b);
  ASSERT_FALSE(server.bind("127.0.0.1", 0));
  ASSERT_FALSE(server.beginReceiving());
  // Receiving starts on a socket that was never bound, and this must succeed. The answer can only
  // be heard if the port the question leaves from is also the one being read.
  ASSERT_FALSE(client.beginReceiving());
  client.send(bytes("question"), "127.0.0.1", server.localPort(), 0);
  ASSERT_TRUE(waitFor([&] { return !a.received.empty(); }));
  // The port is read after the question arrived, when the send has surely given the client one.
  EXPECT_NE(client.localPort(), 0);
  EXPECT_EQ(a.received[0].port, client.localPort());
  server.send(bytes("answer"), a.received[0].host, a.received[0].port, 0);
  ASSERT_TRUE(waitFor([&] { return !b.received.empty(); }));
  EXPECT_EQ(b.received[0].data, "answer");
  EXPECT_EQ(b.received[0].port, server.localPort());
}

TEST(AsyncUdpSocket, ReuseLetsTwoSocketsBindOnePort) {
  struct Case {
    bool reuse;
    bool secondBinds;
  };
  // Both sockets get the same reuse setting. Without it the second bind has to fail, as the first
  // socket still holds the port within the same loop pass.
  for (const Case& tc : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(tc.reuse ? "reuse" : "no reuse");
    AsyncUdpSocket first, second;
    ASSERT_FALSE(first.bind("127.0.0.1", 0, tc.reuse));
    auto error = second.bind("127.0.0.1", first.localPort(), tc.reuse);
    if (tc.secondBinds) {
      EXPECT_FALSE(error) << error->message;
    } else {
      EXPECT_TRUE(net::isPosixError(error, EADDRINUSE));
    }
  }
}

TEST(AsyncUdpSocket, BadDestinationIsReportedAsNotSent) {
  UdpRecorder recorder;
  AsyncUdpSocket socket(&recorder);
  // The destination is no numeric address. The failure comes back through didNotSend with tag 4,
  // not from the send call.
  socket.send(bytes("x"), "nowhere", 9, 4);
  ASSERT_TRUE(waitFor([&] { return !recorder.notSent.empty(); }));
  EXPECT_EQ(recorder.notSent[0].first, 4);
  EXPECT_EQ(recorder.notSent[0].second.domain, "socket");
  EXPECT_EQ(recorder.notSent[0].second.code, net::kSocketBadParamError);
  // An IPv6 address is turned down with the same code, but here bind returns the error directly.
  EXPECT_TRUE(net::isSocketError(socket.bind("::1", 0), net::kSocketBadParamError));
}

TEST(AsyncUdpSocket, CloseReportsNoErrorAndAClearedDelegateHearsNothing) {
  UdpRecorder receiver;
  AsyncUdpSocket listening(&receiver);
  ASSERT_FALSE(listening.bind("127.0.0.1", 0));
  ASSERT_FALSE(listening.beginReceiving());
  AsyncUdpSocket sending;
  sending.send(bytes("one"), "127.0.0.1", listening.localPort(), 0);
  ASSERT_TRUE(waitFor([&] { return receiver.received.size() == 1; }));

  // The delegate is cleared before the second datagram and before close, so neither a receive nor
  // a close may reach the recorder: its count stays at 1 and its closed list stays empty.
  listening.setDelegate(nullptr);
  sending.send(bytes("two"), "127.0.0.1", listening.localPort(), 0);
  listening.close();
  // What the I/O thread took before the close is on the main queue by now, and runs there.
  net::waitForIoThread();
  foundation::DispatchQueue::main().drain();
  EXPECT_EQ(receiver.received.size(), 1u);
  EXPECT_TRUE(receiver.closed.empty());

  UdpRecorder other;
  AsyncUdpSocket closing(&other);
  ASSERT_FALSE(closing.bind("127.0.0.1", 0));
  closing.close();
  EXPECT_TRUE(closing.isClosed());
  ASSERT_TRUE(waitFor([&] { return !other.closed.empty(); }));
  // There is an entry, but it holds no error: a close asked for by the socket's user is reported
  // with an empty optional.
  EXPECT_FALSE(other.closed[0]);
  // A closed socket can be bound again.
  EXPECT_FALSE(closing.bind("127.0.0.1", 0));
}

// A peer sending faster than the delegate takes datagrams in: with a limit, the socket stops
// reading once that many wait, and the system's buffer drops the excess instead of the delegate
// queue growing by one task per datagram.
TEST(AsyncUdpSocket, PendingReceivesAreBoundedWhileTheDelegateIsBusy) {
  // The callbacks run on the serial queue while the test thread reads the results, hence the
  // atomics.
  struct Counter : net::AsyncUdpSocketDelegate {
    std::atomic<int> datagrams{0};
    std::atomic<bool> markerSeen{false};
    void didReceive(AsyncUdpSocket&, const std::vector<uint8_t>& data, const std::string&,
                    uint16_t) override {
      // The length test comes first, so no string is built for the 1000-byte payloads.
      if (data.size() == 6 && std::string(data.begin(), data.end()) == "marker") {
        markerSeen = true;
      } else {
        ++datagrams;
      }
    }
  } counter;
  // The queue and the counter are declared before the socket and therefore outlive it.
  auto queue = foundation::DispatchQueue::serial("com.korvia.test.busy-delegate");
  AsyncUdpSocket listening(&counter, *queue);
  listening.setMaxPendingReceives(8);
  ASSERT_FALSE(listening.bind("127.0.0.1", 0));
  ASSERT_FALSE(listening.beginReceiving());
  uint16_t port = listening.localPort();

  // The delegate's queue is busy until released.
  std::promise<void> release;
  // A shared future can be copied into the queued task, which a plain future cannot.
  auto released = release.get_future().share();
  queue->async([released] { released.wait(); });

  PosixSocket peer(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<char> payload(1000, 'x');
  // Far above the limit of 8 waiting receives, and large enough for the final check to tell: a
  // bounded socket must deliver fewer than 3000 / 3 = 1000.
  constexpr int kSent = 3000;
  for (int i = 0; i < kSent; ++i) {
    ::sendto(peer.fd(), payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to),
             sizeof to);
  }
  // Releasing only after the last send makes the whole burst meet a blocked delegate.
  release.set_value();
  // Whatever survived arrives before a marker sent after it.
  ASSERT_TRUE(waitFor([&] {
    ::sendto(peer.fd(), "marker", 6, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // The marker is sent again on each poll since it may be dropped too while the buffer is full.
    // Extra markers do no harm, as they only set the flag again.
    return counter.markerSeen.load();
  }));
  // An empty synchronous task on a serial queue returns after the tasks queued ahead of it, so the
  // count includes them.
  queue->sync([] {});
  EXPECT_GT(counter.datagrams.load(), 0);
  // The 8 waiting plus what the system's buffer held; without the limit nearly all of them.
  EXPECT_LT(counter.datagrams.load(), kSent / 3) << counter.datagrams.load();
}
