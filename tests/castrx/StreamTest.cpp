/*
 * Feeds framed media packets to the packet handler, first by direct calls and then through a TCP
 * server on loopback, and checks what arrives at the recorder's video callback. Direct calls
 * deliver before they return, so those tests read the result at once. The server delivers on its
 * own time, so those tests wait on the recorder before they compare. In both cases the recorder's
 * mutex guards the received list.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "castrx/Recorder.h"
#include "castrx/castrx_handler.h"
#include "castrx/tcpserver.h"
#include "support/castrx/FakeRoomReceiver.h"

namespace {

using castrxtest::FakeConnection;
using castrxtest::FakeRoomReceiver;
using castrxtest::Recorder;
using namespace std::chrono_literals;

struct Packet {
  int type;
  std::string payload;
  bool operator==(const Packet&) const = default;
};

// Copies type and payload under the lock and releases it on return, so callers compare a snapshot
// that later callbacks cannot change.
std::vector<Packet> dispatched(Recorder& r) {
  std::lock_guard lock(r.mutex);
  std::vector<Packet> out;
  for (const auto& v : r.video) out.push_back({v.kind, v.data});
  return out;
}

// Ties a handler's life to a scope. The tests declare it after the recorder and the callback
// table, so it is destroyed before them.
struct Handler {
  explicit Handler(castrx_callbacks_t* cb) : h(castrx_handler_init(cb)) {}
  ~Handler() { castrx_handler_destroy(h); }
  // Passes the handler's result through: the tests expect 0 for accepted bytes, even if no packet
  // is complete yet, and -1 for a length that is refused.
  int add(const std::string& bytes) {
    return castrx_handler_add_data(h, "127.0.0.1",
                                   reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<int>(bytes.size()));
  }
  castrx_handler_t* h;
};

TEST(Reassembler, TwoPacketsInOneWrite) {
  Recorder r;
  auto cb = r.callbacks();
  Handler h(&cb);
  // The first packet's end falls inside the chunk, so the handler has to go on parsing the rest
  // instead of waiting for another call.
  ASSERT_EQ(h.add(FakeRoomReceiver::mediaPacket(0x100, "sps-pps") +
                  FakeRoomReceiver::mediaPacket(0x101, std::string(3000, 'p'))),
            0);
  EXPECT_EQ(dispatched(r),
            (std::vector<Packet>{{0x100, "sps-pps"}, {0x101, std::string(3000, 'p')}}));
}

TEST(Reassembler, SplitAtEveryOffsetGivesTheSamePackets) {
  const std::string stream = FakeRoomReceiver::mediaPacket(0x200, "config") +
                             FakeRoomReceiver::mediaPacket(0x201, std::string(300, 'c')) +
                             FakeRoomReceiver::mediaPacket(0x101, "x");
  const std::vector<Packet> want = {
      {0x200, "config"}, {0x201, std::string(300, 'c')}, {0x101, "x"}};
  // Starting at 1 and stopping before the size keeps both halves non-empty. The cuts fall inside
  // headers, inside payloads and exactly on the borders between them. A new recorder and handler
  // in each round keep one cut from affecting the next.
  for (size_t cut = 1; cut < stream.size(); cut++) {
    Recorder r;
    auto cb = r.callbacks();
    Handler h(&cb);
    h.add(stream.substr(0, cut));
    h.add(stream.substr(cut));
    ASSERT_EQ(dispatched(r), want) << "split at " << cut;
  }
}

TEST(Reassembler, EmptyPacketIsSkipped) {
  Recorder r;
  auto cb = r.callbacks();
  Handler h(&cb);
  // The empty packet must use up its header without a callback. If its header were left in the
  // buffer, "after" would be read from the wrong offset.
  h.add(FakeRoomReceiver::mediaPacket(0x101, "") + FakeRoomReceiver::mediaPacket(0x101, "after"));
  EXPECT_EQ(dispatched(r), (std::vector<Packet>{{0x101, "after"}}));
}

TEST(Reassembler, LargestPacketFitsAndLargerIsRefused) {
  Recorder r;
  auto cb = r.callbacks();
  Handler h(&cb);
  std::string big(CASTRX_MAX_PAYLOAD, 'b');
  // The biggest packet followed by the head of the next one in the same chunk.
  std::string stream =
      FakeRoomReceiver::mediaPacket(0x101, big) + FakeRoomReceiver::mediaPacket(0x101, "n");
  // Chunks of 1000 bytes do not line up with the packet's end, so the chunk that completes the big
  // packet also carries the start of the next. The last chunk may be shorter, as substr stops at
  // the end.
  for (size_t off = 0; off < stream.size(); off += 1000)
    EXPECT_EQ(h.add(stream.substr(off, 1000)), 0);
  auto got = dispatched(r);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].payload.size(), big.size());
  EXPECT_EQ(got[1].payload, "n");

  // One byte more can never complete, and lengths that wrap in 32 bits are caught too.
  for (uint32_t len : {static_cast<uint32_t>(CASTRX_MAX_PAYLOAD + 1), 0xFFFFFF80u, 0xFFFFFFFFu}) {
    // A new handler for each length, so that a refusal cannot be a leftover of the one before.
    Handler fresh(&cb);
    std::string header = FakeRoomReceiver::mediaPacket(0x101, "").substr(0, 128);
    // Writes the length into the first four bytes, lowest byte first: 0xFFFFFF80 becomes 80 FF FF
    // FF. Adding the 128 header bytes to it in 32 bits gives 0, and 0xFFFFFFFF gives 127, so a
    // check on the wrapped sum would let both through.
    for (int i = 0; i < 4; i++) header[static_cast<size_t>(i)] = static_cast<char>(len >> (8 * i));
    // The header alone is sent, so the refusal must come from the length field and not from
    // payload that overruns the buffer.
    EXPECT_EQ(fresh.add(header), -1) << len;
  }
}

TEST(Reassembler, HeaderIsNotReadBeforeItIsComplete) {
  Recorder r;
  auto cb = r.callbacks();
  Handler h(&cb);
  std::string packet = FakeRoomReceiver::mediaPacket(0x101, "abc");
  // A huge "length" would be read from garbage if the first bytes were taken for a header early.
  EXPECT_EQ(h.add(packet.substr(0, 7)), 0);
  // The remaining bytes complete the header and the payload in one call, which must join them to
  // the seven bytes already held.
  EXPECT_EQ(h.add(packet.substr(7)), 0);
  EXPECT_EQ(dispatched(r), (std::vector<Packet>{{0x101, "abc"}}));
}

// Runs a real server for each test. It starts out refusing peers without a grant, so tests about
// something else switch that requirement off first.
class StreamServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cb_ = recorder_.callbacks();
    // Port 0 lets the system pick a free port, which is known only once the server has started;
    // hence the port is read after the start.
    server_ = tcpserver_create(0, &cb_, "127.0.0.1");
    ASSERT_EQ(tcpserver_start(server_), 0);
    port_ = tcpserver_get_port(server_);
    ASSERT_NE(port_, 0);
  }
  // Destroys the server while the recorder and callback table, which are members, still exist for
  // its last callbacks.
  void TearDown() override { tcpserver_destroy(server_); }
  size_t packetCount() {
    std::lock_guard lock(recorder_.mutex);
    return recorder_.video.size();
  }

  Recorder recorder_;
  castrx_callbacks_t cb_{};
  tcpserver_t* server_ = nullptr;
  uint16_t port_ = 0;
};

TEST_F(StreamServerTest, PeerNeedsAGrantAndTheHostsConsent) {
  FakeConnection early;
  ASSERT_TRUE(early.connect(port_));
  EXPECT_TRUE(early.waitClosed());  // no screen stream set up yet

  tcpserver_allow_peer(server_, "127.0.0.1");
  tcpserver_allow_peer(server_, "127.0.0.2");  // granted, but not the receiver
  FakeConnection stranger;
  ASSERT_TRUE(stranger.connect(port_, "127.0.0.2"));
  EXPECT_TRUE(stranger.waitClosed());

  FakeConnection c;
  ASSERT_TRUE(c.connect(port_));
  ASSERT_TRUE(c.send(FakeRoomReceiver::mediaPacket(0x101, "pic")));
  // Receiving the packet proves that this connection was let in before the grant is revoked.
  // Without the wait, the revocation could come first.
  ASSERT_TRUE(recorder_.waitFor([](Recorder& r) { return r.video.size() == 1; }));

  tcpserver_revoke_peer(server_, "127.0.0.1");
  FakeConnection late;
  ASSERT_TRUE(late.connect(port_));
  EXPECT_TRUE(late.waitClosed());
}

TEST_F(StreamServerTest, PacketsSplitAcrossWritesArriveWhole) {
  tcpserver_set_require_grant(server_, 0);
  FakeConnection c;
  ASSERT_TRUE(c.connect(port_));
  std::string stream = FakeRoomReceiver::mediaPacket(0x100, "cfg") +
                       FakeRoomReceiver::mediaPacket(0x101, std::string(200000, 'q'));
  // Sends the stream in more than 250 small pieces, so the large payload has to be gathered over
  // many reads.
  for (size_t off = 0; off < stream.size(); off += 777)
    ASSERT_TRUE(c.send(stream.substr(off, 777)));
  ASSERT_TRUE(recorder_.waitFor([](Recorder& r) { return r.video.size() == 2; }));
  auto got = dispatched(recorder_);
  EXPECT_EQ(got[0], (Packet{0x100, "cfg"}));
  EXPECT_EQ(got[1].payload.size(), 200000u);
  // Taken only after dispatched() has returned, because that function locks the same mutex.
  std::lock_guard lock(recorder_.mutex);
  EXPECT_EQ(recorder_.video[1].ip, "127.0.0.1");
}

TEST_F(StreamServerTest, ImpossibleLengthClosesTheConnection) {
  tcpserver_set_require_grant(server_, 0);
  FakeConnection c;
  ASSERT_TRUE(c.connect(port_));
  std::string header(128, '\0');
  // With all four length bytes at 0xff the value is 0xFFFFFFFF in either byte order.
  header[0] = header[1] = header[2] = header[3] = '\xff';
  ASSERT_TRUE(c.send(header));
  EXPECT_TRUE(c.waitClosed());
  // The server goes on with other peers.
  FakeConnection next;
  ASSERT_TRUE(next.connect(port_));
  ASSERT_TRUE(next.send(FakeRoomReceiver::mediaPacket(0x101, "ok")));
  EXPECT_TRUE(recorder_.waitFor([](Recorder& r) { return r.video.size() == 1; }));
}

TEST_F(StreamServerTest, NinthPeerWaitsForAFreeSlot) {
  tcpserver_set_require_grant(server_, 0);
  std::vector<std::unique_ptr<FakeConnection>> peers;
  for (int i = 0; i < 8; i++) {
    peers.push_back(std::make_unique<FakeConnection>());
    ASSERT_TRUE(peers.back()->connect(port_));
    ASSERT_TRUE(peers.back()->send(FakeRoomReceiver::mediaPacket(0x101, "p" + std::to_string(i))));
    // Waiting for this peer's packet makes sure it holds a slot before the next one connects. The
    // expected total grows with the list: one after the first peer, eight after the last.
    ASSERT_TRUE(recorder_.waitFor([&](Recorder& r) { return r.video.size() == peers.size(); }));
  }
  FakeConnection ninth;
  ASSERT_TRUE(ninth.connect(port_));  // completes in the backlog
  ASSERT_TRUE(ninth.send(FakeRoomReceiver::mediaPacket(0x101, "ninth")));
  // A short bound, since this wait is meant to run out. The ninth packet stays unread until
  // closing the first peer frees a slot, and then arrives without being sent again.
  EXPECT_FALSE(recorder_.waitFor([](Recorder& r) { return r.video.size() == 9; }, 300ms));
  peers[0]->close();
  EXPECT_TRUE(recorder_.waitFor([](Recorder& r) { return r.video.size() == 9; }));
}

TEST_F(StreamServerTest, StopThenStartBindsTheSamePortAgain) {
  tcpserver_set_require_grant(server_, 0);
  FakeConnection c;
  ASSERT_TRUE(c.connect(port_));
  // The server's thread waits without a time-out while a peer is connected: stop wakes it. The
  // bound only keeps a stop left waiting from holding the run, far above what a stop takes.
  auto t0 = std::chrono::steady_clock::now();
  tcpserver_stop(server_);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  EXPECT_TRUE(c.waitClosed());
  ASSERT_EQ(tcpserver_start(server_), 0);
  // The first start had the system choose the port, so an equal number shows that the restart kept
  // it instead of asking for a new one.
  EXPECT_EQ(tcpserver_get_port(server_), port_);
  // No grant is given after the restart: the earlier setting that switched the requirement off
  // still holds.
  FakeConnection again;
  ASSERT_TRUE(again.connect(port_));
  ASSERT_TRUE(again.send(FakeRoomReceiver::mediaPacket(0x101, "again")));
  EXPECT_TRUE(recorder_.waitFor([](Recorder& r) { return r.video.size() == 1; }));
}

}  // namespace
