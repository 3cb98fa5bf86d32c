#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "castrx/httpd.h"
#include "castrx/logger.h"
#include "support/castrx/FakeConnection.h"

namespace {

using castrxtest::FakeConnection;
using namespace std::chrono_literals;

// Sends one byte at a time, a few every 100 ms (more often than any per-read time-out would
// catch), until the server ends the connection; false when it is still open at the limit.
bool tricklesUntilClosed(FakeConnection& c, std::chrono::milliseconds limit = 5s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!c.send("X")) return true;
    if (!c.fill(20ms) && c.waitClosed(0ms)) return true;
  }
  return false;
}

// Whether the server reset the connection (closed it with bytes of ours unread, or with more of
// them still arriving) within the limit. A clean end of the server's stream alone is not: our
// side of the connection stays open until a reset closes both.
bool resetWithin(FakeConnection& c, std::chrono::milliseconds limit = 5s) {
  pollfd p{c.fd(), 0, 0};  // no events asked: only an error or a hang-up wakes the poll
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  return (p.revents & (POLLHUP | POLLERR)) != 0;
}

// What the server sent before its end of the stream.
std::string receivedBeforeTheEnd(FakeConnection& c) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(c.fd(), buf, sizeof(buf), MSG_DONTWAIT)) > 0) {
    out.append(buf, static_cast<size_t>(n));
  }
  return c.buffer() + out;
}

size_t countOf(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = haystack.find(needle); pos != std::string::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    n++;
  }
  return n;
}

// A handler that answers every request with its method and CSeq, and can be told to send a big
// body or to ask for the connection to be closed.
struct Handler {
  std::atomic<int> inits{0};
  std::atomic<int> requests{0};
  std::atomic<int> destroys{0};
  std::atomic<size_t> body_size{0};
  std::atomic<bool> disconnect{false};
  std::string big_for_cseq;  // only the reply to this CSeq gets the body (set before starting)
  std::mutex mutex;
  std::vector<std::string> seen;  // method + " " + CSeq, in handling order
};

struct Conn {
  Handler* handler;
};

void* connInit(void* opaque, const unsigned char*, int, const unsigned char*, int) {
  auto* h = static_cast<Handler*>(opaque);
  h->inits++;
  return new Conn{h};
}

void connRequest(void* ptr, http_request_t* request, http_response_t** response) {
  Handler* h = static_cast<Conn*>(ptr)->handler;
  h->requests++;
  const char* cseq = http_request_get_header(request, "CSeq");
  {
    std::lock_guard lock(h->mutex);
    h->seen.push_back(std::string(http_request_get_method(request)) + " " + (cseq ? cseq : "-"));
  }
  *response = http_response_init("RTSP/1.0", 200, "OK");
  http_response_add_header(*response, "CSeq", cseq ? cseq : "-");
  bool sized = h->big_for_cseq.empty() || (cseq && h->big_for_cseq == cseq);
  std::string body(sized ? h->body_size.load() : 0, 'b');
  http_response_finish(*response, body.data(), static_cast<int>(body.size()));
  if (h->disconnect) http_response_set_disconnect(*response, 1);
}

void connDestroy(void* ptr) {
  auto* c = static_cast<Conn*>(ptr);
  c->handler->destroys++;
  delete c;
}

class HttpdTest : public ::testing::Test {
 protected:
  void SetUp() override { start(4); }
  void TearDown() override {
    httpd_destroy(httpd_);
    logger_destroy(logger_);
  }
  void start(int max_connections) {
    logger_ = logger_init();
    httpd_callbacks_t cb{&handler_, connInit, connRequest, connDestroy};
    httpd_ = httpd_init(logger_, &cb, max_connections);
    ASSERT_EQ(httpd_start(httpd_, &port_, "127.0.0.1"), 1);
    ASSERT_NE(port_, 0);
  }
  void restartWith(int max_connections) {
    httpd_destroy(httpd_);
    logger_destroy(logger_);
    port_ = 0;
    start(max_connections);
  }
  static std::string options(int cseq) {
    return "OPTIONS * RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n";
  }
  static auto replies(size_t n) {
    return [n](const std::string& s) { return countOf(s, "RTSP/1.0 200 OK\r\n") >= n; };
  }

  Handler handler_;
  logger_t* logger_ = nullptr;
  httpd_t* httpd_ = nullptr;
  uint16_t port_ = 0;
};

TEST_F(HttpdTest, PipelinedRequestsAreAnsweredInOrder) {
  FakeConnection c(port_);
  ASSERT_TRUE(c.send(options(1) + options(2) + options(3)));
  ASSERT_TRUE(c.readUntil(replies(3)));
  EXPECT_EQ(c.buffer(),
            "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n"
            "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n"
            "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n");
}

TEST_F(HttpdTest, FragmentedRequestIsAnsweredOnce) {
  std::string body(5000, 'x');
  std::string req = "ANNOUNCE * RTSP/1.0\r\nCSeq: 7\r\nContent-Length: 5000\r\n\r\n" + body;
  FakeConnection c(port_);
  for (size_t i = 0; i < req.size(); i += 333) ASSERT_TRUE(c.send(req.substr(i, 333)));
  ASSERT_TRUE(c.readUntil(replies(1)));
  // A second request on the same connection proves nothing else was pending.
  ASSERT_TRUE(c.send(options(8)));
  ASSERT_TRUE(c.readUntil(replies(2)));
  EXPECT_EQ(handler_.requests, 2);
  std::lock_guard lock(handler_.mutex);
  EXPECT_EQ(handler_.seen, (std::vector<std::string>{"ANNOUNCE 7", "OPTIONS 8"}));
}

TEST_F(HttpdTest, PeerAtConnectionLimitWaitsForAFreeSlot) {
  restartWith(2);
  FakeConnection a(port_), b(port_);
  ASSERT_TRUE(a.send(options(1)));
  ASSERT_TRUE(b.send(options(1)));
  ASSERT_TRUE(a.readUntil(replies(1)));
  ASSERT_TRUE(b.readUntil(replies(1)));

  FakeConnection waiting(port_);  // completes in the backlog, not accepted
  ASSERT_TRUE(waiting.send(options(5)));
  EXPECT_FALSE(waiting.readUntil(replies(1), 300ms));
  EXPECT_EQ(handler_.inits, 2);

  a.close();
  ASSERT_TRUE(waiting.readUntil(replies(1)));
  EXPECT_EQ(handler_.inits, 3);
}

TEST_F(HttpdTest, DisconnectFlagClosesAfterTheWholeReply) {
  handler_.body_size = 3 * 1024 * 1024;
  handler_.disconnect = true;
  FakeConnection c(port_);
  // The second request follows in the same write; it is dropped with the connection.
  ASSERT_TRUE(c.send(options(1) + options(2)));
  ASSERT_TRUE(c.waitClosed(10s));
  std::string head = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 3145728\r\n\r\n";
  ASSERT_EQ(c.buffer().size(), head.size() + 3 * 1024 * 1024);
  EXPECT_EQ(c.buffer().substr(0, head.size()), head);
  EXPECT_EQ(handler_.requests, 1);
  EXPECT_EQ(handler_.destroys, 1);
}

TEST_F(HttpdTest, PeerThatStopsReadingIsGivenUp) {
  httpd_set_send_timeout(httpd_, 200);
  handler_.big_for_cseq = "1";
  handler_.body_size = 32 * 1024 * 1024;  // far more than the socket buffers hold
  FakeConnection stuck(port_);
  ASSERT_TRUE(stuck.send(options(1)));
  // The server drops the stuck peer and serves the next one.
  FakeConnection next(port_);
  ASSERT_TRUE(next.send(options(2)));
  EXPECT_TRUE(next.readUntil(replies(1), 10s));
  EXPECT_EQ(handler_.destroys, 1);
}

// A request that does not parse ends its connection at once, as the parser gives up: no reply,
// and the server reads none of the peer's further bytes, so the close resets the connection
// (a reply and a linger would hold the slot for seconds after a single probe).
TEST_F(HttpdTest, RequestThatDoesNotParseEndsItsConnectionAtOnce) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a header past 80 KiB",
       "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nX-Big: " + std::string(100 * 1024, 'a')},
      {"a body past the cap",
       "POST /auth-setup RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 999999999\r\n\r\n" +
           std::string(64 * 1024, 'b')},
      {"an unknown method", "BREW * RTSP/1.0\r\nCSeq: 1\r\n\r\n" + std::string(64 * 1024, 'c')},
  };
  for (const auto& c : cases) {
    FakeConnection peer(port_);
    (void)peer.send(c.bytes);  // may fail part-way: the server resets as soon as it gives up
    EXPECT_TRUE(resetWithin(peer)) << c.what;
    EXPECT_EQ(receivedBeforeTheEnd(peer), "") << c.what;
  }
  EXPECT_EQ(handler_.requests, 0);
  EXPECT_EQ(handler_.destroys, 3);
  FakeConnection next(port_);
  ASSERT_TRUE(next.send(options(1)));
  EXPECT_TRUE(next.readUntil(replies(1)));
}

TEST_F(HttpdTest, SlowSilentAndIdlePeersAreTimedOutButBeatingOnesStay) {
  httpd_set_timeouts(httpd_, 300, 500);
  FakeConnection slow(port_), silent(port_);
  ASSERT_TRUE(slow.send("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n"));
  EXPECT_TRUE(tricklesUntilClosed(slow)) << "a request trickled in must not keep its slot";
  EXPECT_EQ(slow.buffer(), "");
  EXPECT_TRUE(silent.waitClosed()) << "a peer that never sends must not keep its slot";

  FakeConnection idle(port_);
  ASSERT_TRUE(idle.send(options(1)));
  ASSERT_TRUE(idle.readUntil(replies(1)));
  EXPECT_TRUE(idle.waitClosed()) << "a peer silent after its request must not keep its slot";

  // A peer that beats more often than the idle time-out keeps its connection for longer than
  // both time-outs together.
  FakeConnection beating(port_);
  for (int i = 1; i <= 12; i++) {
    ASSERT_TRUE(beating.send(options(i))) << i;
    ASSERT_TRUE(beating.readUntil(replies(static_cast<size_t>(i)))) << i;
    EXPECT_FALSE(beating.readUntil(replies(static_cast<size_t>(i) + 1), 100ms));
  }
  EXPECT_EQ(countOf(beating.buffer(), "RTSP/1.0 200 OK\r\n"), 12u);
}

TEST_F(HttpdTest, SlowPeersCannotStarveTheRealOne) {
  // Every slot taken by a peer trickling a request that never ends; the real peer, from the
  // same address, is answered once the trickling ones run out of time.
  restartWith(48);
  httpd_set_timeouts(httpd_, 300, 300);
  std::vector<std::unique_ptr<FakeConnection>> slow;
  for (int i = 0; i < 48; i++) {
    slow.push_back(std::make_unique<FakeConnection>(port_));
    slow.back()->send("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n");
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (auto& c : slow) c->send("X");
      std::this_thread::sleep_for(50ms);
    }
  });
  FakeConnection real(port_);
  ASSERT_TRUE(real.send(options(9)));
  EXPECT_TRUE(real.readUntil(replies(1), 10s));
  done = true;
  trickle.join();
}

TEST_F(HttpdTest, OnePeerAddressCannotTakeEverySlot) {
  restartWith(4);
  httpd_set_max_connections_per_address(httpd_, 2);
  FakeConnection a(port_), b(port_);
  ASSERT_TRUE(a.send(options(1)));
  ASSERT_TRUE(b.send(options(1)));
  ASSERT_TRUE(a.readUntil(replies(1)));
  ASSERT_TRUE(b.readUntil(replies(1)));

  FakeConnection third(port_);
  third.send(options(2));
  EXPECT_TRUE(third.waitClosed()) << "over the per-address limit";
  EXPECT_EQ(third.buffer(), "");

  FakeConnection other;
  ASSERT_TRUE(other.connect(port_, "127.0.0.2"));
  ASSERT_TRUE(other.send(options(3)));
  EXPECT_TRUE(other.readUntil(replies(1)));

  a.close();  // a freed place serves the address again
  auto until = std::chrono::steady_clock::now() + 5s;
  while (handler_.destroys < 1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  FakeConnection again(port_);
  ASSERT_TRUE(again.send(options(4)));
  EXPECT_TRUE(again.readUntil(replies(1)));
  EXPECT_EQ(handler_.inits, 4);
}

TEST_F(HttpdTest, BadRequestDropsOnlyThatConnection) {
  FakeConnection good(port_), bad(port_);
  ASSERT_TRUE(bad.send("BREW * RTSP/1.0\r\n\r\n"));
  ASSERT_TRUE(bad.waitClosed());
  EXPECT_EQ(bad.buffer(), "");
  ASSERT_TRUE(good.send(options(1)));
  EXPECT_TRUE(good.readUntil(replies(1)));
}

TEST_F(HttpdTest, StopIsPromptAndFreesThePortForANewStart) {
  // An idle connection is otherwise dropped after its time-out: a stop that waited for it would
  // take minutes, while the bound below is far above what a stop takes on a loaded machine.
  httpd_set_timeouts(httpd_, 600000, 600000);
  FakeConnection idle(port_);
  ASSERT_TRUE(idle.send(options(1)));
  ASSERT_TRUE(idle.readUntil(replies(1)));

  EXPECT_EQ(httpd_start(httpd_, &port_, "127.0.0.1"), 0);  // already running

  auto t0 = std::chrono::steady_clock::now();
  httpd_stop(httpd_);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  EXPECT_TRUE(idle.waitClosed());
  EXPECT_EQ(handler_.destroys, 1);

  uint16_t again = port_;
  ASSERT_EQ(httpd_start(httpd_, &again, "127.0.0.1"), 1);
  EXPECT_EQ(again, port_);
  FakeConnection c(port_);
  ASSERT_TRUE(c.send(options(2)));
  EXPECT_TRUE(c.readUntil(replies(1)));
}

TEST(HttpResponse, LayoutWithAndWithoutBody) {
  http_response_t* r = http_response_init("RTSP/1.0", 200, "OK");
  http_response_add_header(r, "CSeq", "3");
  http_response_add_header(r, "Content-Type", "text/parameters");
  http_response_finish(r, "Volume 1.000000", 15);
  int len = 0;
  const char* data = http_response_get_data(r, &len);
  EXPECT_EQ(std::string(data, static_cast<size_t>(len)),
            "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Type: text/parameters\r\n"
            "Content-Length: 15\r\n\r\nVolume 1.000000");
  http_response_destroy(r);

  r = http_response_init("HTTP/1.1", 401, "Unauthorized");
  http_response_add_header(r, "CSeq", "1");
  http_response_finish(r, nullptr, 0);
  data = http_response_get_data(r, &len);
  EXPECT_EQ(std::string(data, static_cast<size_t>(len)),
            "HTTP/1.1 401 Unauthorized\r\nCSeq: 1\r\n\r\n");
  http_response_set_disconnect(r, 7);
  EXPECT_EQ(http_response_get_disconnect(r), 1);
  http_response_destroy(r);
}

std::vector<std::pair<int, std::string>> g_logged;
void collect(void*, int level, const char* msg) { g_logged.emplace_back(level, msg); }

TEST(Logger, LevelFilterAndCut) {
  logger_t* l = logger_init();
  logger_set_callback(l, collect, nullptr);
  g_logged.clear();
  for (int level : {3, 4, 6, 7}) logger_log(l, level, "m%d", level);
  EXPECT_EQ(g_logged, (std::vector<std::pair<int, std::string>>{{3, "m3"}, {4, "m4"}}));
  logger_set_level(l, 8);
  g_logged.clear();
  for (int level : {3, 4, 6, 7}) logger_log(l, level, "m%d", level);
  EXPECT_EQ(g_logged.size(), 4u);
  g_logged.clear();
  std::string longtext(5000, 'q');
  logger_log(l, 3, "%s", longtext.c_str());
  ASSERT_EQ(g_logged.size(), 1u);
  EXPECT_EQ(g_logged[0].second.size(), 4095u);
  logger_destroy(l);
}

}  // namespace
