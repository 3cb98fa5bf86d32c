/*
 * Runs the RTSP client against a fake receiver on loopback addresses and checks what goes over the
 * wire and which status codes come back. The fixture builds an environment whose ports, sender
 * factories and settings point at the fake, then creates a client, attaches a status callback and
 * starts it. Time is virtual, so heartbeats and time-outs happen when a test advances the clock,
 * while socket traffic is real and has to be waited for. The tests follow a session from connect
 * to teardown, then the failure codes and the receiver's encoder requests.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "cast/EncoderAttributes.h"
#include "cast/older/RTSPClient.h"
#include "castsession/LoopbackHelpers.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "support/VirtualTime.h"
#include "support/channelfake/FakeTcpServer.h"
#include "support/sessionfake/FakeCastReceiver.h"

namespace {

using sessiontest::Blackhole;
using sessiontest::waitFor;

// The default receiver address. Tests that start several receivers give them different loopback
// addresses.
constexpr const char* kRx = "127.0.26.2";

// Counts what the client asks of its remote-control client.
struct RemoteLink final : cast::CastRemoteLink {
  int starts = 0, stops = 0;
  void startController() override { ++starts; }
  void stopController() override { ++stops; }
};

// 480 frames of a 32-bit float stereo tone, as the virtual audio device sends them.
std::vector<uint8_t> toneDatagram() {
  std::vector<float> samples(960);
  // 0.0627 radians per frame is about 440 Hz at 44100 frames a second. Both channels carry the
  // same value.
  for (size_t i = 0; i < 480; ++i)
    samples[2 * i] = samples[2 * i + 1] = 0.3f * std::sin(float(i) * 0.0627f);
  // 960 floats of 4 bytes make one 3840-byte datagram.
  std::vector<uint8_t> out(samples.size() * 4);
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

void sendDatagram(uint16_t port, const std::vector<uint8_t>& data) {
  // A fresh unbound socket is enough, since UDP needs no connection. The send result is not
  // checked; callers notice a lost datagram when the expected RTP packet does not arrive.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::close(fd);
}

class RTSPClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both notification names are observed, so a request posted under the wrong one is seen as
    // well and shows up in `posted`.
    for (const char* name :
         {"changeEncoderAttributeRelated", "changeEncoderAttributeRelatedForM1"}) {
      // The returned observations are stored in the fixture, so they last as long as it does.
      observations_.push_back(
          center_.addObserver(name, [this, name](const foundation::Notification& n) {
            // A notification whose object is not an attribute set is ignored.
            if (auto* a = n.objectAs<cast::EncoderAttributes>()) posted.emplace_back(name, *a);
          }));
    }
  }

  fakecast::FakeCastReceiver& receiver(const std::string& address = kRx) {
    // Receivers are held through pointers, so the reference returned here stays valid when the
    // vector grows. They live until the fixture ends, which is why a test needs a new address for
    // another one.
    receivers_.push_back(std::make_unique<fakecast::FakeCastReceiver>(address));
    // A fatal check cannot be used here because the function returns a value, so a failed start is
    // recorded and the test goes on.
    EXPECT_TRUE(receivers_.back()->start());
    receivers_.back()->setAudioReplyAsBinaryPlist(true);
    return *receivers_.back();
  }

  cast::RTSPClientEnvironment env(fakecast::FakeCastReceiver* rx, uint16_t controlPort = 0) {
    cast::RTSPClientEnvironment e;
    e.session.clientName = [] { return std::string("Old Mac"); };
    // Reads the fixture's field when called, not a copy taken now, so a test can change it after
    // the environment is built. `apple` is read the same way.
    e.session.keepAspectValue = [this] { return aspect; };
    e.session.castSourceType = [] { return int64_t(0); };
    e.session.notifications = &center_;
    e.session.ports = [rx, controlPort](const std::string& ip) {
      cast::CastSessionPorts p;
      // Without a receiver, `controlPort` must be nonzero, since the other branch reads the
      // receiver. The video and remote ports then fall back to unused ones.
      p.control = controlPort ? controlPort : rx->controlPort();
      p.video = rx ? rx->videoPort() : fakerx::unusedPort(ip);
      p.remote = rx ? rx->remotePort() : fakerx::unusedPort(ip);
      return p;
    };
    // Clients share one remote link, so its counters add up over the clients started in a test.
    e.session.makeRemoteController = [this](const krlink::DevicePtr&, uint16_t) { return remote; };
    e.isCpuBrandOfApple = [this] { return apple; };
    e.video.env.notifications = &center_;
    e.makeAudioSession = [this](const krlink::DevicePtr& d, int64_t port) {
      // Recording the port shows which one the client took from the audio reply, and the size of
      // the list shows whether an audio session was made at all.
      audioPorts.push_back(port);
      return cast::KRAudioSession::create(d, port, 0);
    };
    return e;
  }

  std::shared_ptr<cast::RTSPClient> start(fakecast::FakeCastReceiver* rx, uint16_t control = 0) {
    auto d = std::make_shared<krlink::Device>();
    d->mHostIp = rx ? rx->address() : kRx;
    auto c = cast::RTSPClient::create(d, env(rx, control));
    // The callback is attached before the start, so no early status can be missed.
    c->setMonitorCallback([this](int64_t code) { statuses.push_back(code); });
    c->startMrror();
    return c;
  }

  // Everything the client sent so far has arrived.
  bool allArrived(fakecast::FakeCastReceiver& rx, const std::shared_ptr<cast::RTSPClient>& c) {
    // The newest request at the receiver must carry the client's last sequence number. Before
    // anything has arrived the answer is false.
    return waitFor([&] {
      auto r = rx.requests();
      return !r.empty() && r.back().cseq == c->lastCSeq();
    });
  }

  // Declared first, so it is destroyed last, after the receivers and the shared state below.
  testsupport::VirtualTime time;
  foundation::NotificationCenter center_;
  std::vector<foundation::Observation> observations_;
  std::vector<std::unique_ptr<fakecast::FakeCastReceiver>> receivers_;
  std::shared_ptr<RemoteLink> remote = std::make_shared<RemoteLink>();
  std::vector<std::pair<std::string, cast::EncoderAttributes>> posted;
  std::vector<int64_t> statuses;
  std::vector<int64_t> audioPorts;
  int64_t aspect = 3;
  bool apple = false;
};

TEST_F(RTSPClientTest, SessionFromConnectToTeardown) {
  auto& rx = receiver();
  auto c = start(&rx);
  // A zero count of unanswered beats means the reply to OPTIONS has been handled, not merely that
  // the request was sent.
  ASSERT_TRUE(waitFor([&] { return rx.count("OPTIONS") == 1 && c->unansweredBeats() == 0; }));
  // Set up video, then audio; the audio reply brings one OPTIONS at once and no SET_PARAMETER,
  // since the video SETUP took the aspect ratio.
  EXPECT_EQ(rx.methods(), (std::vector<std::string>{"SETUP video", "SETUP audio", "OPTIONS"}));
  auto reqs = rx.requests();
  // Sequence numbers start at 1 and run on across the different request types.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reqs[size_t(i)].cseq, i + 1);
  EXPECT_EQ(reqs[0].headers["AspectRatio"], "3");
  EXPECT_EQ(reqs[1].headers.count("AspectRatio"), 0u);
  EXPECT_EQ(reqs[2].headers.count("AspectRatio"), 0u);
  EXPECT_EQ(reqs[0].headers["User-Agent"], "Korvia (Korvia 1.0)");
  // Fatal, because the body is dereferenced on the next line.
  ASSERT_TRUE(reqs[0].plist);
  const auto& stream = reqs[0].plist->get("streams")->items[0];
  EXPECT_EQ(stream.get("machine_name")->bytes, "Old Mac");
  EXPECT_EQ(stream.get("type")->i, 110);
  EXPECT_EQ(stream.get("macTouchbackVersion"), nullptr);
  EXPECT_EQ(stream.get("extend_screen"), nullptr);
  // The client's own senders: video connection, remote control, audio to the named port.
  EXPECT_TRUE(waitFor([&] { return rx.video().connectionsAccepted() == 1; }));
  EXPECT_EQ(remote->starts, 1);
  ASSERT_EQ(audioPorts, (std::vector<int64_t>{rx.audioPort()}));
  ASSERT_TRUE(c->audioSession());
  // The audio session was created with input port 0, so the port actually in use has to be asked
  // for.
  sendDatagram(c->audioSession()->inputPort(), toneDatagram());
  sendDatagram(c->audioSession()->inputPort(), toneDatagram());
  ASSERT_TRUE(waitFor([&] { return !rx.rtpPackets().empty(); }));
  // The second byte of an RTP header; 0x60 is payload type 96 with the marker bit clear.
  EXPECT_EQ(rx.rtpPackets()[0][1], 0x60);
  EXPECT_EQ(statuses, (std::vector<int64_t>{0}));
  EXPECT_FALSE(c->isCpuBrandOfApple());

  // OPTIONS every second, without the aspect ratio.
  time.advanceSeconds(1);
  ASSERT_TRUE(waitFor([&] { return rx.count("OPTIONS") == 2; }));
  // A screen change carries it once more.
  c->sendScreenChange();
  time.advanceSeconds(1);
  ASSERT_TRUE(waitFor([&] { return rx.count("OPTIONS") == 3; }));
  reqs = rx.requests();
  // Indices 0 to 2 are the two SETUPs and the first OPTIONS, and index 3 is the beat after one
  // second. The screen change is therefore at 4, and the beat after it at 5.
  ASSERT_EQ(rx.methods()[4], "SET_PARAMETER");
  EXPECT_EQ(reqs[4].headers["AspectRatio"], "3");
  EXPECT_EQ(reqs[5].headers.count("AspectRatio"), 0u);

  // Pause goes to both senders; a stop clears it again.
  c->setMirrorPause(true);
  EXPECT_TRUE(c->getPauseMark());
  EXPECT_TRUE(c->audioSession()->pauseCast());
  c->stopMirror();
  EXPECT_FALSE(c->getPauseMark());
  ASSERT_TRUE(waitFor([&] { return rx.count("TEARDOWN") == 1 && rx.controlClosed() == 1; }));
  // The teardown names stream type 110, the same type the video SETUP announced.
  EXPECT_EQ(rx.requests().back().streamType(), 110);
  // The close from this side ends every path, with no status.
  ASSERT_TRUE(waitFor([&] { return !c->isBusy(); }));
  EXPECT_TRUE(waitFor([&] { return rx.video().connectionsClosed() == 1; }));
  EXPECT_EQ(remote->stops, 1);
  EXPECT_FALSE(c->isBeating());
  EXPECT_EQ(statuses, (std::vector<int64_t>{0}));
  // No socket: no second start.
  c->startMrror();
  // Five virtual seconds would cover several beats and the connect time-out, yet the receiver
  // still counts the one connection from the beginning.
  time.advanceSeconds(5);
  EXPECT_EQ(rx.controlAccepted(), 1);
}

// The audio reply counts only as a binary property list; either way the beat starts.
TEST_F(RTSPClientTest, AudioPortOnlyFromABinaryPropertyList) {
  enum class Form { Binary, Xml, Json };
  // Indexed by the form's value. A separate address for each round is needed because earlier
  // receivers stay alive in the fixture.
  const char* addresses[] = {"127.0.26.3", "127.0.26.4", "127.0.26.5"};
  for (Form form : {Form::Binary, Form::Xml, Form::Json}) {
    SCOPED_TRACE(int(form));
    auto& rx = receiver(addresses[int(form)]);
    rx.setAudioReplyAsBinaryPlist(form == Form::Binary);
    rx.setAudioReplyAsJson(form == Form::Json);
    // The list belongs to the fixture and would otherwise carry over the port from the previous
    // round.
    audioPorts.clear();
    auto c = start(&rx);
    // This wait must succeed for the two rejected forms too, which shows that the beat does not
    // depend on getting an audio port.
    ASSERT_TRUE(waitFor([&] { return rx.count("OPTIONS") == 1 && c->unansweredBeats() == 0; }));
    EXPECT_EQ(audioPorts.size(), form == Form::Binary ? 1u : 0u);
    EXPECT_EQ(c->audioSession() != nullptr, form == Form::Binary);
    EXPECT_TRUE(c->isBeating());
    time.advanceSeconds(1);
    ASSERT_TRUE(waitFor([&] { return rx.count("OPTIONS") == 2; }));
    EXPECT_EQ(rx.count("SET_PARAMETER"), 0u);
    c->stopMirror();
  }
}

TEST_F(RTSPClientTest, ConnectTimesOutAfterFourSecondsAndMayBeStartedAgain) {
  // Listens on the address the client uses when `start` gets no receiver, so the connection
  // attempt ends by time-out rather than by refusal.
  Blackhole hole(kRx);
  auto c = start(nullptr, hole.port());
  // Stopping at 3.99 seconds and then adding 0.01 pins the time-out to four seconds: nothing
  // before it, -6 once it is reached.
  time.advanceSeconds(3.99);
  EXPECT_TRUE(statuses.empty());
  time.advanceSeconds(0.01);
  ASSERT_TRUE(waitFor([&] { return statuses == std::vector<int64_t>{-6}; }));
  // The socket is kept; a second start runs into the same time-out.
  EXPECT_TRUE(c->isBusy());
  EXPECT_FALSE(c->isBeating());
  c->startMrror();
  // The second attempt gets a full four seconds of its own, and its -6 is added to the first.
  time.advanceSeconds(4);
  ASSERT_TRUE(waitFor([&] { return statuses == std::vector<int64_t>{-6, -6}; }));
  EXPECT_EQ(remote->stops, 0);
}

TEST_F(RTSPClientTest, PeerCloseReportsMinusOneThenMinusSeven) {
  auto& rx = receiver();
  auto c = start(&rx);
  ASSERT_TRUE(waitFor([&] { return rx.count("OPTIONS") == 1 && c->unansweredBeats() == 0; }));
  // The video connection must be up before the control connection is closed, or the later count of
  // closed video connections would prove nothing.
  ASSERT_TRUE(waitFor([&] { return rx.video().connectionsAccepted() == 1; }));
  rx.closeControl();
  ASSERT_TRUE(waitFor([&] { return statuses.size() == 3; }));
  // 0 reports the successful connection; the receiver's close then adds -1 and -7, in that order.
  EXPECT_EQ(statuses, (std::vector<int64_t>{0, -1, -7}));
  EXPECT_FALSE(c->isBusy());
  EXPECT_FALSE(c->isBeating());
  EXPECT_EQ(remote->stops, 1);
  // The video sender closed its connection from this side: no further status.
  EXPECT_TRUE(waitFor([&] { return rx.video().connectionsClosed() == 1; }));
  // Checked again after the video connection has closed, so a late status from that sender would
  // be caught.
  EXPECT_EQ(statuses.size(), 3u);
}

TEST_F(RTSPClientTest, SixthUnansweredTickReportsMinusEight) {
  auto& rx = receiver();
  // The receiver still counts OPTIONS requests but leaves them unanswered, so the client's counter
  // can only grow.
  rx.setAnswerOptions(false);
  auto c = start(&rx);
  // The OPTIONS sent with the audio reply is the first unanswered one.
  ASSERT_TRUE(waitFor([&] { return rx.count("OPTIONS") == 1; }));
  EXPECT_EQ(c->unansweredBeats(), 1);
  // Ticks are advanced one at a time with a wait after each, so the request is seen at the
  // receiver before the clock moves on. The counter rises when a request is sent: it is 2 after
  // the first tick and 6 after the fifth.
  for (int i = 2; i <= 6; ++i) {
    time.advanceSeconds(1);
    ASSERT_TRUE(waitFor([&] { return rx.count("OPTIONS") == size_t(i); }));
    EXPECT_EQ(c->unansweredBeats(), i);
  }
  EXPECT_EQ(statuses, (std::vector<int64_t>{0}));
  time.advanceSeconds(1);
  // −8, then the disconnect handler finds a close this side did not mark: −1.
  ASSERT_TRUE(waitFor([&] { return statuses.size() == 3; }));
  EXPECT_EQ(statuses, (std::vector<int64_t>{0, -8, -1}));
  // The count stays at 6: the tick that finds six beats unanswered reports -8 and sends no further
  // OPTIONS.
  EXPECT_EQ(rx.count("OPTIONS"), 6u);
  EXPECT_FALSE(c->isBusy());
  EXPECT_FALSE(c->isBeating());
}

TEST_F(RTSPClientTest, EncoderRequestsGoOutUnderTheNameOfTheCpu) {
  struct Row {
    std::string body;
    bool posts;
    int64_t fps;
  } rows[] = {
      {R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":30,"feature":1,)"
       R"("bitrate":3000000,"i-interval":2000,"idr_req":1})",
       true, 30},
      // A negative rate passes and goes out as 20.
      {R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":-5,"feature":1})", true,
       20},
      {R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":0,"feature":1})", false,
       0},
      {R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":30,"feature":2})", false,
       0},
      {"no json", false, 0},
  };
  const char* addresses[] = {"127.0.26.6", "127.0.26.7"};
  for (bool cpuApple : {true, false}) {
    SCOPED_TRACE(cpuApple ? "Apple" : "Intel");
    // Set before the client starts, because the notification name and the kind of video sender
    // depend on it.
    apple = cpuApple;
    auto& rx = receiver(addresses[cpuApple ? 0 : 1]);
    auto c = start(&rx);
    ASSERT_TRUE(waitFor([&] { return rx.count("OPTIONS") == 1 && c->unansweredBeats() == 0; }));
    EXPECT_EQ(c->isCpuBrandOfApple(), cpuApple);
    for (const auto& r : rows) {
      posted.clear();
      rx.setOptionsBody(r.body);
      // Waits until nothing is still on its way, so the count taken next is exact and the new body
      // goes with the beat triggered below.
      ASSERT_TRUE(allArrived(rx, c));
      const size_t before = rx.count("OPTIONS");
      time.advanceSeconds(1);
      ASSERT_TRUE(waitFor([&] { return rx.count("OPTIONS") == before + 1; }));
      // The counter returns to zero when the reply is handled, so this is the point from which the
      // posted requests can be checked.
      ASSERT_TRUE(waitFor([&] { return c->unansweredBeats() == 0; }));
      // Rows with frame rate 0, with feature 2 or with a body that is not JSON must post nothing.
      // The check is fatal because the first entry is read below.
      ASSERT_EQ(posted.size(), r.posts ? 1u : 0u) << r.body;
      if (!r.posts) continue;
      EXPECT_EQ(posted[0].first,
                cpuApple ? "changeEncoderAttributeRelatedForM1" : "changeEncoderAttributeRelated");
      // For the row with frame rate -5 the posted value is 20; the 30 in the first row passes
      // unchanged.
      EXPECT_EQ(posted[0].second.at("encoder_fps"), r.fps);
      EXPECT_EQ(posted[0].second.at("encoder_width"), 1280);
      // The matching video sender took the request.
      EXPECT_EQ(c->videoSender()->idrReq(), posted[0].second.at("encoder_req_idr"));
      EXPECT_EQ(c->videoSender()->fps(), r.fps);
    }
    // The kind of sender has to match the notification name: a sender listening to the other name
    // would never see the request.
    EXPECT_EQ(c->videoSender()->kind(), cpuApple ? cast::older::SenderKind::ScreenInput
                                                 : cast::older::SenderKind::DisplayStream);
    c->stopMirror();
  }
}

}  // namespace
