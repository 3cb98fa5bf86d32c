// What peers can make the stream receiver's servers do to this process: fill their accept
// queues, and fill the standard output with a line per connection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "castrx/httpd.h"
#include "castrx/logger.h"
#include "castrx/tcpserver.h"
#include "support/ListenBacklog.h"
#include "support/TempFolder.h"
#include "support/castrx/FakeConnection.h"

namespace {

using castrxtest::FakeConnection;

// Sends what this process prints to standard output into a file while it lives.
class StdoutCapture {
 public:
  explicit StdoutCapture(std::string path) : path_(std::move(path)) {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    FILE* f = std::fopen(path_.c_str(), "w");
    ::dup2(::fileno(f), STDOUT_FILENO);
    std::fclose(f);
  }
  ~StdoutCapture() { restore(); }
  // Back to the real standard output; returns what was printed meanwhile.
  std::string restore() {
    if (saved_ >= 0) {
      std::fflush(stdout);
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string path_;
  int saved_ = -1;
};

size_t lineCount(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n' ? 1 : 0;
  return n;
}

void* connInit(void*, const unsigned char*, int, const unsigned char*, int) { return nullptr; }
void connRequest(void*, http_request_t*, http_response_t**) {}
void connDestroy(void*) {}

}  // namespace

TEST(CastRxServers, ListenWithTheSystemsBacklog) {
  castrx_callbacks_t cb{};
  tcpserver_t* stream = tcpserver_create(0, &cb, "127.0.0.1");
  ASSERT_EQ(tcpserver_start(stream), 0);
  auto streamBacklog = testsupport::listenBacklogOfPort(tcpserver_get_port(stream));

  logger_t* logger = logger_init();
  httpd_callbacks_t hcb{nullptr, connInit, connRequest, connDestroy};
  httpd_t* control = httpd_init(logger, &hcb, 4);
  uint16_t controlPort = 0;
  ASSERT_EQ(httpd_start(control, &controlPort, "127.0.0.1"), 1);
  auto controlBacklog = testsupport::listenBacklogOfPort(controlPort);

  EXPECT_EQ(streamBacklog, testsupport::systemListenBacklog());
  EXPECT_EQ(controlBacklog, testsupport::systemListenBacklog());
  httpd_destroy(control);
  logger_destroy(logger);
  tcpserver_destroy(stream);
}

TEST(CastRxServers, ConnectionStormPrintsAFewLinesNotOnePerConnection) {
  static std::atomic<int> asked{0};
  asked = 0;
  castrx_callbacks_t cb{};
  // The host refuses every stream peer: each connection is accepted, refused and closed.
  cb.peer_allowed = [](void*, const char*) {
    ++asked;
    return 0;
  };
  tcpserver_t* server = tcpserver_create(0, &cb, "127.0.0.1");
  ASSERT_EQ(tcpserver_start(server), 0);
  uint16_t port = tcpserver_get_port(server);

  testsupport::TempFolder dir{"castrx-stdout"};
  StdoutCapture capture((dir.path / "stdout.txt").string());
  constexpr int kConnections = 300;
  for (int i = 0; i < kConnections; ++i) {
    FakeConnection c;
    ASSERT_TRUE(c.connect(port)) << i;
    ASSERT_TRUE(c.waitClosed()) << i;
  }
  std::string printed = capture.restore();
  tcpserver_destroy(server);

  EXPECT_EQ(asked.load(), kConnections);
  // Two lines a connection unthrottled (accepted, refused); a handful with the limit.
  EXPECT_LT(lineCount(printed), 20u) << printed.substr(0, 2000);
  EXPECT_NE(printed.find("tcpserver refused stream peer 127.0.0.1"), std::string::npos);
}
