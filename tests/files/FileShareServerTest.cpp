#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "files/KRFileShareServer.h"
#include "support/NonReadingPeer.h"
#include "support/TempFolder.h"
#include "tests/files/RawHttp.h"

namespace {

using krfiles::KRFileShareServer;
using namespace std::chrono_literals;
using krfiles::KRSharePathRule;
namespace fs = std::filesystem;

constexpr const char* kServer = "127.0.0.1";
constexpr const char* kReceiver = "127.0.0.2";
constexpr const char* kStranger = "127.0.0.3";

void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A folder with the offered file, a secret beside it, a link pointing out and an index page.
class FileShareServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path / "share");
    writeFile(dir.path / "share" / "report.pdf", "the report bytes");
    writeFile(dir.path / "share" / "index.html", "an index page");
    writeFile(dir.path / "secret.txt", "secret");
    fs::create_symlink(dir.path / "secret.txt", dir.path / "share" / "link");
    server.setAllowedPeer(kReceiver);
    ASSERT_EQ(server.start(), std::nullopt);
  }
  void offer(const fs::path& file) {
    auto o = KRSharePathRule::makeOffer(file, token, "application/pdf");
    ASSERT_TRUE(o);
    published = o->publishedPath;
    server.setOffer(o);
  }
  std::optional<filestest::RawResponse> get(const std::string& target, const char* from = kReceiver,
                                            const std::string& method = "GET",
                                            const std::string& headers = "") {
    return filestest::rawRequest(kServer, server.port(), from, target, method, headers);
  }

  testsupport::TempFolder dir{"fileshare"};
  KRFileShareServer server{{kServer, 0}};
  std::string token = KRSharePathRule::newToken();
  std::string published;
};

TEST_F(FileShareServerTest, ServesOnlyTheOfferedFileToTheReceiver) {
  offer(dir.path / "share" / "report.pdf");
  EXPECT_EQ(published, "/" + token + "/report.pdf");
  struct Case {
    std::string what, target;
    const char* from;
    std::string method;
    int status;
  } cases[] = {
      {"the offered file", published, kReceiver, "GET", 200},
      {"with a query", published + "?x=1", kReceiver, "GET", 200},
      {"head", published, kReceiver, "HEAD", 200},
      {"plain traversal", "/" + token + "/../secret.txt", kReceiver, "GET", 400},
      {"traversal past the file", published + "/../../secret.txt", kReceiver, "GET", 400},
      {"traversal from the top", "/../secret.txt", kReceiver, "GET", 400},
      {"once-escaped traversal", "/" + token + "/%2e%2e/secret.txt", kReceiver, "GET", 400},
      {"twice-escaped traversal", "/" + token + "/%252e%252e/secret.txt", kReceiver, "GET", 400},
      {"escaped slash", "/" + token + "%2F..%2Fsecret.txt", kReceiver, "GET", 400},
      {"query smuggling", "/other?x=" + published, kReceiver, "GET", 400},
      {"a longer path", published + "x", kReceiver, "GET", 400},
      {"a link pointing out", "/" + token + "/link", kReceiver, "GET", 400},
      {"the index", "/", kReceiver, "GET", 400},
      {"the token's folder", "/" + token + "/", kReceiver, "GET", 400},
      {"an index file", "/" + token + "/index.html", kReceiver, "GET", 400},
      {"another token", "/00000000000000000000000000000000/report.pdf", kReceiver, "GET", 400},
      {"another address", published, kStranger, "GET", 400},
      {"another method", published, kReceiver, "POST", 400},
  };
  for (const auto& c : cases) {
    auto r = get(c.target, c.from, c.method);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    if (c.status == 200 && c.method == "GET") {
      EXPECT_EQ(r->body, "the report bytes") << c.what;
    }
    if (c.status == 400) {
      EXPECT_EQ(r->body, "") << c.what;
      EXPECT_NE(r->head.find("Connection: close"), std::string::npos) << c.what;
    }
  }
  auto ranged = get(published, kReceiver, "GET", "Range: bytes=4-\r\n");
  ASSERT_TRUE(ranged);
  EXPECT_EQ(ranged->status, 206);
  EXPECT_EQ(ranged->body, "report bytes");
}

// The value of a header of the response head; empty when it has none.
std::string headerOf(const std::string& head, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  const size_t at = head.find(key);
  if (at == std::string::npos) return {};
  const size_t from = at + key.size();
  return head.substr(from, head.find("\r\n", from) - from);
}

// Ranges are answered against the file's size: one past the end is 416 naming the size, never a
// 206 whose length wrapped around below zero; one that reaches past the end is cut at it; a
// Range that does not parse is ignored, and several ranges get the whole file. Whatever is
// sent, its Content-Length is what follows.
TEST_F(FileShareServerTest, RangesAreAnsweredAgainstTheFilesSize) {
  offer(dir.path / "share" / "report.pdf");  // "the report bytes": 16 bytes
  const struct {
    const char* range;
    int status;
    const char* contentRange;
    const char* body;
  } cases[] = {
      {"bytes=99999999-", 416, "bytes */16", ""},
      {"bytes=16-", 416, "bytes */16", ""},
      {"bytes=16-20", 416, "bytes */16", ""},
      {"bytes=99999999999999999999-", 416, "bytes */16", ""},
      {"bytes=-0", 416, "bytes */16", ""},
      {"bytes=4-", 206, "bytes 4-15/16", "report bytes"},
      {"bytes=4-9", 206, "bytes 4-9/16", "report"},
      {"bytes=15-", 206, "bytes 15-15/16", "s"},
      {"bytes=0-99999999", 206, "bytes 0-15/16", "the report bytes"},
      {"bytes=4-99999999999999999999", 206, "bytes 4-15/16", "report bytes"},
      {"bytes=-5", 206, "bytes 11-15/16", "bytes"},
      {"bytes=-99999999", 206, "bytes 0-15/16", "the report bytes"},
      {"bytes=0-3,99999999-", 206, "bytes 0-3/16", "the "},
      {"bytes=0-2,4-9", 200, "", "the report bytes"},
      {"bytes=9-4", 200, "", "the report bytes"},
      {"bytes=abc", 200, "", "the report bytes"},
      {"bytes=0-1,,2-3", 200, "", "the report bytes"},
      {"items=0-3", 200, "", "the report bytes"},
  };
  for (const auto& c : cases) {
    auto r = get(published, kReceiver, "GET", std::string("Range: ") + c.range + "\r\n");
    ASSERT_TRUE(r) << c.range;
    EXPECT_EQ(r->status, c.status) << c.range;
    EXPECT_EQ(headerOf(r->head, "Content-Range"), c.contentRange) << c.range;
    EXPECT_EQ(r->body, c.body) << c.range;
    EXPECT_EQ(headerOf(r->head, "Content-Length"), std::to_string(r->body.size())) << c.range;
  }
  // The rule holds for a Range the library could not read as for any other.
  auto elsewhere = get("/" + token + "/index.html", kReceiver, "GET", "Range: bytes=9-4\r\n");
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->status, 400);
  EXPECT_EQ(elsewhere->body, "");
  auto head = get(published, kReceiver, "HEAD", "Range: bytes=99999999999999999999-\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 416);
  EXPECT_EQ(headerOf(head->head, "Content-Range"), "bytes */16");
}

TEST_F(FileShareServerTest, NamesAreMatchedAsSentOrEscapedOnceMore) {
  writeFile(dir.path / "share" / "My File.pdf", "spaced");
  offer(dir.path / "share" / "My File.pdf");
  EXPECT_EQ(published, "/" + token + "/My%20File.pdf");
  for (std::string target : {published, "/" + token + "/My%2520File.pdf"}) {
    auto r = get(target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << target;
    EXPECT_EQ(r->body, "spaced");
  }
}

TEST_F(FileShareServerTest, LinksAreResolvedWhenOfferedAndASwappedFileIsRefused) {
  // Offering a link offers the file it leads to, under that file's own name.
  offer(dir.path / "share" / "link");
  EXPECT_EQ(published, "/" + token + "/secret.txt");
  EXPECT_EQ(server.offer()->filePath, fs::canonical(dir.path / "secret.txt"));
  EXPECT_EQ(get(published)->status, 200);

  // The offered file replaced by a link after the offer is not followed.
  offer(dir.path / "share" / "report.pdf");
  fs::remove(dir.path / "share" / "report.pdf");
  fs::create_symlink(dir.path / "secret.txt", dir.path / "share" / "report.pdf");
  EXPECT_EQ(get(published)->status, 400);
  // A folder can't be offered at all.
  EXPECT_FALSE(KRSharePathRule::makeOffer(dir.path / "share", token, "*/*"));
}

TEST_F(FileShareServerTest, NothingIsServedBeforeAnOfferOrAfterStop) {
  EXPECT_EQ(get("/")->status, 400);
  EXPECT_EQ(get("/" + token + "/report.pdf")->status, 400);
  offer(dir.path / "share" / "report.pdf");
  EXPECT_EQ(get(published)->status, 200);
  // A new offer withdraws the old one.
  std::string first = published;
  token = KRSharePathRule::newToken();
  offer(dir.path / "share" / "index.html");
  EXPECT_EQ(get(first)->status, 400);
  EXPECT_EQ(get(published)->status, 200);
  server.stop();
  server.stop();
  EXPECT_FALSE(server.isRunning());
  EXPECT_FALSE(get(published)) << "nothing listens after stop";
}

// Connections that send a request one byte at a time, more often than any per-read time-out
// would notice, from a thread of their own until they are destroyed.
class Tricklers {
 public:
  Tricklers(uint16_t port, const char* from, int count) {
    for (int i = 0; i < count; ++i) {
      int fd = filestest::connectFrom(kServer, port, from);
      if (fd >= 0) ::send(fd, "GET /", 5, MSG_NOSIGNAL);
      fds_.push_back(fd);
    }
    thread_ = std::thread([this] {
      while (!done_) {
        for (int fd : fds_) ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  ~Tricklers() {
    done_ = true;
    thread_.join();
    for (int fd : fds_) ::close(fd);
  }
  const std::vector<int>& fds() const { return fds_; }

 private:
  std::vector<int> fds_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST_F(FileShareServerTest, OtherHostsCantKeepTheReceiverWaiting) {
  offer(dir.path / "share" / "report.pdf");
  std::vector<int> held;
  for (int i = 0; i < 500; ++i) {
    held.push_back(filestest::connectFrom(kServer, server.port(), kStranger));
    ASSERT_GE(held.back(), 0);
  }
  Tricklers slow(server.port(), kStranger, 8);
  auto r = get(published);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "the report bytes");

  // A stranger is refused before it sends a byte.
  int quiet = filestest::connectFrom(kServer, server.port(), kStranger);
  auto refusal = filestest::readToEnd(quiet);
  EXPECT_TRUE(refusal) << "a stranger's connection must be refused at once";
  if (refusal) {
    EXPECT_EQ(refusal->rfind("HTTP/1.1 400", 0), 0u) << *refusal;
    EXPECT_NE(refusal->find("Connection: close"), std::string::npos);
  }
  ::close(quiet);
  for (int fd : held) ::close(fd);
}

TEST_F(FileShareServerTest, ARequestTrickledByTheReceiverEndsAtItsDeadline) {
  KRFileShareServer quick({kServer, 0, 300ms});
  quick.setAllowedPeer(kReceiver);
  ASSERT_EQ(quick.start(), std::nullopt);
  auto o = KRSharePathRule::makeOffer(dir.path / "share" / "report.pdf", token, "*/*");
  quick.setOffer(o);
  {
    Tricklers slow(quick.port(), kReceiver, 1);
    auto rest = filestest::readToEnd(slow.fds()[0]);
    EXPECT_TRUE(rest) << "still open while bytes trickle in";
  }
  auto r = filestest::rawRequest(kServer, quick.port(), kReceiver, o->publishedPath);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// The receiver asks for a file far larger than the system holds for a connection and reads
// none of it: nothing of the file piles up here (it is read a chunk at a time as the connection
// takes it), the write that makes no progress gives the receiver up, and its worker serves the
// next request.
TEST_F(FileShareServerTest, AReceiverThatStopsReadingADownloadIsGivenUp) {
  const std::string big(32 * 1024 * 1024, 'f');
  writeFile(dir.path / "share" / "big.bin", big);
  KRFileShareServer::Config config{kServer, 0};
  config.writeTimeout = 300ms;
  config.workers = 1;
  KRFileShareServer stalled(config);
  stalled.setAllowedPeer(kReceiver);
  ASSERT_EQ(stalled.start(), std::nullopt);
  auto o = KRSharePathRule::makeOffer(dir.path / "share" / "big.bin", token, "*/*");
  stalled.setOffer(o);
  int reader = filestest::connectFrom(kServer, stalled.port(), kReceiver);
  ASSERT_GE(reader, 0);
  const std::string request = "GET " + o->publishedPath + " HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(reader, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  // The server took the connection and began the answer: the first bytes of the file wait
  // unread here (and stay, whenever the server lets go). Until the server accepts, its end is not
  // in this process either, and that must not pass for an end already let go.
  const auto start = std::chrono::steady_clock::now();
  auto answering = [&] {
    int unread = 0;
    return ::ioctl(reader, FIONREAD, &unread) == 0 && unread > 0;
  };
  while (!answering() && std::chrono::steady_clock::now() - start < 60s) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(answering()) << "the server never began to answer";
  // Given up: the server lets go of its end while the receiver has read nothing (its close
  // cannot reach the receiver, whose window is shut, so it is seen from the server's side).
  while (testsupport::otherEndInProcess(reader) && std::chrono::steady_clock::now() - start < 60s) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(testsupport::otherEndInProcess(reader)) << "the stalled download was never given up";
  // The one worker is free for the next request.
  auto o2 = KRSharePathRule::makeOffer(dir.path / "share" / "report.pdf", token, "*/*");
  stalled.setOffer(o2);
  auto r = filestest::rawRequest(kServer, stalled.port(), kReceiver, o2->publishedPath);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "the report bytes");
  ::close(reader);
}

TEST_F(FileShareServerTest, OneAddressHoldsOnlyItsShareOfTheWorkers) {
  KRFileShareServer::Config config{kServer, 0};
  config.maxConnectionsPerAddress = 2;
  KRFileShareServer shared(config);
  shared.setAllowedPeer(kReceiver);
  ASSERT_EQ(shared.start(), std::nullopt);
  auto o = KRSharePathRule::makeOffer(dir.path / "share" / "report.pdf", token, "*/*");
  shared.setOffer(o);
  int first = filestest::connectFrom(kServer, shared.port(), kReceiver);
  int second = filestest::connectFrom(kServer, shared.port(), kReceiver);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  auto over = filestest::rawRequest(kServer, shared.port(), kReceiver, o->publishedPath);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 400) << "a third connection from the same address";
  ::close(first);
  // Once the server has seen the first one go, the address is served again.
  int status = 0;
  auto until = std::chrono::steady_clock::now() + 5s;
  while (status != 200 && std::chrono::steady_clock::now() < until) {
    auto r = filestest::rawRequest(kServer, shared.port(), kReceiver, o->publishedPath);
    status = r ? r->status : 0;
  }
  EXPECT_EQ(status, 200);
  ::close(second);
}

TEST_F(FileShareServerTest, TokensAreFreshAndUnguessable) {
  std::string a = KRSharePathRule::newToken(), b = KRSharePathRule::newToken();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(SharePathRule, PeerAddressesAreComparedAsPlainIPv4) {
  KRSharePathRule rule;
  krfiles::SharedFileOffer offer;
  offer.publishedPath = "/t/a.pdf";
  rule.setOffer(offer);
  EXPECT_FALSE(rule.sharedFilePathForURI("/t/a.pdf", "10.0.0.5")) << "no peer set";
  rule.setAllowedPeer("10.0.0.5");
  EXPECT_TRUE(rule.sharedFilePathForURI("/t/a.pdf", "10.0.0.5"));
  EXPECT_TRUE(rule.sharedFilePathForURI("/t/a.pdf", "::ffff:10.0.0.5"));
  EXPECT_FALSE(rule.sharedFilePathForURI("/t/a.pdf", "10.0.0.50"));
  EXPECT_FALSE(rule.sharedFilePathForURI("/t/a.pdf%zz", "10.0.0.5"));
}

}  // namespace
