/*
 * Runs the whole service behind a host's callback table and plays the peer over loopback sockets.
 * The callbacks copy what they get into a Host under its mutex, and waitVideo blocks until enough
 * pictures and configurations have come. A streaming test first makes a session on the control
 * connection and then sends media packets to the stream port. The records are read without the
 * mutex only after the service has been destroyed.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "castrx/TestKey.h"
#include "castrx/castrx_service.h"
#include "support/castrx/FakeRoomReceiver.h"
#include "support/castrx/X264Source.h"

namespace {

using castrxtest::FakeConnection;
using castrxtest::FakeRoomReceiver;
using castrxtest::TestKey;
using namespace std::chrono_literals;

// A host that records its video and audio callbacks.
struct Host {
  // The defaulted comparison covers all four fields, so whole lists can be compared at once.
  // Entries are built by position, and data comes before ip.
  struct Video {
    int kind;
    int flag;
    std::string data;
    std::string ip;
    bool operator==(const Video&) const = default;
  };
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Video> video;
  std::vector<std::string> closes;
  std::vector<std::string> audio;
  _tag_IFPCallBack table{};

  Host() {
    // The table points back at this object. The mutex member makes Host neither copyable nor
    // movable, so the pointer cannot go stale that way.
    table.user_data = this;
    table.on_video_data = [](int kind, const unsigned char* data, uint32_t len, int flag, void* ud,
                             const char* ip) {
      auto* h = static_cast<Host*>(ud);
      std::lock_guard lock(h->mutex);
      h->video.push_back({kind, flag, std::string(reinterpret_cast<const char*>(data), len), ip});
      h->cv.notify_all();
    };
    table.on_video_close = [](const char* ip, void* ud) {
      auto* h = static_cast<Host*>(ud);
      std::lock_guard lock(h->mutex);
      h->closes.push_back(ip);
      h->cv.notify_all();
    };
    table.on_audio_init = [](void* ud, void*, int, int, int, const char*, int) -> void* {
      // Gives back a pointer that is not null, as null could be read as a failed init.
      return ud;
    };
    table.on_audio_data = [](void* ud, void*, void*, const char*, const unsigned char* d, int len,
                             int) {
      auto* h = static_cast<Host*>(ud);
      std::lock_guard lock(h->mutex);
      h->audio.emplace_back(reinterpret_cast<const char*>(d), static_cast<size_t>(len));
      h->cv.notify_all();
    };
    table.on_audio_stop = [](void*, void*, void*, const char*, int) {};
    table.peer_allowed = [](void*, const char* ip) {
      // Builds a string so that the text is compared and not the two pointers.
      return std::string(ip) == "127.0.0.1" ? 1 : 0;
    };
  }
  bool waitVideo(size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 5s, [&] { return video.size() >= n; });
  }
};

// Port 0 lets the system choose a free port, which a test reads back after the start. Passing
// numbers asks for exactly those ports.
castrx_service_config testConfig(uint16_t control = 0, uint16_t stream = 0) {
  castrx_service_config c;
  c.bind_address = "127.0.0.1";
  c.control_port = control;
  c.stream_port = stream;
  c.key_pem = TestKey::get().pem;
  c.hwaddr[0] = 0x02;
  c.log_level = 3;
  return c;
}

TEST(Dispatcher, PacketTypesMapToKindAndFlag) {
  Host host;
  // The service is never started: the test calls the dispatcher directly, so no socket or thread
  // takes part.
  CastRxService* s = castrx_service_create(&host.table, testConfig());
  const std::string data = "payload";
  // The upper byte picks the kind, 1 giving 0 and 2 giving 1, and a low byte of 0 or 1 becomes the
  // flag, so 0x201 arrives as kind 1, flag 1. The types 0x202, 0x103 and 0 fit neither and must
  // leave no entry, so seven calls give four records.
  for (int type : {0x100, 0x101, 0x200, 0x201, 0x202, 0x103, 0}) {
    video_process_data(s, "10.0.0.9", reinterpret_cast<const unsigned char*>(data.data()),
                       static_cast<int>(data.size()), type);
  }
  castrx_service_destroy(s);
  EXPECT_EQ(host.video, (std::vector<Host::Video>{{0, 0, data, "10.0.0.9"},
                                                  {0, 1, data, "10.0.0.9"},
                                                  {1, 0, data, "10.0.0.9"},
                                                  {1, 1, data, "10.0.0.9"}}));
}

TEST(Service, ReceiverScreenStreamReachesTheHost) {
  Host host;
  CastRxService* s = castrx_service_create(&host.table, testConfig());
  ASSERT_TRUE(castrx_service_has_control(s));
  castrx_service_start(s);
  uint16_t control = castrx_service_control_port(s);
  uint16_t stream = castrx_service_stream_port(s);
  ASSERT_NE(control, 0);
  ASSERT_NE(stream, 0);

  FakeRoomReceiver peer;
  ASSERT_TRUE(peer.connectControl(control));
  auto options = peer.request("OPTIONS", "*");
  ASSERT_TRUE(options);
  // The setup has to come before the stream connection, since a stream peer without a session is
  // disconnected.
  auto reply = peer.setup(110);
  ASSERT_TRUE(reply);
  // The announced port is the one actually in use.
  EXPECT_EQ(FakeRoomReceiver::replyStreamInt(reply->body, "dataPort"), stream);

  castrxtest::H264Stream h264 = castrxtest::makeH264Stream(3);
  ASSERT_FALSE(h264.config.empty());
  ASSERT_EQ(h264.pictures.size(), 3u);
  // All packets are joined and sent in one go, so the server has to find the packet borders in the
  // byte stream and cannot rely on one packet per read.
  std::string bytes = FakeRoomReceiver::mediaPacket(0x100, h264.config);
  for (const auto& p : h264.pictures) bytes += FakeRoomReceiver::mediaPacket(0x101, p);
  bytes += FakeRoomReceiver::mediaPacket(0x200, h264.config);
  bytes += FakeRoomReceiver::mediaPacket(0x202, "pcm is not video");
  bytes += FakeRoomReceiver::mediaPacket(0x201, h264.pictures[0]);
  FakeConnection video;
  ASSERT_TRUE(video.connect(stream));
  ASSERT_TRUE(video.send(bytes));
  // Seven packets were sent but six are expected, as the 0x202 one is not video. It sits before
  // the last packet, so it has been passed over by the time the sixth entry arrives.
  ASSERT_TRUE(host.waitVideo(6));

  auto teardown = peer.teardown(119);
  ASSERT_TRUE(teardown);
  EXPECT_TRUE(peer.control().waitClosed());
  castrx_service_stop(s);
  castrx_service_destroy(s);

  // Checked first and fatal, because the lines below index up to entry 5. It also catches an extra
  // entry that came after the wait.
  ASSERT_EQ(host.video.size(), 6u);
  EXPECT_EQ(host.video[0], (Host::Video{0, 0, h264.config, "127.0.0.1"}));
  // The length is given because the literal starts with a zero byte and would otherwise end there.
  // The bytes are the start code 00 00 00 01 and 0x67, whose low five bits are 7, the SPS type.
  EXPECT_EQ(host.video[0].data.substr(0, 5), std::string("\0\0\0\1\x67", 5));  // SPS first
  // Entry 0 is the configuration, so picture i is at 1 + i and the three fill entries 1 to 3.
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(host.video[static_cast<size_t>(1 + i)],
              (Host::Video{0, 1, h264.pictures[static_cast<size_t>(i)], "127.0.0.1"}));
  }
  // Entries 4 and 5 come from the 0x200 and 0x201 packets.
  EXPECT_EQ(host.video[4].kind, 1);
  EXPECT_EQ(host.video[4].flag, 0);
  EXPECT_EQ(host.video[5].kind, 1);
  EXPECT_EQ(host.video[5].flag, 1);
  EXPECT_EQ(host.closes, std::vector<std::string>{"127.0.0.1"});
}

TEST(Service, StreamPeersNeedTheControlConnectionsSetupFirst) {
  Host host;
  CastRxService* s = castrx_service_create(&host.table, testConfig());
  castrx_service_start(s);
  FakeConnection early;
  ASSERT_TRUE(early.connect(castrx_service_stream_port(s)));
  ASSERT_TRUE(early.send(FakeRoomReceiver::mediaPacket(0x101, "too early")));
  EXPECT_TRUE(early.waitClosed());
  castrx_service_stop(s);
  castrx_service_destroy(s);
  EXPECT_TRUE(host.video.empty());
}

TEST(Service, CreateStartStopDestroyCreateStartUsesTheSamePorts) {
  Host host;
  CastRxService* s = castrx_service_create(&host.table, testConfig());
  castrx_service_start(s);
  castrx_service_start(s);  // a second start changes nothing
  uint16_t control = castrx_service_control_port(s);
  uint16_t stream = castrx_service_stream_port(s);
  ASSERT_NE(control, 0);
  castrx_service_stop(s);
  // The port reads 0 once the service has stopped, which is why both numbers were saved before.
  EXPECT_EQ(castrx_service_control_port(s), 0);
  castrx_service_destroy(s);

  // Asks for the two ports just used, so the start succeeds only if the first service has released
  // its sockets.
  s = castrx_service_create(&host.table, testConfig(control, stream));
  castrx_service_start(s);
  EXPECT_EQ(castrx_service_control_port(s), control);
  EXPECT_EQ(castrx_service_stream_port(s), stream);
  FakeRoomReceiver peer;
  ASSERT_TRUE(peer.connectControl(control));
  EXPECT_TRUE(peer.request("OPTIONS", "*"));
  castrx_service_stop(s);
  castrx_service_destroy(s);
}

TEST(Service, WithoutAudioCallbacksOnlyTheStreamServerRuns) {
  Host host;
  // Cleared before the service is created, as the check for a control server comes before any
  // start.
  host.table.on_audio_init = nullptr;
  CastRxService* s = castrx_service_create(&host.table, testConfig());
  EXPECT_FALSE(castrx_service_has_control(s));
  castrx_service_start(s);
  EXPECT_EQ(castrx_service_control_port(s), 0);
  FakeConnection c;
  // Shows only that the stream port listens; without a control server there is no setup, so no
  // media is sent.
  EXPECT_TRUE(c.connect(castrx_service_stream_port(s)));
  castrx_service_stop(s);
  castrx_service_destroy(s);
}

// There is nothing to compare: each call just has to return without touching the null pointer.
TEST(Service, NullServiceIsIgnored) {
  castrx_service_start(nullptr);
  castrx_service_stop(nullptr);
  castrx_service_destroy(nullptr);
}

}  // namespace
