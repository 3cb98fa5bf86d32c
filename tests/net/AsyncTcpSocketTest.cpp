#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <future>

#include "net/NetTestSupport.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/AsyncTcpSocket.h"
#include "platform/net/AsyncUdpSocket.h"
#include "platform/net/IoThread.h"
#include "platform/net/WriteBatch.h"
#include "support/LoopbackPeer.h"
#include "support/VirtualTime.h"

using namespace nettest;
using foundation::RunLoop;
using net::AsyncTcpSocket;

namespace {

// A client socket connected to a blocking POSIX peer on 127.0.0.1.
struct Connected {
  TcpRecorder recorder;
  AsyncTcpSocket socket{&recorder};
  PosixSocket listener = boundTcp("127.0.0.1");
  PosixSocket peer;

  explicit Connected(bool wait = true) {
    EXPECT_FALSE(socket.connect("127.0.0.1", boundPort(listener.fd()), 2.0));
    peer = acceptOne(listener);
    if (wait) {
      EXPECT_TRUE(waitFor([&] { return recorder.has(TcpEvent::Connect); }));
    }
  }
};

}  // namespace

TEST(AsyncTcpSocket, ConnectReportsPeerAndLocalEnd) {
  Connected c;
  ASSERT_TRUE(c.peer);
  EXPECT_TRUE(c.socket.isConnected());
  uint16_t port = boundPort(c.listener.fd());
  EXPECT_EQ(c.recorder.events.front().data, "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(c.socket.connectedHost(), "127.0.0.1");
  EXPECT_EQ(c.socket.connectedPort(), port);
  EXPECT_NE(c.socket.localPort(), 0);
  EXPECT_FALSE(c.socket.setNoDelay(true));
}

TEST(AsyncTcpSocket, TerminatorReadCompletesAcrossSeveralSmallWrites) {
  Connected c;
  c.socket.readToData("\r\n\r\n", 5.0, 11);
  c.socket.readToData("\n", 5.0, 12);
  ASSERT_TRUE(sendAll(c.peer, "HTTP/1.1 200 OK\r\n"));
  ASSERT_TRUE(sendAll(c.peer, "Content-Length: 0\r\n"));
  ASSERT_TRUE(sendAll(c.peer, "\r"));
  // Nothing completes while the terminator is still incomplete: once the socket has taken every
  // byte and the I/O thread has handed on what it made of them, no read is reported.
  ASSERT_TRUE(waitFor([&] { return testsupport::peerHasReadEverything(c.peer.fd()); }));
  net::waitForIoThread();
  foundation::DispatchQueue::main().drain();
  EXPECT_FALSE(c.recorder.has(TcpEvent::Read));
  ASSERT_TRUE(sendAll(c.peer, "\nnext"));
  ASSERT_TRUE(sendAll(c.peer, " line\nrest"));
  ASSERT_TRUE(waitFor([&] { return c.recorder.count(TcpEvent::Read) == 2; }));
  auto reads = c.recorder.of(TcpEvent::Read);
  EXPECT_EQ(reads[0].data, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(reads[0].tag, 11);
  EXPECT_EQ(reads[1].data, "next line\n");
  EXPECT_EQ(reads[1].tag, 12);
  // What is left stays buffered for the next read.
  c.socket.readAvailable(5.0, 13);
  ASSERT_TRUE(waitFor([&] { return c.recorder.count(TcpEvent::Read) == 3; }));
  EXPECT_EQ(c.recorder.of(TcpEvent::Read)[2].data, "rest");
}

TEST(AsyncTcpSocket, ReadsAreServedInQueueOrderWithTheirTags) {
  struct Case {
    const char* name;
    std::string sent;
    std::vector<std::string> expected;
  };
  // Each queue below: length 3, terminator "\n", whatever remains.
  const std::vector<Case> cases = {
      {"all in one chunk", "abcde\nxyz", {"abc", "de\n", "xyz"}},
      {"terminator right after length", "abc\nz", {"abc", "\n", "z"}},
      {"binary bytes",
       std::string("\0\1\2\3\n\xff", 6),
       {std::string("\0\1\2", 3), "\3\n", "\xff"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Connected c;
    c.socket.readToLength(3, 5.0, 1);
    c.socket.readToData("\n", 5.0, 2);
    c.socket.readAvailable(5.0, 3);
    ASSERT_TRUE(sendAll(c.peer, tc.sent));
    ASSERT_TRUE(waitFor([&] { return c.recorder.count(TcpEvent::Read) == 3; }));
    auto reads = c.recorder.of(TcpEvent::Read);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(reads[i].data, tc.expected[i]);
      EXPECT_EQ(reads[i].tag, static_cast<int64_t>(i + 1));
    }
  }
}

TEST(AsyncTcpSocket, ReadTimeoutEndsTheConnectionWithTimeoutError) {
  Connected c;
  c.socket.readToData("\n", 0.1, 5);
  ASSERT_TRUE(sendAll(c.peer, "no terminator"));
  ASSERT_TRUE(waitFor([&] { return c.recorder.has(TcpEvent::Disconnect); }));
  EXPECT_FALSE(c.recorder.has(TcpEvent::Read));
  auto error = c.recorder.of(TcpEvent::Disconnect)[0].error;
  EXPECT_TRUE(net::isSocketError(error, net::kSocketReadTimeoutError)) << error->message;
  EXPECT_TRUE(c.socket.isDisconnected());
}

TEST(AsyncTcpSocket, TimeoutsRunOnTheSchedulersClock) {
  testsupport::VirtualTime time;
  Connected c;
  c.socket.readToLength(4, 0.05, 1);
  // Real time passing does not fire a time-out on the virtual clock (the pause is the point)...
  RunLoop::runFor(std::chrono::milliseconds(100));
  EXPECT_FALSE(c.recorder.has(TcpEvent::Disconnect));
  // ...advancing it does.
  time.advanceSeconds(0.05);
  ASSERT_TRUE(waitFor([&] { return c.recorder.has(TcpEvent::Disconnect); }));
  EXPECT_TRUE(net::isSocketError(c.recorder.of(TcpEvent::Disconnect)[0].error,
                                 net::kSocketReadTimeoutError));
}

TEST(AsyncTcpSocket, CallbacksArriveOnTheChosenQueue) {
  auto queue = foundation::DispatchQueue::serial("com.korvia.test.net.callbacks");
  struct QueueCheck : TcpRecorder {
    foundation::DispatchQueue* expected = nullptr;
    std::atomic<int> wrongQueue{0};
    std::atomic<bool> done{false};
    void didConnect(AsyncTcpSocket& s, const std::string& h, uint16_t p) override {
      wrongQueue += foundation::DispatchQueue::current() != expected;
      s.readToData("\n", 5.0, 1);
    }
    void didRead(AsyncTcpSocket&, const net::Bytes&, int64_t) override {
      wrongQueue += foundation::DispatchQueue::current() != expected;
      done = true;
    }
  } check;
  check.expected = queue.get();
  AsyncTcpSocket socket(&check, *queue);
  PosixSocket listener = boundTcp("127.0.0.1");
  ASSERT_FALSE(socket.connect("127.0.0.1", boundPort(listener.fd()), 2.0));
  PosixSocket peer = acceptOne(listener);
  ASSERT_TRUE(sendAll(peer, "hello\n"));
  ASSERT_TRUE(waitFor([&] { return check.done.load(); }));
  EXPECT_EQ(check.wrongQueue, 0);
  // The peer's close is still to be delivered on the other queue: detach and let a callback
  // already running there finish before the recorder goes.
  socket.setDelegate(nullptr);
  queue->sync([] {});
}

TEST(AsyncTcpSocket, PeerCloseIsReportedAfterTheDataItSent) {
  Connected c;
  c.socket.readToData("\n", 5.0, 1);
  ASSERT_TRUE(sendAll(c.peer, "bye\n"));
  c.peer.reset();
  ASSERT_TRUE(waitFor([&] { return c.recorder.has(TcpEvent::Disconnect); }));
  ASSERT_EQ(c.recorder.events.size(), 3u);
  EXPECT_EQ(c.recorder.events[1].kind, TcpEvent::Read);
  EXPECT_EQ(c.recorder.events[1].data, "bye\n");
  auto error = c.recorder.events[2].error;
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "socket");
  EXPECT_EQ(error->code, 7);
}

TEST(AsyncTcpSocket, PeerCloseIsNoticedWithoutAnyQueuedRead) {
  Connected c;
  c.peer.reset();
  ASSERT_TRUE(waitFor([&] { return c.recorder.has(TcpEvent::Disconnect); }));
  EXPECT_TRUE(
      net::isSocketError(c.recorder.of(TcpEvent::Disconnect)[0].error, net::kSocketClosedError));
}

TEST(AsyncTcpSocket, PeerResetReportsTheErrorNumber) {
  Connected c;
  linger hard{1, 0};  // close with RST
  ASSERT_EQ(::setsockopt(c.peer.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
  c.peer.reset();
  ASSERT_TRUE(waitFor([&] { return c.recorder.has(TcpEvent::Disconnect); }));
  auto error = c.recorder.of(TcpEvent::Disconnect)[0].error;
  EXPECT_TRUE(net::isPosixError(error, ECONNRESET)) << (error ? error->message : "no error");
}

TEST(AsyncTcpSocket, RefusedConnectReportsTheErrorNumber) {
  // Bound but not listening: connections to this port are refused, and nobody else gets it.
  PosixSocket closedPort = boundTcp("127.0.0.1", false);
  TcpRecorder recorder;
  AsyncTcpSocket socket(&recorder);
  ASSERT_FALSE(socket.connect("127.0.0.1", boundPort(closedPort.fd()), 2.0));
  ASSERT_TRUE(waitFor([&] { return recorder.has(TcpEvent::Disconnect); }));
  ASSERT_EQ(recorder.events.size(), 1u);
  auto error = recorder.events[0].error;
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "posix");
  EXPECT_EQ(error->code, ECONNREFUSED);
}

// A listener whose accept queue is full (backlog 0, one connection waiting) drops further
// handshakes, so a new connection hangs in "connecting" until the queue frees up.
struct FullListener {
  PosixSocket listener = boundTcp("127.0.0.1", true, 0);
  uint16_t port = boundPort(listener.fd());
  TcpRecorder fillerEvents;
  AsyncTcpSocket filler{&fillerEvents};

  bool fill() {
    return !filler.connect("127.0.0.1", port, 2.0) &&
           waitFor([&] { return fillerEvents.has(TcpEvent::Connect); });
  }
};

TEST(AsyncTcpSocket, ConnectTimeoutReportsCode3) {
  FullListener full;
  ASSERT_TRUE(full.fill());
  TcpRecorder recorder;
  AsyncTcpSocket socket(&recorder);
  ASSERT_FALSE(socket.connect("127.0.0.1", full.port, 0.2));
  ASSERT_TRUE(waitFor([&] { return recorder.has(TcpEvent::Disconnect); }));
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_TRUE(net::isSocketError(recorder.events[0].error, net::kSocketConnectTimeoutError))
      << recorder.events[0].error->message;
}

TEST(AsyncTcpSocket, ConnectThatCannotStartReturnsAnError) {
  struct Case {
    const char* host;
    int code;
  };
  for (const Case& tc : {Case{"not-an-address", net::kSocketBadParamError},
                         Case{"192.168.1", net::kSocketBadParamError}}) {
    SCOPED_TRACE(tc.host);
    TcpRecorder recorder;
    AsyncTcpSocket socket(&recorder);
    auto error = socket.connect(tc.host, 80, 1.0);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "socket");
    EXPECT_EQ(error->code, tc.code);
    EXPECT_TRUE(socket.isDisconnected());
  }
  Connected c;
  auto again = c.socket.connect("127.0.0.1", 1, 1.0);
  EXPECT_TRUE(net::isSocketError(again, net::kSocketBadConfigError));
  EXPECT_TRUE(c.socket.isConnected());
}

TEST(AsyncTcpSocket, WritesQueuedWhileConnectingGoOutInOrderOnceConnected) {
  FullListener full;
  ASSERT_TRUE(full.fill());
  TcpRecorder recorder;
  AsyncTcpSocket socket(&recorder);
  ASSERT_FALSE(socket.connect("127.0.0.1", full.port, 5.0));
  socket.write(std::string_view("one "), -1, 1);
  socket.write(std::string_view("two "), -1, 2);
  socket.write(std::string_view("three"), -1, 3);
  // Nothing is in progress before the connection is up: all three wait.
  EXPECT_TRUE(socket.isConnecting());
  EXPECT_EQ(socket.queneCount(), 3u);
  // Taking the filler off the queue lets the handshake through on its next try.
  PosixSocket first = acceptOne(full.listener);
  PosixSocket peer = acceptOne(full.listener);
  ASSERT_TRUE(peer);
  EXPECT_EQ(receiveBytes(peer, 13), "one two three");
  ASSERT_TRUE(waitFor([&] { return recorder.count(TcpEvent::Write) == 3; }));
  ASSERT_EQ(recorder.events[0].kind, TcpEvent::Connect);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(recorder.events[1 + i].tag, i + 1);
  EXPECT_EQ(socket.queneCount(), 0u);
}

TEST(AsyncTcpSocket, ASharedBufferIsHeldByReferenceUntilItsWriteIsDone) {
  FullListener full;
  ASSERT_TRUE(full.fill());
  TcpRecorder recorder;
  AsyncTcpSocket socket(&recorder);
  ASSERT_FALSE(socket.connect("127.0.0.1", full.port, 5.0));
  auto shared = std::make_shared<const net::Bytes>(net::Bytes{'p', 'i', 'c', '!'});
  socket.write(shared, -1, 1);
  socket.write(shared, -1, 2);
  // Queued behind the handshake: both writes hold the one buffer, neither copied it.
  EXPECT_EQ(socket.queneCount(), 2u);
  EXPECT_EQ(shared.use_count(), 3);
  PosixSocket first = acceptOne(full.listener);
  PosixSocket peer = acceptOne(full.listener);
  ASSERT_TRUE(peer);
  EXPECT_EQ(receiveBytes(peer, 8), "pic!pic!");
  ASSERT_TRUE(waitFor([&] { return recorder.count(TcpEvent::Write) == 2; }));
  EXPECT_TRUE(waitFor([&] { return shared.use_count() == 1; }));
}

TEST(AsyncTcpSocket, TheSendQueueKnowsItsBacklog) {
  // What a paced writer reads instead of keeping its own copy: writes waiting, bytes not yet
  // written and when the oldest unfinished write was asked for.
  FullListener full;
  ASSERT_TRUE(full.fill());
  TcpRecorder recorder;
  AsyncTcpSocket socket(&recorder);
  testsupport::VirtualTime time;
  EXPECT_EQ(socket.writeBacklog().unwrittenBytes, 0u);
  ASSERT_FALSE(socket.connect("127.0.0.1", full.port, 60.0));
  const double first = foundation::wallMs();
  socket.write(net::Bytes(1000, 'a'), -1, 1);
  time.advance(foundation::milliseconds(40));
  socket.write(std::make_shared<const net::Bytes>(2000, 'b'), -1, 2);
  auto b = socket.writeBacklog();
  EXPECT_EQ(b.queuedWrites, 2u);
  EXPECT_EQ(b.unfinishedWrites, 2u);
  EXPECT_EQ(b.unwrittenBytes, 3000u);
  EXPECT_DOUBLE_EQ(b.oldestRequestedMs, first);

  PosixSocket filler = acceptOne(full.listener);
  PosixSocket peer = acceptOne(full.listener);
  ASSERT_TRUE(peer);
  EXPECT_EQ(receiveBytes(peer, 3000).size(), 3000u);
  ASSERT_TRUE(waitFor([&] { return recorder.count(TcpEvent::Write) == 2; }));
  b = socket.writeBacklog();
  EXPECT_EQ(b.queuedWrites, 0u);
  EXPECT_EQ(b.unwrittenBytes, 0u);
  EXPECT_EQ(b.oldestRequestedMs, 0.0);

  // A close lets go of whatever was still to write.
  socket.write(net::Bytes(500, 'c'), -1, 3);
  socket.disconnect();
  b = socket.writeBacklog();
  EXPECT_EQ(b.unfinishedWrites, 0u);
  EXPECT_EQ(b.unwrittenBytes, 0u);
  EXPECT_EQ(b.oldestRequestedMs, 0.0);
}

TEST(AsyncTcpSocket, SendsQueuedInABatchGoOutInOrderWhenTheOutermostBatchEnds) {
  Connected a, b;
  // A datagram socket too, already open (opening serves its queue at once).
  PosixSocket datagrams(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  auto sa = loopback("127.0.0.1", 0);
  ASSERT_EQ(::bind(datagrams.fd(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  const uint16_t port = boundPort(datagrams.fd());
  UdpRecorder sender;
  net::AsyncUdpSocket sending(&sender);
  sending.send(bytes("d0"), "127.0.0.1", port, 0);
  EXPECT_EQ(receiveBytes(datagrams, 2), "d0");
  // The datagram arrives before its send completes on the I/O thread, and a completion serves
  // the next send at once: the batch below starts once that send is done.
  ASSERT_TRUE(waitFor([&] { return sender.sent.size() == 1; }));
  auto nothingArrived = [](const PosixSocket& peer) {
    char c;
    return ::recv(peer.fd(), &c, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
  };
  {
    net::WriteBatch outer;
    {
      net::WriteBatch inner;
      a.socket.write(std::string_view("a1 "), -1, 1);
      b.socket.write(std::string_view("b1 "), -1, 1);
      sending.send(bytes("d1"), "127.0.0.1", port, 1);
    }
    a.socket.write(std::string_view("a2"), -1, 2);
    // Held while a batch lives: the I/O thread has nothing to do for these sockets yet.
    net::waitForIoThread();
    EXPECT_TRUE(nothingArrived(a.peer));
    EXPECT_TRUE(nothingArrived(b.peer));
    EXPECT_TRUE(nothingArrived(datagrams));
  }
  EXPECT_EQ(receiveBytes(a.peer, 5), "a1 a2");
  EXPECT_EQ(receiveBytes(b.peer, 3), "b1 ");
  EXPECT_EQ(receiveBytes(datagrams, 2), "d1");
  ASSERT_TRUE(waitFor([&] { return a.recorder.count(TcpEvent::Write) == 2; }));
  ASSERT_TRUE(waitFor([&] { return b.recorder.count(TcpEvent::Write) == 1; }));
  auto writes = a.recorder.of(TcpEvent::Write);
  EXPECT_EQ(writes[0].tag, 1);
  EXPECT_EQ(writes[1].tag, 2);
}

TEST(AsyncTcpSocket, AWriteOnAnIdleConnectionLeavesFromTheCallersThread) {
  // The I/O thread is held throughout: what arrives went out from this thread, alone or at the
  // end of a batch, and its didWrite still comes.
  Connected a, b;
  {
    net::IoThreadHold held;
    a.socket.write(std::string_view("alone "), -1, 1);
    EXPECT_EQ(receiveBytes(a.peer, 6), "alone ");
    {
      net::WriteBatch batch;
      a.socket.write(std::string_view("x"), -1, 2);
      b.socket.write(std::string_view("y"), -1, 1);
      a.socket.write(std::string_view("z"), -1, 3);
    }
    EXPECT_EQ(receiveBytes(a.peer, 2), "xz");
    EXPECT_EQ(receiveBytes(b.peer, 1), "y");
    EXPECT_EQ(a.socket.writeBacklog().unfinishedWrites, 0u);
  }
  ASSERT_TRUE(waitFor([&] { return a.recorder.count(TcpEvent::Write) == 3; }));
  auto writes = a.recorder.of(TcpEvent::Write);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(writes[i].tag, i + 1);
}

TEST(AsyncTcpSocket, WhatTheSystemCannotTakeAtOnceIsFinishedByTheIoThreadInOrder) {
  // The peer does not read at first, so only part of the large write (more than the system
  // buffers for a connection nobody reads) fits; the rest and the write queued behind it go out
  // from the I/O thread, every byte once and in order.
  Connected c;
  // More waits behind the huge write than a connection may hold by default.
  c.socket.setWriteBacklogLimit(64 * 1024 * 1024);
  std::string big(16 * 1024 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  {
    net::IoThreadHold held;
    c.socket.write(std::string_view(big), -1, 1);
    c.socket.write(std::string_view("tail"), -1, 2);
    auto backlog = c.socket.writeBacklog();
    EXPECT_EQ(backlog.queuedWrites, 2u);
    EXPECT_GT(backlog.unwrittenBytes, 4u);
    EXPECT_LT(backlog.unwrittenBytes, big.size() + 4);
  }
  EXPECT_TRUE(receiveBytes(c.peer, big.size() + 4) == big + "tail");
  ASSERT_TRUE(waitFor([&] { return c.recorder.count(TcpEvent::Write) == 2; }));
  EXPECT_EQ(c.recorder.of(TcpEvent::Write)[0].tag, 1);
  EXPECT_EQ(c.socket.writeBacklog().unwrittenBytes, 0u);
}

TEST(AsyncTcpSocket, AnUnreportedWriteGoesOutLikeAnyOtherButReportsNothing) {
  Connected c;
  c.socket.setWriteBacklogLimit(64 * 1024 * 1024);
  const int64_t silent = AsyncTcpSocket::kUnreportedTag;
  // Sent at once from this thread on an idle connection...
  c.socket.write(std::string_view("one"), -1, silent);
  c.socket.write(std::string_view("two"), -1, 2);
  EXPECT_EQ(receiveBytes(c.peer, 6), "onetwo");
  // ...and finished by the I/O thread behind a write the system cannot take at once.
  std::string big(16 * 1024 * 1024, 'b');
  c.socket.write(std::string_view(big), -1, silent);
  c.socket.write(std::string_view("tail"), -1, silent);
  c.socket.write(std::string_view("end"), -1, 3);
  EXPECT_TRUE(receiveBytes(c.peer, big.size() + 7) == big + "tailend");
  // Reports come in the order of the writes: once the last is in, none can follow.
  ASSERT_TRUE(waitFor([&] { return c.recorder.count(TcpEvent::Write) == 2; }));
  EXPECT_EQ(c.recorder.of(TcpEvent::Write)[0].tag, 2);
  EXPECT_EQ(c.recorder.of(TcpEvent::Write)[1].tag, 3);
  EXPECT_EQ(c.socket.writeBacklog().queuedWrites, 0u);
}

TEST(AsyncTcpSocket, QueneCountsWritesBehindAStalledWriteUntilTheWriteTimesOut) {
  // The peer never reads, so a large write cannot finish.
  PosixSocket listener = boundTcp("127.0.0.1", true, 16, 4096);
  TcpRecorder recorder;
  AsyncTcpSocket socket(&recorder);
  ASSERT_FALSE(socket.connect("127.0.0.1", boundPort(listener.fd()), 2.0));
  PosixSocket peer = acceptOne(listener);
  ASSERT_TRUE(waitFor([&] { return recorder.has(TcpEvent::Connect); }));
  socket.setWriteBacklogLimit(64 * 1024 * 1024);
  socket.write(net::Bytes(16 * 1024 * 1024, 'x'), 0.3, 1);
  socket.write(std::string_view("a"), -1, 2);
  socket.write(std::string_view("b"), -1, 3);
  ASSERT_TRUE(waitFor([&] { return socket.queneCount() == 2; }));
  ASSERT_TRUE(waitFor([&] { return recorder.has(TcpEvent::Disconnect); }));
  EXPECT_FALSE(recorder.has(TcpEvent::Write));
  EXPECT_TRUE(net::isSocketError(recorder.of(TcpEvent::Disconnect)[0].error,
                                 net::kSocketWriteTimeoutError));
  EXPECT_EQ(socket.queneCount(), 0u);
}

// A peer that reads nothing: what does not fit in the system's buffers waits here, and only
// up to the connection's limit. The write that would pass it ends the connection (code 9) and
// is not queued; nothing more is taken. Tiny writes count their bookkeeping too, so a flood of
// them is bounded as well as a few large ones.
TEST(AsyncTcpSocket, APeerThatReadsNothingEndsTheConnectionAtTheBacklogsLimit) {
  struct Row {
    const char* name;
    uint64_t limit;  // 0: the default
    size_t writeSize;
  };
  const Row rows[] = {
      {"acknowledgements under the default limit", 0, 18},
      {"kilobyte messages under a limit of 64 KiB", 64 * 1024, 1000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PosixSocket listener = boundTcp("127.0.0.1", true, 16, 4096);
    TcpRecorder recorder;
    AsyncTcpSocket socket(&recorder);
    if (row.limit) socket.setWriteBacklogLimit(row.limit);
    const uint64_t limit = row.limit ? row.limit : AsyncTcpSocket::kDefaultWriteBacklogLimit;
    ASSERT_FALSE(socket.connect("127.0.0.1", boundPort(listener.fd()), 5.0));
    PosixSocket peer = acceptOne(listener);
    ASSERT_TRUE(waitFor([&] { return recorder.has(TcpEvent::Connect); }));
    const std::string message(row.writeSize, 'm');
    uint64_t mostWaiting = 0;
    size_t writes = 0;
    // Far more than the system and the limit together hold.
    const size_t enough = 4 * (64 * 1024 * 1024) / (row.writeSize + 64);
    for (; writes < enough && socket.isConnected(); ++writes) {
      socket.write(std::string_view(message), -1, 1);
      const auto b = socket.writeBacklog();
      mostWaiting = std::max(
          mostWaiting, b.unwrittenBytes + b.unfinishedWrites * AsyncTcpSocket::kWriteRequestCost);
    }
    EXPECT_LT(writes, enough) << "the connection took everything written to a peer that reads "
                                 "nothing; waiting: "
                              << mostWaiting;
    EXPECT_LE(mostWaiting, limit);
    EXPECT_GT(mostWaiting, limit - row.writeSize - 2 * AsyncTcpSocket::kWriteRequestCost)
        << "ended before the limit";
    ASSERT_TRUE(waitFor([&] { return recorder.has(TcpEvent::Disconnect); }));
    EXPECT_TRUE(net::isSocketError(recorder.of(TcpEvent::Disconnect)[0].error,
                                   net::kSocketWriteBacklogError));
    EXPECT_TRUE(net::isPeerNotReadingError(recorder.of(TcpEvent::Disconnect)[0].error));
    EXPECT_EQ(socket.writeBacklog().unwrittenBytes, 0u);
  }
}

// A peer that reads, however slowly, keeps its connection: what waits goes out as it reads.
// Acknowledgements (writeWhilePeerReads) are left out while it lags and go again once it has
// caught up.
TEST(AsyncTcpSocket, AcknowledgementsWaitForNothingWhileThePeerLags) {
  PosixSocket listener = boundTcp("127.0.0.1", true, 16, 4096);
  TcpRecorder recorder;
  AsyncTcpSocket socket(&recorder);
  socket.setWriteBacklogLimit(256 * 1024);
  ASSERT_FALSE(socket.connect("127.0.0.1", boundPort(listener.fd()), 5.0));
  PosixSocket peer = acceptOne(listener);
  ASSERT_TRUE(waitFor([&] { return recorder.has(TcpEvent::Connect); }));
  EXPECT_TRUE(socket.writeWhilePeerReads("ack\n", 1024, -1, 1));
  // Filled until the system takes no more and a little waits here.
  const std::string chunk(1000, 'c');
  size_t written = 4;
  while (socket.writeBacklog().unwrittenBytes < 2048) {
    socket.write(std::string_view(chunk), -1, 2);
    written += chunk.size();
  }
  EXPECT_FALSE(socket.writeWhilePeerReads("ack\n", 1024, -1, 3));
  EXPECT_TRUE(socket.isConnected());
  // The peer reads it all, a little at a time, and the acknowledgement goes again.
  EXPECT_EQ(receiveBytes(peer, written).size(), written);
  ASSERT_TRUE(waitFor([&] { return socket.writeBacklog().unfinishedWrites == 0; }));
  EXPECT_TRUE(socket.writeWhilePeerReads("ack\n", 1024, -1, 4));
  EXPECT_EQ(receiveBytes(peer, 4), "ack\n");
  EXPECT_FALSE(recorder.has(TcpEvent::Disconnect));
}

// Nothing waiting here is no sign that the peer took what was written: the system's send buffer
// takes what fits while the peer reads nothing. What the peer has not taken counts what the
// system still holds for it, and what it took is what its system acknowledged.
TEST(AsyncTcpSocket, WhatThePeerHasNotTakenCountsWhatTheSystemStillHoldsForIt) {
  PosixSocket listener = boundTcp("127.0.0.1", true, 16, 1);
  TcpRecorder recorder;
  AsyncTcpSocket socket(&recorder);
  EXPECT_FALSE(socket.bytesTakenByPeer());
  ASSERT_FALSE(socket.connect("127.0.0.1", boundPort(listener.fd()), 5.0));
  PosixSocket peer = acceptOne(listener);
  ASSERT_TRUE(waitFor([&] { return recorder.has(TcpEvent::Connect); }));
  const auto takenBefore = socket.bytesTakenByPeer();
  ASSERT_TRUE(takenBefore);
  EXPECT_EQ(socket.bytesNotTakenByPeer(), 0u);
  // More than the peer's receive buffer holds, all of it in the system's send buffer here.
  const std::string text(64 * 1024, 't');
  socket.write(std::string_view(text), -1, 1);
  ASSERT_TRUE(waitFor([&] { return recorder.has(TcpEvent::Write); }));
  EXPECT_EQ(socket.writeBacklog().unfinishedWrites, 0u);
  EXPECT_GT(socket.bytesNotTakenByPeer(), 0u);
  EXPECT_LT(*socket.bytesTakenByPeer() - *takenBefore, text.size());
  EXPECT_EQ(receiveBytes(peer, text.size()).size(), text.size());
  EXPECT_TRUE(waitFor([&] { return socket.bytesNotTakenByPeer() == 0; }));
  EXPECT_EQ(*socket.bytesTakenByPeer() - *takenBefore, text.size());
}

// A control channel sets a default write time-out, which also holds for writes asked for with
// none. It runs on the scheduler's clock while what was written waits for the peer (a write
// here, or bytes the system holds unsent), from when the peer last took bytes: a peer that reads
// slowly keeps its connection however long one write waits (the system reports room only once a
// large part of its send buffer has drained, which at a slow reader's pace takes far longer than
// the time-out); a peer that takes nothing, from the start or after a while of reading, ends it
// as a write time-out (code 5) once it has taken nothing for that long, also when all that waits
// for it is in the system's send buffer. The peer's own system acknowledging bytes is what the
// test sees as taken, as the socket does.
TEST(AsyncTcpSocket, TheWriteTimeoutEndsAConnectionOnlyOnceThePeerTookNothingForThatLong) {
  struct Row {
    const char* name;
    int secondsOfReading;  // at most 2 KB a second: what its receive buffer holds
    size_t written;
    bool waitsHere;  // what the system cannot take waits here; else all of it fits there
  };
  const Row rows[] = {
      {"a peer that reads nothing", 0, 1024 * 1000, true},
      {"a peer that reads slowly for 40 s, then stops", 40, 1024 * 1000, true},
      {"a peer that reads nothing, all of it in the system's send buffer", 0, 16 * 1000, false}};
  constexpr double kTimeout = 6.0;
  constexpr double kStep = 0.25;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::VirtualTime time;
    // The peer's receive buffer as small as the system allows.
    PosixSocket listener = boundTcp("127.0.0.1", true, 16, 1);
    TcpRecorder recorder;
    AsyncTcpSocket socket(&recorder);
    socket.setDefaultWriteTimeout(kTimeout);
    ASSERT_FALSE(socket.connect("127.0.0.1", boundPort(listener.fd()), AsyncTcpSocket::kNoTimeout));
    PosixSocket peer = acceptOne(listener);
    ASSERT_TRUE(waitFor([&] { return recorder.has(TcpEvent::Connect); }));
    // The sending end's buffer as large as a connection over a network gets (on loopback the
    // system gives megabytes), or as the system gives it.
    const auto sender = testsupport::otherEndInProcess(peer.fd());
    ASSERT_TRUE(sender);
    const int sendBuffer = 64 * 1024;
    if (row.waitsHere) {
      ASSERT_EQ(::setsockopt(*sender, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer), 0);
    }
    const std::string chunk(1000, 'c');
    for (size_t i = 0; i < row.written / chunk.size(); ++i) {
      socket.write(std::string_view(chunk), -1, 1);
    }
    ASSERT_TRUE(waitFor([&] {
      const auto b = socket.writeBacklog();
      // The I/O thread has a write in progress that waits for room, or the system took all.
      return row.waitsHere ? b.unfinishedWrites == b.queuedWrites + 1 : b.unfinishedWrites == 0;
    }));
    size_t read = 0;
    // When the peer was last seen taking bytes (virtual seconds): at the latest then.
    double lastTaken = time.elapsed();
    for (int second = 0; second < row.secondsOfReading; ++second) {
      // It takes bytes every second.
      const size_t before = read;
      ASSERT_TRUE(testsupport::readWhatWaitsAndSeeItTaken(peer.fd(), 2048, &read));
      ASSERT_GT(read, before) << "nothing waited for it after " << second << " s";
      lastTaken = time.elapsed();
      time.advanceSeconds(1);
      net::waitForIoThread();
      foundation::DispatchQueue::main().drain();
      ASSERT_TRUE(socket.isConnected())
          << "given up after " << second + 1 << " s of reading, " << read << " bytes read";
    }
    if (row.waitsHere) {
      EXPECT_EQ(socket.writeBacklog().unfinishedWrites, socket.writeBacklog().queuedWrites + 1)
          << "no write waited for the peer";
    }
    // From here the peer reads nothing. Its system may still take a little (what was on its way
    // and what room it makes by packing its buffer): the verdict waits for the peer to take
    // nothing for the time-out, on the virtual clock, and bytes it takes meanwhile move it on.
    auto taken = testsupport::bytesAcknowledged(*sender);
    ASSERT_TRUE(taken);
    double previousLook = time.elapsed();
    while (socket.isConnected() && time.elapsed() - lastTaken < kTimeout * 1.25 + 4 * kStep) {
      // Taken by now, and after the previous look: the socket cannot have seen it earlier.
      const auto now = testsupport::bytesAcknowledged(*sender);
      if (now && *now != *taken) {
        taken = now;
        lastTaken = previousLook;
      }
      previousLook = time.elapsed();
      time.advanceSeconds(kStep);
      net::waitForIoThread();
      foundation::DispatchQueue::main().drain();
      ASSERT_TRUE(socket.isConnected() || time.elapsed() - lastTaken >= kTimeout)
          << "given up " << time.elapsed() - lastTaken << " s after the peer took bytes";
    }
    ASSERT_TRUE(waitFor([&] { return recorder.has(TcpEvent::Disconnect); }))
        << "still connected " << time.elapsed() - lastTaken << " s after the peer took bytes";
    EXPECT_TRUE(net::isSocketError(recorder.of(TcpEvent::Disconnect)[0].error,
                                   net::kSocketWriteTimeoutError));
  }
}

TEST(AsyncTcpSocket, ClearedOrDestroyedDelegateGetsNoQueuedCallback) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "socket destroyed" : "delegate cleared");
    // Callbacks go to a serial queue that is held up until the events are queued behind it.
    auto queue = foundation::DispatchQueue::serial("com.korvia.test.net.delegate");
    TcpRecorder recorder;
    auto socket = std::make_unique<AsyncTcpSocket>(&recorder, *queue);
    PosixSocket listener = boundTcp("127.0.0.1");
    ASSERT_FALSE(socket->connect("127.0.0.1", boundPort(listener.fd()), 2.0));
    PosixSocket peer = acceptOne(listener);
    ASSERT_TRUE(waitFor([&] { return socket->isConnected(); }));
    queue->sync([] {});  // didConnect has been delivered
    ASSERT_EQ(recorder.events.size(), 1u);

    std::promise<void> release;
    queue->async([f = release.get_future().share()] { f.wait(); });
    socket->readToData("\n", 5.0, 1);
    ASSERT_TRUE(sendAll(peer, "late\n"));
    peer.reset();
    // The read and the disconnect are now queued behind the held-up task.
    ASSERT_TRUE(waitFor([&] { return socket->isDisconnected(); }));
    if (destroy) {
      socket.reset();
    } else {
      socket->setDelegate(nullptr);
    }
    release.set_value();
    queue->sync([] {});
    EXPECT_TRUE(recorder.events.size() == 1 && recorder.events[0].kind == TcpEvent::Connect)
        << recorder.events.size() << " events";
  }
}

TEST(AsyncTcpSocket, DisconnectBySelfReportsNoErrorAndTheSocketCanConnectAgain) {
  Connected c;
  c.socket.readToData("\n", -1, 1);
  c.socket.write(std::string_view("dropped?"), -1, 1);
  c.socket.disconnect();
  EXPECT_TRUE(c.socket.isDisconnected());
  ASSERT_TRUE(waitFor([&] { return c.recorder.has(TcpEvent::Disconnect); }));
  EXPECT_FALSE(c.recorder.of(TcpEvent::Disconnect)[0].error);
  // Requests made while disconnected are dropped without a callback.
  c.socket.write(std::string_view("ignored"), -1, 9);
  c.socket.readAvailable(-1, 9);
  EXPECT_EQ(c.socket.queneCount(), 0u);

  c.recorder.events.clear();
  ASSERT_FALSE(c.socket.connect("127.0.0.1", boundPort(c.listener.fd()), 2.0));
  PosixSocket peer = acceptOne(c.listener);
  ASSERT_TRUE(waitFor([&] { return c.recorder.has(TcpEvent::Connect); }));
  c.socket.write(std::string_view("again"), -1, 2);
  EXPECT_EQ(receiveBytes(peer, 5), "again");
  ASSERT_TRUE(waitFor([&] { return c.recorder.has(TcpEvent::Write); }));
  ASSERT_EQ(c.recorder.events.size(), 2u) << "nothing of the first connection may show up";
}

TEST(AsyncTcpSocket, UserDataIsKeptForTheOwner) {
  AsyncTcpSocket socket;
  EXPECT_EQ(socket.userData(), 0);
  socket.setUserData(1);
  EXPECT_EQ(socket.userData(), 1);
}

TEST(AsyncTcpSocket, ListenerAcceptsAndTheAcceptedSocketEchoes) {
  TcpRecorder server;
  AsyncTcpSocket listener(&server);
  ASSERT_FALSE(listener.accept("127.0.0.1", 0));
  ASSERT_TRUE(listener.isListening());
  ASSERT_NE(listener.localPort(), 0);

  TcpRecorder client;
  AsyncTcpSocket socket(&client);
  ASSERT_FALSE(socket.connect("127.0.0.1", listener.localPort(), 2.0));
  // Sent before the server queued any read: it waits in the accepted socket.
  socket.write(std::string_view("ping\n"), -1, 1);
  ASSERT_TRUE(waitFor([&] { return server.accepted.size() == 1; }));
  auto& accepted = *server.accepted[0];
  EXPECT_TRUE(accepted.isConnected());
  EXPECT_EQ(accepted.connectedPort(), socket.localPort());
  accepted.readToData("\n", 5.0, 7);
  ASSERT_TRUE(waitFor([&] { return server.has(TcpEvent::Read); }));
  EXPECT_EQ(server.of(TcpEvent::Read)[0].data, "ping\n");

  // The server answers and closes once the answer is out.
  socket.readToData("\n", 5.0, 8);
  accepted.write(std::string_view("pong\n"), -1, 9);
  accepted.disconnectAfterWriting();
  ASSERT_TRUE(waitFor([&] { return client.has(TcpEvent::Disconnect); }));
  EXPECT_EQ(client.of(TcpEvent::Read)[0].data, "pong\n");
  EXPECT_TRUE(
      net::isSocketError(client.of(TcpEvent::Disconnect)[0].error, net::kSocketClosedError));
  ASSERT_TRUE(waitFor([&] { return server.has(TcpEvent::Disconnect); }));
  EXPECT_FALSE(server.of(TcpEvent::Disconnect)[0].error);
  EXPECT_EQ(server.of(TcpEvent::Write)[0].tag, 9);
}

TEST(AsyncTcpSocket, ListenOnAPortInUseFails) {
  PosixSocket taken = boundTcp("127.0.0.1");
  AsyncTcpSocket listener;
  auto error = listener.accept("127.0.0.1", boundPort(taken.fd()));
  EXPECT_TRUE(net::isPosixError(error, EADDRINUSE)) << (error ? error->message : "no error");
  EXPECT_TRUE(listener.isDisconnected());
}
