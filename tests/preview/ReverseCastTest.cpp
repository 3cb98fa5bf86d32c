#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/Log.h"
#include "preview/KRReverseCastHandle.h"
#include "preview/KRReverseCastServer.h"

namespace {

using namespace std::chrono_literals;

// The decoder's side: every packet handed over, from the processing queue.
struct RecordingDecoder : shell::KRHostPreviewDecoder {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> got;  // "flag length ip first-byte"
  void decodeFrameData(const uint8_t* data, size_t length, int8_t flag,
                       const std::string& ip) override {
    std::lock_guard lock(mutex);
    got.push_back(std::to_string(flag) + " " + std::to_string(length) + " " + ip + " " +
                  std::to_string(length ? data[0] : 0));
    cv.notify_all();
  }
  void exitPreviewForAbnormalBySelf() override {}
  bool waitFor(size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 5s, [&] { return got.size() >= n; });
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(got, {});
  }
};

std::string packet(uint16_t type, uint32_t length, char fill = 'p') {
  std::string header(128, '\0');
  for (int i = 0; i < 4; i++) header[static_cast<size_t>(i)] = static_cast<char>(length >> (8 * i));
  header[4] = static_cast<char>(type & 0xff);
  header[5] = static_cast<char>(type >> 8);
  return header + std::string(length, fill);
}

// The receiver's reverse-cast port on loopback: accepts one connection and sends what it is
// given.
class ReverseCastPeer {
 public:
  ReverseCastPeer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(listen_, 4);
    socklen_t len = sizeof(addr);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~ReverseCastPeer() {
    if (conn_ >= 0) ::close(conn_);
    ::close(listen_);
  }
  uint16_t port() const { return port_; }
  bool accept() {
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    if (conn_ >= 0) ::close(conn_);
    conn_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    return conn_ >= 0;
  }
  bool send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(conn_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // True when the client closed its end.
  bool waitClosed() {
    pollfd p{conn_, POLLIN, 0};
    char c;
    return ::poll(&p, 1, 5000) > 0 && ::recv(conn_, &c, 1, 0) == 0;
  }

 private:
  int listen_ = -1;
  int conn_ = -1;
  uint16_t port_ = 0;
};

class ReverseCastTest : public ::testing::Test {
 protected:
  void startAndAccept() {
    std::optional<foundation::Error> error;
    ASSERT_TRUE(server_.startReceiveMirror("127.0.0.1", &error));
    ASSERT_FALSE(error);
    ASSERT_TRUE(peer_.accept());
  }
  size_t buffered() {
    server_.handle()->waitUntilProcessed();
    return server_.handle()->bufferedBytes();
  }
  // Bytes travel through the socket first: waits (bounded) until the buffer holds n.
  size_t bufferedOnceItHolds(size_t n) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (buffered() != n && std::chrono::steady_clock::now() < deadline) {
      ::poll(nullptr, 0, 5);
    }
    return buffered();
  }

  RecordingDecoder decoder_;
  ReverseCastPeer peer_;
  preview::KRReverseCastServer server_{&decoder_, peer_.port()};
};

TEST_F(ReverseCastTest, TwoAndAHalfPacketsInOneWriteHandOverTwoAndKeepTheHalf) {
  startAndAccept();
  std::string third = packet(0x101, 40, 'c');
  ASSERT_TRUE(peer_.send(packet(0x100, 20, 'a') + packet(0x101, 30, 'b') + third.substr(0, 100)));
  ASSERT_TRUE(decoder_.waitFor(2));
  EXPECT_EQ(bufferedOnceItHolds(100), 100u);
  ASSERT_TRUE(peer_.send(third.substr(100)));
  ASSERT_TRUE(decoder_.waitFor(3));
  EXPECT_EQ(decoder_.take(), (std::vector<std::string>{"0 20 127.0.0.1 97", "1 30 127.0.0.1 98",
                                                       "1 40 127.0.0.1 99"}));
  EXPECT_EQ(buffered(), 0u);
}

TEST_F(ReverseCastTest, LengthBoundaryZeroLengthAndUnknownTypes) {
  startAndAccept();
  // 2,097,024 bytes is the largest payload: it is waited for, then handed over.
  std::string largest = packet(0x201, 2097024, 'L');
  ASSERT_TRUE(peer_.send(largest.substr(0, 128 + 1000)));
  EXPECT_EQ(bufferedOnceItHolds(1128), 1128u);
  ASSERT_TRUE(peer_.send(largest.substr(1128)));
  ASSERT_TRUE(decoder_.waitFor(1));
  EXPECT_EQ(decoder_.take(), (std::vector<std::string>{"1 2097024 127.0.0.1 76"}));

  // 2,097,025 (81 FF 1F 00) is corrupt: one byte goes and the header at the next byte
  // (FF 1F 00 00 = 8191) is read.
  std::string shifted = packet(0x100, 8191, 's');
  shifted[0] = static_cast<char>(0xFF);
  shifted[1] = 0x1F;
  ASSERT_TRUE(peer_.send(std::string(1, static_cast<char>(0x81)) + shifted));
  ASSERT_TRUE(decoder_.waitFor(1));
  EXPECT_EQ(decoder_.take(), (std::vector<std::string>{"0 8191 127.0.0.1 115"}));

  // A zero length removes its 128 bytes; types 0x103 and 0x202 reach no video hand-over.
  ASSERT_TRUE(
      peer_.send(packet(0x101, 0) + packet(0x103, 50) + packet(0x202, 60) + packet(0x101, 5, 'z')));
  ASSERT_TRUE(decoder_.waitFor(1));
  EXPECT_EQ(decoder_.take(), (std::vector<std::string>{"1 5 127.0.0.1 122"}));
  EXPECT_EQ(buffered(), 0u);
}

TEST_F(ReverseCastTest, EmptyAddressAndRestart) {
  preview::KRReverseCastServer idle(&decoder_, peer_.port());
  std::optional<foundation::Error> error;
  EXPECT_FALSE(idle.startReceiveMirror("", &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "com.korvia.ReverseCastServerErrorDomain");
  EXPECT_EQ(error->code, 1001);
  EXPECT_EQ(error->message, "IP address cannot be nil or empty.");
  EXPECT_FALSE(idle.isRunning());

  // Starting again disconnects the running connection before the new attempt.
  startAndAccept();
  std::optional<foundation::Error> again;
  ASSERT_TRUE(server_.startReceiveMirror("127.0.0.1", &again));
  EXPECT_TRUE(peer_.waitClosed());
  ASSERT_TRUE(peer_.accept());
  EXPECT_TRUE(server_.stopReceiveMirror());
  EXPECT_TRUE(peer_.waitClosed());
  EXPECT_FALSE(server_.isRunning());
}

}  // namespace

TEST(ReverseCastHandleLog, FloodsLogAFewLinesNotOnePerByteOrPacket) {
  struct Case {
    const char* name;
    std::vector<uint8_t> chunk;
    const char* line;
    size_t buffered;
  };
  const std::vector<Case> cases = {
      // Every header read from this claims an impossible length: each byte is skipped in turn.
      {"garbled", std::vector<uint8_t>(10000, 0xFF), "attempt resync", 127},
      // Headers of empty packets, one after another.
      {"empty packets", std::vector<uint8_t>(128 * 100, 0), "Payload length is 0", 0},
  };
  for (const auto& c : cases) {
    std::mutex mutex;
    std::vector<std::string> lines;
    uint64_t sink = foundation::addLogSink([&](const foundation::LogRecord& r) {
      if (r.message.find(c.line) == std::string::npos) return;
      std::lock_guard lock(mutex);
      lines.push_back(r.message);
    });
    {
      preview::KRReverseCastHandle handle("127.0.0.1", nullptr);
      for (int i = 0; i < 10; ++i) handle.handleMessage(c.chunk);
      handle.waitUntilProcessed();
      EXPECT_EQ(handle.bufferedBytes(), c.buffered) << c.name;
    }
    foundation::removeLogSink(sink);
    std::lock_guard lock(mutex);
    EXPECT_GE(lines.size(), 1u) << c.name;
    EXPECT_LE(lines.size(), 5u) << c.name << ": one line each, " << lines.size();
  }
}

// Garbage in front of a packet, in one read and across reads: the packet after it still comes
// out whole, and every skipped byte's line is either written or counted as held back.
TEST(ReverseCastHandleLog, GarbageBeforeAPacketIsSkippedAndCounted) {
  struct Videos : preview::KRReverseCastHandleDelegate {
    std::vector<size_t> lengths;  // on the processing queue; read after waitUntilProcessed()
    void reverseCastHandleDidReceiveVideoData(preview::KRReverseCastHandle&, const std::string&,
                                              std::span<const uint8_t> data, int16_t) override {
      lengths.push_back(data.size());
    }
  } videos;
  std::mutex mutex;
  std::vector<std::string> lines;
  uint64_t sink = foundation::addLogSink([&](const foundation::LogRecord& r) {
    if (r.message.find("attempt resync") == std::string::npos) return;
    std::lock_guard lock(mutex);
    lines.push_back(r.message);
  });
  // A payload of 0x2000 bytes: no header read across the garbage's end and the packet's start
  // claims a length a packet may have, so the packet is found where it starts.
  const std::string good = packet(0x101, 0x2000);
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  {
    preview::KRReverseCastHandle handle("127.0.0.1", &videos);
    handle.handleMessage(bytes(std::string(500, '\xFF') + good));
    const std::string more = std::string(300, '\xFF') + good;
    handle.handleMessage(bytes(more.substr(0, 200)));
    handle.handleMessage(bytes(more.substr(200)));
    handle.waitUntilProcessed();
    EXPECT_EQ(handle.bufferedBytes(), 0u);
  }
  foundation::removeLogSink(sink);
  EXPECT_EQ(videos.lengths, (std::vector<size_t>{0x2000, 0x2000}));
  std::lock_guard lock(mutex);
  // The first run's line, then the next one's with the first run's other 499 bytes counted.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].find("similar suppressed"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("(499 similar suppressed)"), std::string::npos) << lines[1];
}
