/*
 * Tests the receiver host at three levels: its callback table called directly, the whole service
 * over loopback sockets, and the helpers for port ownership and log limiting. Callbacks pass
 * through CastRxHost to recording fakes, which append one line of text per call to a shared Events
 * log that the tests compare in order. The loopback tests have library threads filling that log,
 * so they wait for a number of events before taking it. Port checks and limiter intervals run on
 * time supplied by the test, while waits for sockets and threads use real time.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "castrx/castrx_buffer.h"
#include "platform/foundation/Log.h"
#include "services/castrxhost/CastRxHost.h"
#include "services/castrxhost/CastRxServicePack.h"
#include "services/castrxhost/KRPortOwnership.h"
#include "services/castrxhost/LogRateLimiter.h"
#include "support/VirtualTime.h"
#include "support/castrx/FakeRoomReceiver.h"
#include "support/castrx/LoopbackServicePack.h"
#include "support/castrx/X264Source.h"

namespace {

using castrxtest::FakeConnection;
using castrxtest::FakeRoomReceiver;
using namespace std::chrono_literals;

// Recording fakes of the consumers, safe to call from library threads.
struct Events {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> log;
  void add(std::string e) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(e));
    cv.notify_all();
  }
  // Empties the log as it reads it, so the next comparison covers only what came after this call.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(log, {});
  }
  // Counts the events since the last take and leaves them in place. It gives up after 5 s and
  // returns false, so a missing event fails the test instead of hanging it.
  bool waitFor(size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 5s, [&] { return log.size() >= n; });
  }
};

struct FakeDecoder : shell::KRHostPreviewDecoder {
  explicit FakeDecoder(Events& e) : events(e) {}
  void decodeFrameData(const uint8_t* data, size_t length, int8_t flag,
                       const std::string& ip) override {
    events.add("screen " + std::to_string(flag) + " " + std::to_string(length) + " " + ip);
    // Flag 0 is the stream's configuration, not a picture. Its bytes are kept because the event
    // line records only their length.
    if (flag == 0) config.assign(reinterpret_cast<const char*>(data), length);
  }
  void exitPreviewForAbnormalBySelf() override { events.add("exitPreview"); }
  Events& events;
  std::string config;
};

struct FakeRoomDevices : shell::KRRoomDeviceInput {
  explicit FakeRoomDevices(Events& e) : events(e) {}
  void decodeCameraFrame(const uint8_t*, size_t length, int8_t flag,
                         const std::string& ip) override {
    events.add("camera " + std::to_string(flag) + " " + std::to_string(length) + " " + ip);
  }
  void resetResampleValue() override { events.add("resetResample"); }
  void sendAudioData(std::vector<uint8_t> data) override {
    // Microphone bytes are logged as text, unlike the sizes logged for camera and screen, so a
    // test can tell whose packet came through.
    events.add("mic " + std::string(data.begin(), data.end()));
  }
  Events& events;
};

struct FakePlayer : shell::KRPreviewAudioPlayer {
  FakePlayer(Events& e, int id) : events(e), id(id) {}
  void play(std::vector<uint8_t> data) override {
    events.add("play" + std::to_string(id) + " " + std::to_string(data.size()));
  }
  void stop() override { events.add("stop" + std::to_string(id)); }
  Events& events;
  int id;
};

struct FakePlayers : shell::KRPreviewAudioPlayerFactory {
  explicit FakePlayers(Events& e) : events(e) {}
  std::shared_ptr<shell::KRPreviewAudioPlayer> makePlayer(int rate, int channels,
                                                          int bits) override {
    // Numbers start at 1 and go up with each player made, so the log shows whether a later sound
    // used the old player or a new one.
    int id = ++made;
    events.add("newPlayer" + std::to_string(id) + " " + std::to_string(rate) + "/" +
               std::to_string(channels) + "/" + std::to_string(bits));
    return std::make_shared<FakePlayer>(events, id);
  }
  Events& events;
  std::atomic<int> made{0};
};

class HostTest : public ::testing::Test {
 protected:
  HostTest()
      : decoder_(events_),
        rooms_(events_),
        players_(events_),
        host_(shell::CastRxHost::Routes{&decoder_, &rooms_, &players_,
                                        [this]() -> std::optional<std::string> {
                                          // The host may ask from a library thread while the test
                                          // changes the address, so both sides take ipMutex_.
                                          std::lock_guard lock(ipMutex_);
                                          return receiverIp_;
                                        },
                                        [this] { return previewAudio_.load(); }}) {}

  // Calls the table as the library would, passing back its own user_data. The default payload has
  // three bytes, which is the 3 in the expected lines.
  void video(int kind, int flag, const char* ip, const std::string& data = "abc") {
    _tag_IFPCallBack* t = host_.table();
    t->on_video_data(kind, reinterpret_cast<const unsigned char*>(data.data()),
                     static_cast<uint32_t>(data.size()), flag, t->user_data, ip);
  }
  void audio(int codec, const char* ip, const std::string& data) {
    _tag_IFPCallBack* t = host_.table();
    t->on_audio_data(t->user_data, nullptr, nullptr, ip,
                     reinterpret_cast<const unsigned char*>(data.data()),
                     static_cast<int>(data.size()), codec);
  }
  void setReceiver(std::optional<std::string> ip) {
    std::lock_guard lock(ipMutex_);
    receiverIp_ = std::move(ip);
  }

  Events events_;
  FakeDecoder decoder_;
  FakeRoomDevices rooms_;
  FakePlayers players_;
  std::mutex ipMutex_;
  std::optional<std::string> receiverIp_ = "10.0.0.5";
  std::atomic<bool> previewAudio_{true};
  // Declared last because it holds pointers to the fakes and callbacks into this fixture: it is
  // built after them and destroyed before them.
  shell::CastRxHost host_;
};

using Log = std::vector<std::string>;

TEST_F(HostTest, VideoRoutesByKindAndCameraChecksTheSender) {
  video(0, 0, "10.0.0.5");
  video(0, 1, "10.0.0.9");  // the decoder does its own address check
  video(1, 0, "10.0.0.5");
  video(1, 1, "10.0.0.9");  // camera from someone else: dropped
  video(2, 1, "10.0.0.5");  // unknown kind
  setReceiver(std::nullopt);
  video(1, 1, "10.0.0.5");  // not connected: dropped
  host_.table()->on_video_close("10.0.0.5", host_.table()->user_data);
  EXPECT_EQ(events_.take(), (Log{"screen 0 3 10.0.0.5", "screen 1 3 10.0.0.9",
                                 "camera 0 3 10.0.0.5", "exitPreview"}));
}

TEST_F(HostTest, PeerAllowedIsTheCurrentReceiver) {
  _tag_IFPCallBack* t = host_.table();
  EXPECT_EQ(t->peer_allowed(t->user_data, "10.0.0.5"), 1);
  EXPECT_EQ(t->peer_allowed(t->user_data, "10.0.0.6"), 0);
  setReceiver(std::nullopt);
  EXPECT_EQ(t->peer_allowed(t->user_data, "10.0.0.5"), 0);
}

TEST_F(HostTest, AudioInitByCodec) {
  _tag_IFPCallBack* t = host_.table();
  // PCM is the microphone path: it resets the resampler and has no session to return. AAC_ELD
  // makes a player and returns a session, and RAW gets that same session without a second player.
  EXPECT_EQ(t->on_audio_init(t->user_data, nullptr, 16, 2, 44100, "", CASTRX_CODEC_PCM), nullptr);
  void* session = t->on_audio_init(t->user_data, nullptr, 16, 2, 44100, "", CASTRX_CODEC_AAC_ELD);
  EXPECT_NE(session, nullptr);
  EXPECT_EQ(t->on_audio_init(t->user_data, nullptr, 16, 2, 44100, "", CASTRX_CODEC_RAW), session);
  t->on_audio_stop(t->user_data, nullptr, session, "", CASTRX_CODEC_RAW);
  EXPECT_EQ(events_.take(), (Log{"resetResample", "newPlayer1 44100/2/16", "stop1"}));
  EXPECT_NE(host_.streamPlayer(), nullptr);  // a stopped player stays current
}

TEST_F(HostTest, AudioDataChecksTheSenderForEveryCodec) {
  _tag_IFPCallBack* t = host_.table();
  t->on_audio_init(t->user_data, nullptr, 16, 2, 48000, "", CASTRX_CODEC_AAC_ELD);
  // Discards the newPlayer line, leaving only the effect of the packets below.
  events_.take();
  audio(CASTRX_CODEC_PCM, "10.0.0.5", "hello");
  audio(CASTRX_CODEC_PCM, "10.0.0.66", "intruder");
  // It has the same size as the genuine packet after it, so a single play line of 1920 proves that
  // one of the two was dropped.
  audio(CASTRX_CODEC_AAC_ELD, "10.0.0.66", std::string(1920, 'x'));
  audio(CASTRX_CODEC_AAC_ELD, "10.0.0.5", std::string(1920, 'x'));
  audio(CASTRX_CODEC_RAW, "10.0.0.5", "ignored");
  EXPECT_EQ(events_.take(), (Log{"mic hello", "play1 1920"}));
}

TEST_F(HostTest, PreviewAudioSwitchStopsAndRecreatesThePlayer) {
  _tag_IFPCallBack* t = host_.table();
  t->on_audio_init(t->user_data, nullptr, 16, 1, 22050, "", CASTRX_CODEC_AAC_ELD);
  previewAudio_ = false;
  audio(CASTRX_CODEC_AAC_ELD, "10.0.0.5", "pcm");
  // The first packet with the switch off stops the player; this one finds none, so stop1 appears
  // once.
  audio(CASTRX_CODEC_AAC_ELD, "10.0.0.5", "pcm");
  EXPECT_EQ(host_.streamPlayer(), nullptr);
  previewAudio_ = true;
  // No new init comes, so player 2 is made from the format remembered from the first one,
  // 22050/1/16.
  audio(CASTRX_CODEC_AAC_ELD, "10.0.0.5", "pcm");
  EXPECT_EQ(events_.take(),
            (Log{"newPlayer1 22050/1/16", "stop1", "newPlayer2 22050/1/16", "play2 3"}));
}

TEST_F(HostTest, ClearedFormatFallsBackToTheDefault) {
  _tag_IFPCallBack* t = host_.table();
  // Rate, channels and bits all differ from the default, so the fallback to 44100/2/16 shows in
  // each value.
  t->on_audio_init(t->user_data, nullptr, 8, 1, 22050, "", CASTRX_CODEC_AAC_ELD);
  previewAudio_ = false;
  audio(CASTRX_CODEC_AAC_ELD, "10.0.0.5", "pcm");  // drops the player
  // The player has to be gone first: a format is read when a player is made, and the next packet
  // makes one.
  host_.clearPreviewAudioFormat();
  previewAudio_ = true;
  audio(CASTRX_CODEC_AAC_ELD, "10.0.0.5", "pcm");
  EXPECT_EQ(events_.take(),
            (Log{"newPlayer1 22050/1/8", "stop1", "newPlayer2 44100/2/16", "play2 3"}));
}

TEST_F(HostTest, PlayerWithoutInitUsesTheDefaultFormat) {
  audio(CASTRX_CODEC_AAC_ELD, "10.0.0.5", "pcm");
  EXPECT_EQ(events_.take(), (Log{"newPlayer1 44100/2/16", "play1 3"}));
}

TEST_F(HostTest, MicrophoneSizeLineEvery501Packets) {
  std::vector<std::string> lines;
  std::mutex m;
  uint64_t sink = foundation::addLogSink([&](const foundation::LogRecord& r) {
    // With position 0, rfind compares only at the start of the message, making this a prefix test.
    if (r.message.rfind("------------receive buffer len = ", 0) == 0) {
      std::lock_guard lock(m);
      lines.push_back(r.message);
    }
  });
  std::vector<int> at;
  for (int i = 1; i <= 1003; i++) {
    size_t before = lines.size();
    audio(CASTRX_CODEC_PCM, "10.0.0.5", "m");
    if (lines.size() != before) at.push_back(i);
  }
  foundation::removeLogSink(sink);
  // Packets 1 to 501 pass silently and 502 logs; 501 packets later, 1003 logs again. The loop
  // stops there, so a line that came too early or too late would change this list.
  EXPECT_EQ(at, (std::vector<int>{502, 1003}));
  EXPECT_EQ(lines[0], "------------receive buffer len = 1");
}

// ---- the whole road, on loopback ----

class ServicePackTest : public HostTest {
 protected:
  ServicePackTest() {
    // Process id and test name together keep parallel runs from sharing or deleting one another's
    // files.
    dir_ = std::filesystem::temp_directory_path() /
           ("castrxhost-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    config_ = castrxtest::loopbackServiceConfig(dir_);
    setReceiver("127.0.0.1");
  }
  // The packs are locals of the test bodies, so they are gone before their folder is removed.
  ~ServicePackTest() override { std::filesystem::remove_all(dir_); }
  shell::CastRxServicePack::Config config() { return config_; }
  std::filesystem::path dir_;
  shell::CastRxServicePack::Config config_;
};

TEST_F(ServicePackTest, ReceiverStreamsReachTheirConsumers) {
  testsupport::VirtualTime time;
  shell::CastRxServicePack pack(host_, config());
  pack.startCastRxServicePack();
  // The ports are asked of the running service. A port of 0 means that there is no control server,
  // which the restart test below relies on.
  uint16_t control = castrx_service_control_port(pack.service());
  uint16_t stream = castrx_service_stream_port(pack.service());
  ASSERT_NE(control, 0);

  FakeRoomReceiver receiver;
  ASSERT_TRUE(receiver.connectControl(control));
  ASSERT_TRUE(receiver.setup(110));
  auto audioReply = receiver.setup(96, {{"audioFormat", 0x1000}});
  ASSERT_TRUE(audioReply);
  ASSERT_TRUE(events_.waitFor(1));
  EXPECT_EQ(events_.take(), Log{"resetResample"});

  castrxtest::H264Stream h264 = castrxtest::makeH264Stream(2);
  FakeConnection video;
  ASSERT_TRUE(video.connect(stream));
  // Three packets go out in one send, so the service has to find their boundaries itself. Type
  // 0x100 arrives as screen flag 0, 0x101 as screen flag 1 and 0x201 as camera flag 1.
  ASSERT_TRUE(video.send(FakeRoomReceiver::mediaPacket(0x100, h264.config) +
                         FakeRoomReceiver::mediaPacket(0x101, h264.pictures[0]) +
                         FakeRoomReceiver::mediaPacket(0x201, "camera-picture")));
  ASSERT_TRUE(events_.waitFor(3));
  EXPECT_EQ(events_.take(),
            (Log{"screen 0 " + std::to_string(h264.config.size()) + " 127.0.0.1",
                 "screen 1 " + std::to_string(h264.pictures[0].size()) + " 127.0.0.1",
                 "camera 1 14 127.0.0.1"}));
  EXPECT_EQ(decoder_.config, h264.config);

  auto port = static_cast<uint16_t>(FakeRoomReceiver::replyStreamInt(audioReply->body, "dataPort"));
  FakeRoomReceiver stranger("127.0.0.2");
  // The stranger sends first, to the same port. If its packet were let through, "mic not-yours"
  // would stand in the log compared below.
  stranger.sendUdp(port, FakeRoomReceiver::rtpPacket(1, "not-yours"));
  receiver.sendUdp(port, FakeRoomReceiver::rtpPacket(2, "room-mic"));
  ASSERT_TRUE(events_.waitFor(1));
  EXPECT_EQ(events_.take(), Log{"mic room-mic"});

  // A second receiver somewhere else may not even open a control connection.
  FakeRoomReceiver other("127.0.0.2");
  ASSERT_TRUE(other.connectControl(control));
  other.sendRequest("OPTIONS", "*", 1);
  // The TCP connect succeeds because the kernel completes the handshake before the service sees
  // the peer. The refusal shows only as a request without a reply.
  EXPECT_FALSE(other.readReply(1s));

  // Ending the stream has to reach the decoder as well, or the preview would keep its last
  // picture.
  ASSERT_TRUE(receiver.teardown(119));
  ASSERT_TRUE(events_.waitFor(1));
  EXPECT_EQ(events_.take(), Log{"exitPreview"});

  time.advanceSeconds(1.0);  // the port check finds both ports held by us
  EXPECT_EQ(pack.restarts(), 0);
}

TEST_F(ServicePackTest, PortCheckRestartsOnceWhenAServerIsNotListening) {
  testsupport::VirtualTime time;
  auto c = config();
  c.keyFile = dir_ / "missing.pem";  // no control server can be made
  shell::CastRxServicePack pack(host_, c);
  pack.startCastRxServicePack();
  EXPECT_EQ(castrx_service_control_port(pack.service()), 0);
  EXPECT_EQ(pack.restarts(), 0);
  // The check falls between 0.9 s and 1.1 s after the start; the two steps bracket it without
  // fixing the exact moment.
  time.advanceSeconds(0.9);
  EXPECT_EQ(pack.restarts(), 0);
  time.advanceSeconds(0.2);
  EXPECT_EQ(pack.restarts(), 1);
  time.advanceSeconds(5.0);
  EXPECT_EQ(pack.restarts(), 1);  // the check runs only once
}

TEST_F(ServicePackTest, KeyFileReadableByOthersIsNotUsed) {
  // 0644 lets group and others read the key. The mode has to be changed before the start, when the
  // key file is used.
  chmod(config_.keyFile.c_str(), 0644);
  shell::CastRxServicePack pack(host_, config());
  pack.startCastRxServicePack();
  EXPECT_FALSE(castrx_service_has_control(pack.service()));
}

TEST(PortOwnership, ListenersFromProc) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port makes the kernel choose a free one, which getsockname then reads back. No
  // fixed number can clash with another program.
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)), 0);
  socklen_t len = sizeof(sin);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  uint16_t port = ntohs(sin.sin_port);
  EXPECT_EQ(shell::KRPortOwnership::listenerOf(port), shell::PortHolder::None);  // bound only
  ASSERT_EQ(listen(fd, 1), 0);
  EXPECT_EQ(shell::KRPortOwnership::listenerOf(port), shell::PortHolder::ThisProcess);
  close(fd);

  // Another process's listener: in the table, but none of our descriptors.
  auto root = std::filesystem::temp_directory_path() / ("fakeproc-" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "net");
  std::filesystem::create_directories(root / "self" / "fd");
  // One made-up row in the layout of /proc/net/tcp: a local port of C738 in hex, state 0A for
  // listening, and inode 987654. The fd folder beside it stays empty, so the inode matches no
  // descriptor of this process.
  std::ofstream(root / "net" / "tcp")
      << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
         "timeout inode\n"
      << "   0: 0100007F:C738 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000  "
         "      0 987654 1 0000000000000000 100 0 0 10 0\n";
  EXPECT_EQ(shell::KRPortOwnership::listenerOf(0xC738, root), shell::PortHolder::OtherProcess);
  // One port higher has no row at all, which must read as None and not as another process.
  EXPECT_EQ(shell::KRPortOwnership::listenerOf(0xC739, root), shell::PortHolder::None);
  std::filesystem::remove_all(root);
}

}  // namespace

namespace {

TEST(LogRateLimiter, FirstFewThenOneSummaryPerInterval) {
  shell::LogRateLimiter limiter;
  // The lines differ only in the port digits, yet the limiter has to treat them as one kind.
  auto refusal = [](int port) {
    return "Refusing control connection from 10.0.0.9:" + std::to_string(port);
  };
  int written = 0;
  for (int i = 0; i < 100; ++i) {
    auto d = limiter.submit(refusal(40000 + i), 0.05 * i);  // 5 s of a storm
    // The last call is at 0.05 * 99 = 4.95 s, inside the ten-second interval, so no summary is due
    // yet.
    EXPECT_FALSE(d.summary) << i;
    written += d.write ? 1 : 0;
  }
  EXPECT_EQ(written, shell::LogRateLimiter::kLinesPerInterval);
  // Another line is not held back by the storm.
  EXPECT_TRUE(limiter.submit("Local: 127.0.0.1", 5.0).write);
  // The next interval starts with the summary of the last one, then its own first lines.
  auto d = limiter.submit(refusal(50000), 10.0);
  ASSERT_TRUE(d.summary);
  EXPECT_EQ(*d.summary,
            "(95 more like this in 10 s, the last: Refusing control connection from "
            "10.0.0.9:40099)");
  EXPECT_TRUE(d.write);
  // The line at 10.0 s already used one of the new interval's five. Four of these six are written
  // and two held back, the count that flush reports.
  for (int i = 0; i < 6; ++i) limiter.submit(refusal(i), 11.0);
  auto rest = limiter.flush();
  // The "Local" line was written and nothing of its kind held back, so it adds no entry here.
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].substr(0, 27), "(2 more like this in 10 s, ");
}

TEST(LogRateLimiter, LinesThatAreAllDifferentGetNoMoreThanTheTable) {
  shell::LogRateLimiter limiter;
  constexpr size_t kSlots = shell::LogRateLimiter::kMaxTrackedLines;
  constexpr int kBudget = shell::LogRateLimiter::kLinesPerInterval;
  // A new challenge in every request: no two lines alike, thousands in one interval.
  auto challenge = [](int i) {
    // The index is written in letters, as ports that differ only in digits would count as one
    // kind. The letter, the number of q's and the number of z's act as base-26 digits: 27 gives
    // forty b's, two q's and one z.
    return "Got challenge: " + std::string(40, char('a' + i % 26)) +
           std::string(i / 26 % 26 + 1, 'q') + std::string(i / 676 + 1, 'z');
  };
  int written = 0;
  // One line per millisecond puts the last at 4.999 s, so no interval ends during the loop.
  for (int i = 0; i < 5000; ++i) written += limiter.submit(challenge(i), 0.001 * i).write ? 1 : 0;
  // Each slot took one line; the shared overflow its budget; the rest were counted.
  EXPECT_EQ(written, int(kSlots) + kBudget);
  // When the interval is over, the next line first brings the overflow's count.
  auto d = limiter.submit(challenge(9999), 10.1);
  ASSERT_TRUE(d.summary);
  // Only the start is compared. The wording is "more lines" and not "more like this", because the
  // overflow counts lines of different kinds together.
  EXPECT_EQ(d.summary->rfind("(" + std::to_string(5000 - kSlots - kBudget) +
                                 " more lines in 10 s, the last: Got challenge: ",
                             0),
            0u)
      << *d.summary;
  EXPECT_TRUE(d.write);
  // A slot freed by its interval's end serves a new kind of line, and a kind that keeps coming
  // keeps its own budget meanwhile.
  int repeated = 0;
  // All twenty come at the same moment, so no interval can end between them and exactly one budget
  // gets through.
  for (int i = 0; i < 20; ++i) repeated += limiter.submit("Local: 127.0.0.1", 10.5).write ? 1 : 0;
  EXPECT_EQ(repeated, kBudget);
}

// Waits for work on library threads, with a limit of 5 s of real time. The condition is tested
// before the deadline, so one that already holds returns true at once.
bool pollUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class LogCollector {
 public:
  LogCollector() {
    id_ = foundation::addLogSink([this](const foundation::LogRecord& r) {
      std::lock_guard lock(mutex_);
      records_.emplace_back(r.level, r.message);
    });
  }
  // The sink writes to the members through this, so it is removed before they are destroyed.
  ~LogCollector() { foundation::removeLogSink(id_); }
  // Returns copies made under the lock, so the caller can read them while other threads go on
  // logging.
  std::vector<std::pair<foundation::LogLevel, std::string>> matching(const std::string& part) {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<foundation::LogLevel, std::string>> out;
    for (auto& r : records_)
      if (r.second.find(part) != std::string::npos) out.push_back(r);
    return out;
  }

 private:
  uint64_t id_ = 0;
  std::mutex mutex_;
  std::vector<std::pair<foundation::LogLevel, std::string>> records_;
};

TEST_F(ServicePackTest, LibraryLogGoesIntoTheAppLogWithAFloodCutDown) {
  // Lives outside the inner block, so it still collects the count that is written when the pack is
  // destroyed.
  LogCollector logs;
  // Ends before the port, so it fits refusals from different ports. The "castrx: " prefix keeps it
  // from matching the summary, where "the last: " comes before the quoted refusal.
  const std::string refusal = "castrx: Refusing control connection from 127.0.0.2";
  {
    shell::CastRxServicePack pack(host_, config());
    pack.startCastRxServicePack();
    uint16_t control = castrx_service_control_port(pack.service());
    ASSERT_NE(control, 0);
    // Lines logged during the start are already included here, so only the storm counts towards
    // the 60.
    const uint64_t before = pack.logRouter().linesSeen();
    // A connection storm from an address that is not the receiver: each one is refused, and
    // logged before it is closed, so all twenty refusals are in when the service goes.
    for (int i = 0; i < 20; ++i) {
      FakeRoomReceiver stranger("127.0.0.2");
      ASSERT_TRUE(stranger.connectControl(control));
      // Waiting for the close makes sure that this connection was refused before the next one is
      // opened.
      ASSERT_TRUE(stranger.control().waitClosed()) << i;
    }
    // Each refused connection logs its two addresses and the refusal.
    ASSERT_TRUE(pollUntil([&] { return pack.logRouter().linesSeen() >= before + 60; }));
    auto shown = logs.matching(refusal);
    // Five of the twenty refusals pass, although each comes from a different port; the other 15
    // are the count looked for after the block.
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0].first, foundation::LogLevel::Warning);
  }
  // The rest comes as one count when the service goes.
  auto summaries = logs.matching("(15 more like this in 10 s, the last: Refusing control");
  EXPECT_EQ(summaries.size(), 1u);
}

}  // namespace
