/*
 * Runs UDP and TCP sockets between two network namespaces joined by a veth pair, for cases
 * loopback cannot show: broadcasts, a host that never answers, and an interface list with a known
 * content. Sockets are created and started inside runIn, because a socket belongs to the namespace
 * it was opened in. Their callbacks are then awaited outside it with waitFor.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "net/NetTestSupport.h"
#include "platform/net/AsyncTcpSocket.h"
#include "platform/net/AsyncUdpSocket.h"
#include "platform/net/InterfaceSnapshot.h"
#include "support/NetNamespacePair.h"

// Traffic here stays inside two namespaces the test creates; broadcasts in particular never
// touch the host's network.

using namespace nettest;

TEST(NetNamespace, BroadcastFromOneNamespaceReachesAListenerInTheOther) {
  testsupport::NetNamespacePair pair;
  KORVIA_REQUIRE_NETNS(pair);

  UdpRecorder listenerEvents, senderEvents;
  // Declared after the recorders, so the sockets are destroyed first and never outlive their
  // delegates.
  std::unique_ptr<net::AsyncUdpSocket> listener, sender;
  uint16_t port = 0;
  ASSERT_TRUE(pair.runIn(pair.b(), [&] {
    listener = std::make_unique<net::AsyncUdpSocket>(&listenerEvents);
    // Bound to the wildcard address because Linux does not deliver broadcasts to a socket bound to
    // one host address.
    ASSERT_FALSE(listener->bind("0.0.0.0", 0, true));
    ASSERT_FALSE(listener->beginReceiving());
    port = listener->localPort();
  }));
  // A failed ASSERT inside the lambda leaves only the lambda. If binding failed there, the port is
  // still 0 and the test stops here.
  ASSERT_NE(port, 0);
  ASSERT_TRUE(pair.runIn(pair.a(), [&] {
    sender = std::make_unique<net::AsyncUdpSocket>(&senderEvents);
    // Permission has to come before the send. The next test shows the same send being refused
    // without it.
    ASSERT_FALSE(sender->enableBroadcast(true));
    sender->send(bytes("who is there?"), pair.broadcast(), port, 1.0, 5);
  }));
  ASSERT_TRUE(waitFor([&] { return !listenerEvents.received.empty(); }));
  EXPECT_EQ(listenerEvents.received[0].data, "who is there?");
  EXPECT_EQ(listenerEvents.received[0].host, pair.a().address);
  EXPECT_EQ(senderEvents.sent, std::vector<int64_t>{5});
}

TEST(NetNamespace, BroadcastWithoutPermissionIsRefused) {
  testsupport::NetNamespacePair pair;
  KORVIA_REQUIRE_NETNS(pair);
  UdpRecorder events;
  std::unique_ptr<net::AsyncUdpSocket> sender;
  ASSERT_TRUE(pair.runIn(pair.a(), [&] {
    sender = std::make_unique<net::AsyncUdpSocket>(&events);
    // No listener is needed: the system refuses the send itself with EACCES, which must come back
    // with tag 3.
    sender->send(bytes("x"), pair.broadcast(), 9, 3);
  }));
  ASSERT_TRUE(waitFor([&] { return !events.notSent.empty(); }));
  EXPECT_EQ(events.notSent[0].first, 3);
  EXPECT_EQ(events.notSent[0].second.domain, "posix");
  EXPECT_EQ(events.notSent[0].second.code, EACCES);
}

TEST(NetNamespace, TcpConnectsAcrossTheVethPairAndTimesOutOnAMissingHost) {
  testsupport::NetNamespacePair pair;
  KORVIA_REQUIRE_NETNS(pair);
  TcpRecorder server, client, lost;
  std::unique_ptr<net::AsyncTcpSocket> listener, socket, nowhere;
  ASSERT_TRUE(pair.runIn(pair.b(), [&] {
    listener = std::make_unique<net::AsyncTcpSocket>(&server);
    ASSERT_FALSE(listener->accept(pair.b().address, 0));
  }));
  ASSERT_TRUE(pair.runIn(pair.a(), [&] {
    socket = std::make_unique<net::AsyncTcpSocket>(&client);
    // The port can be read from this side, since the listener was set up in the other namespace by
    // the previous step.
    ASSERT_FALSE(socket->connect(pair.b().address, listener->localPort(), 2.0));
    // Nobody answers for .99 in this subnet: the attempt hangs until its time-out.
    nowhere = std::make_unique<net::AsyncTcpSocket>(&lost);
    ASSERT_FALSE(
        nowhere->connect(pair.a().address.substr(0, pair.a().address.rfind('.')) + ".99", 9, 0.3));
  }));
  ASSERT_TRUE(
      waitFor([&] { return client.has(TcpEvent::Connect) && server.accepted.size() == 1; }));
  EXPECT_EQ(server.accepted[0]->connectedHost(), pair.a().address);
  ASSERT_TRUE(waitFor([&] { return lost.has(TcpEvent::Disconnect); }));
  // Looking at the first event also rules out a Connect before the time-out, since a Connect
  // carries no error.
  EXPECT_TRUE(net::isSocketError(lost.events[0].error, net::kSocketConnectTimeoutError))
      << lost.events[0].error->message;
}

TEST(NetNamespace, SnapshotInsideANamespaceShowsItsVethEnd) {
  testsupport::NetNamespacePair pair;
  KORVIA_REQUIRE_NETNS(pair);
  net::InterfaceSnapshot snapshot;
  // The interfaces must be read inside runIn to get those of the namespace. The result is plain
  // data that can be examined outside.
  ASSERT_TRUE(pair.runIn(pair.a(), [&] { snapshot = net::InterfaceSnapshot::current(); }));
  auto veth = snapshot.named(pair.a().device);
  ASSERT_TRUE(veth);
  EXPECT_EQ(veth->address, pair.a().address);
  EXPECT_EQ(veth->netmask, pair.netmask());
  EXPECT_EQ(veth->broadcast, pair.broadcast());
  EXPECT_TRUE(veth->up);
  EXPECT_TRUE(veth->broadcastCapable);
  EXPECT_FALSE(veth->loopback);
  // Six bytes as two hex digits each plus five colons: 12 + 5 = 17.
  EXPECT_EQ(veth->hardwareAddress.size(), 17u) << veth->hardwareAddress;
  // The other end lies in the subnet of this veth, so the lookup must pick it.
  EXPECT_EQ(snapshot.interfaceReaching(pair.b().address), veth);
}
