#include <gtest/gtest.h>

#include "SessionFixture.h"
#include "cast/remote/RemoteControlEnvironment.h"
#include "cast/session/RTSP2.h"
#include "linkchannel/LogCapture.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/input/RecordingEventSink.h"
#include "support/DeepDocuments.h"

using namespace sessiontest;
using cast::RTSP2;

namespace {

constexpr const char* kRx = "127.0.12.2";

class CastSessionTest : public SessionFixture {
 protected:
  std::shared_ptr<RTSP2> start(const std::string& ip = kRx) {
    auto s = RTSP2::create(device(ip), video, audio, env());
    s->setMonitorCallback([this](int64_t code) { statuses.push_back(code); });
    s->startMrror();
    return s;
  }
  // Until the session streams: video and remote connected, audio set up, SET_PARAMETER sent.
  bool streaming(fakecast::FakeCastReceiver& rx) {
    return waitFor([&] {
      return rx.count("SET_PARAMETER") >= 1 && rx.video().connectionsAccepted() == 1 &&
             rx.remoteAccepted() == 1 && !rx.rtpPackets().empty() && statuses.size() >= 2;
    });
  }
  // One beat, and its reply handled.
  void beat(const std::shared_ptr<RTSP2>& s, fakecast::FakeCastReceiver& rx) {
    // Everything sent so far has arrived.
    ASSERT_TRUE(waitFor([&] {
      auto r = rx.requests();
      return !r.empty() && r.back().cseq == s->lastCSeq();
    }));
    size_t before = rx.count("OPTIONS");
    time.advanceSeconds(1);
    ASSERT_TRUE(waitFor([&] { return rx.count("OPTIONS") == before + 1; }));
    ASSERT_TRUE(waitFor([&] { return s->unansweredBeats() == 0; }));
  }
  std::vector<int64_t> statuses;
};

TEST_F(CastSessionTest, WireOrderFromOptionsToTeardown) {
  auto& rx = receiver(kRx);
  auto s = start();
  ASSERT_TRUE(streaming(rx));

  auto reqs = rx.requests();
  ASSERT_GE(reqs.size(), 4u);
  auto methods = rx.methods();
  std::vector<std::string> first4(methods.begin(), methods.begin() + 4);
  EXPECT_EQ(first4,
            (std::vector<std::string>{"OPTIONS", "SETUP video", "SETUP audio", "SET_PARAMETER"}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(reqs[size_t(i)].cseq, i + 1);
  EXPECT_EQ(reqs[0].url, std::string("rtsp://") + kRx);
  EXPECT_EQ(reqs[0].headers["AspectRatio"], "1");
  EXPECT_EQ(reqs[0].headers["User-Agent"], "Korvia (Korvia 1.0)");
  // The video and remote-control connections open only once the video SETUP was answered.
  EXPECT_EQ(reqs[1].videoConnectionsSeen, 0);
  EXPECT_EQ(reqs[1].remoteConnectionsSeen, 0);
  ASSERT_TRUE(reqs[1].plist);
  EXPECT_EQ(reqs[1].plist->get("streams")->items[0].get("machine_name")->bytes, "Test Mac");
  EXPECT_EQ(reqs[2].streamType(), 96);
  // RTP went to the port the receiver announced.
  ASSERT_EQ(audio->connected.size(), 1u);
  EXPECT_EQ(audio->connected[0].second, rx.audioPort());
  EXPECT_EQ(rx.rtpPackets().size(), 1u);
  EXPECT_EQ(statuses, (std::vector<int64_t>{0, 2}));

  // OPTIONS every second.
  beat(s, rx);
  beat(s, rx);
  EXPECT_EQ(rx.requests().back().cseq, 6);
  EXPECT_EQ(rx.count("OPTIONS"), 3u);

  s->stopMirror();
  ASSERT_TRUE(waitFor([&] { return rx.count("TEARDOWN") == 1 && rx.controlClosed() == 1; }));
  EXPECT_EQ(rx.requests().back().streamType(), 110);
  // Stopping closes this receiver's video and remote-control connections at once.
  EXPECT_TRUE(
      waitFor([&] { return rx.video().connectionsClosed() == 1 && rx.remoteClosed() == 1; }));
  EXPECT_TRUE(s->isBusy());
  time.advanceSeconds(0.4);
  EXPECT_FALSE(s->isBusy());
  // No more beats, no status for a stop from this side.
  time.advanceSeconds(3);
  EXPECT_EQ(rx.count("OPTIONS"), 3u);
  EXPECT_EQ(statuses, (std::vector<int64_t>{0, 2}));
}

TEST_F(CastSessionTest, AudioSetupRetriedEveryHalfSecondUntilTheReplyHasStreams) {
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "JSON replies" : "property-list replies");
    auto& rx = receiver(json ? "127.0.12.3" : "127.0.12.2");
    rx.setAudioReplyAsJson(json);
    rx.setAudioRepliesWithoutStreams(2);
    auto s = start(rx.address());
    ASSERT_TRUE(
        waitFor([&] { return rx.count("SETUP audio") == 1 && rx.count("SET_PARAMETER") == 1; }));
    EXPECT_FALSE(s->hasAudioConnection());
    time.advanceSeconds(0.49);
    EXPECT_EQ(rx.count("SETUP audio"), 1u);
    time.advanceSeconds(0.01);
    ASSERT_TRUE(waitFor([&] { return rx.count("SET_PARAMETER") == 2; }));
    time.advanceSeconds(0.5);
    ASSERT_TRUE(waitFor([&] { return rx.count("SET_PARAMETER") == 3 && s->hasAudioConnection(); }));
    EXPECT_EQ(rx.count("SETUP audio"), 3u);
    time.advanceSeconds(0.5);
    EXPECT_EQ(rx.count("SETUP audio"), 3u);
    s->stopMirror();
  }
}

// Audio SETUP replies a hostile receiver sends: the 55-byte property list whose UTF-16 string
// holds U+0000 (the property-list library's string getter aborted the process on it), and a
// 4 KB XML list nesting 231 deep behind closing tags hidden in "<!DOCTYPE[...]>" (it named no
// usable port, so audio was given up). Neither is read, so each is retried like a reply without
// "streams", and the cast goes on to set up its audio from the next reply.
TEST_F(CastSessionTest, HostileAudioRepliesAreRetriedAndTheCastGoesOn) {
  auto& rx = receiver(kRx);
  const std::vector<std::string> hostile{testsupport::nulStringBplist(),
                                         testsupport::xmlPlistHidingClosers(231)};
  rx.setAudioReplyBodies(hostile);
  auto s = start();
  for (size_t i = 1; i <= hostile.size(); ++i) {
    ASSERT_TRUE(waitFor([&] { return rx.count("SET_PARAMETER") == i; })) << i;
    EXPECT_FALSE(s->hasAudioConnection()) << i;
    time.advanceSeconds(0.5);
  }
  ASSERT_TRUE(waitFor([&] { return rx.count("SET_PARAMETER") == 3 && s->hasAudioConnection(); }));
  EXPECT_EQ(rx.count("SETUP audio"), 3u);
  EXPECT_EQ(audio->connected.size(), 1u);
  beat(s, rx);
  s->stopMirror();
}

TEST_F(CastSessionTest, AudioPortBelowOneIsNotRetriedAndGivesNoAudio) {
  auto& rx = receiver(kRx);
  rx.setAnnouncedAudioPort(0);
  auto s = start();
  ASSERT_TRUE(waitFor([&] { return rx.count("SET_PARAMETER") == 1; }));
  time.advanceSeconds(2);
  EXPECT_EQ(rx.count("SETUP audio"), 1u);
  EXPECT_FALSE(s->hasAudioConnection());
  EXPECT_TRUE(audio->connected.empty());
}

TEST_F(CastSessionTest, EncoderRequestsInOptionsReplies) {
  struct Row {
    std::string body;
    bool posts;
  } rows[] = {
      {R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":"-5","feature":1,)"
       R"("bitrate":3000000,"i-interval":2000})",
       true},
      {R"({"casting_win_width":800,"casting_win_height":600,"Framerate":15,"feature":1,)"
       R"("bitrate":1000000,"i-interval":500,"idr_req":1})",
       true},
      {R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":30,"feature":2})", false},
      {R"({"casting_win_width":1280,"casting_win_height":0,"Framerate":30,"feature":1})", false},
      {"not json", false},
  };
  auto& rx = receiver(kRx);
  auto s = start();
  ASSERT_TRUE(streaming(rx));
  for (const auto& r : rows) {
    posted.clear();
    rx.setOptionsBody(r.body);
    beat(s, rx);
    EXPECT_EQ(posted.size(), r.posts ? 1u : 0u) << r.body;
  }
  rx.setOptionsBody(rows[0].body);
  posted.clear();
  beat(s, rx);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0], (cast::EncoderAttributes{{"encoder_width", 1280},
                                                {"encoder_height", 720},
                                                {"encoder_fps", 30},
                                                {"encoder_req_idr", 0},
                                                {"encoder_bitrate", 3000000},
                                                {"encoder_i_interval", 2000}}));
}

// Replies cut across reads, or several in one read, still reach their own requests.
TEST_F(CastSessionTest, SplitAndCoalescedRepliesMatchTheirRequests) {
  for (int mode = 0; mode < 2; ++mode) {
    SCOPED_TRACE(mode == 0 ? "split" : "coalesced");
    auto& rx = receiver(mode == 0 ? "127.0.12.2" : "127.0.12.3");
    const std::string body =
        R"({"casting_win_width":640,"casting_win_height":480,"Framerate":25,"feature":1,)"
        R"("bitrate":500000,"i-interval":1000})";
    rx.setOptionsBody(body);
    if (mode == 0)
      rx.setSplitReplies(true);
    else
      rx.setCoalesceReplies(2);  // OPTIONS and SETUP video arrive in one read, and so on
    posted.clear();
    statuses.clear();
    auto s = start(rx.address());
    if (mode == 1) {
      // The audio SETUP reply is held until the next beat's OPTIONS reply joins it.
      ASSERT_TRUE(waitFor([&] { return rx.count("SETUP audio") == 1; }));
      time.advanceSeconds(1);
    }
    ASSERT_TRUE(
        waitFor([&] { return rx.count("SET_PARAMETER") >= 1 && !rx.rtpPackets().empty(); }));
    // Each OPTIONS reply (with its JSON body) was taken as an OPTIONS reply, never as the reply
    // to a SETUP; the audio SETUP reply gave the port.
    EXPECT_EQ(posted.size(), mode == 0 ? 1u : 2u);
    EXPECT_EQ(audio->connected.back().second, rx.audioPort());
    EXPECT_TRUE(s->hasAudioConnection());
    EXPECT_EQ(statuses, (std::vector<int64_t>{0, 2}));
    if (mode == 0) {
      for (int i = 0; i < 3; ++i) beat(s, rx);
      EXPECT_EQ(posted.size(), 4u);
    }
    s->stopMirror();
  }
}

TEST_F(CastSessionTest, RepliesNobodyAskedForLogAFewLinesNotOneEach) {
  auto& rx = receiver(kRx);
  auto s = start();
  ASSERT_TRUE(streaming(rx));
  ASSERT_TRUE(waitFor([&] { return s->unansweredBeats() == 0; }));
  linkchanneltest::LogCapture log;
  std::string flood;
  for (int i = 0; i < 2000; ++i) flood += "RTSP/1.0 200 OK\r\nCSeq: 99\r\n\r\n";
  rx.sendControlRaw(flood);
  ASSERT_TRUE(waitFor([&] { return rx.controlHasBeenRead(); }));
  // The beat's reply comes behind the flood on the same connection: once it is handled, so is
  // every reply before it.
  beat(s, rx);
  const size_t lines = log.count("rtsp2 reply without a request, ignored");
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 3u);
  EXPECT_TRUE(s->isBeating());
}

// A receiver whose answers are of no use for as long as the cast runs: every audio SETUP
// answered without "streams" (so asked again every half second) and every beat answered
// without a body. Each kind of line comes a few times per 10 s, with the count of those held
// back, not once a reply.
TEST_F(CastSessionTest, UnusableRepliesLogAFewLinesOfEachKindNotOneEach) {
  auto& rx = receiver(kRx);
  rx.setAudioRepliesWithoutStreams(1 << 30);
  linkchanneltest::LogCapture log;
  auto s = start();
  constexpr int kSeconds = 60;
  // Half a second a step: one audio SETUP asked again and answered each step, one beat answered
  // every other step.
  for (int half = 0; half <= 2 * kSeconds; ++half) {
    if (half > 0) time.advanceSeconds(0.5);
    ASSERT_TRUE(waitFor([&] {
      return rx.count("SET_PARAMETER") == size_t(half) + 1 &&
             rx.count("OPTIONS") == size_t(half / 2) + 1 && s->unansweredBeats() == 0;
    })) << half;
  }
  EXPECT_EQ(rx.count("SETUP audio"), size_t(2 * kSeconds) + 1);
  EXPECT_FALSE(s->hasAudioConnection());
  // Three of a kind per 10 s, in every window the run touched.
  const size_t most = 3 * (kSeconds / 10 + 1);
  for (const char* line : {"No streams found in SETUPAUDIO response dictionary!",
                           "encoderAttributeChange command parse dict error"}) {
    const size_t lines = log.count(line);
    EXPECT_GE(lines, 1u) << line;
    EXPECT_LE(lines, most) << line;
  }
  EXPECT_GE(log.count(" similar suppressed)"), 2u);
  s->stopMirror();
}

TEST_F(CastSessionTest, SixUnansweredBeatsEndTheSessionWithMinus8) {
  auto& rx = receiver(kRx);
  auto s = start();
  ASSERT_TRUE(streaming(rx));
  rx.setAnswerOptions(false);
  // One answered beat in between resets the count.
  for (int i = 0; i < 4; ++i) {
    time.advanceSeconds(1);
    ASSERT_TRUE(waitFor([&] { return s->unansweredBeats() == i + 1; }));
  }
  // The unanswered requests have all arrived before the receiver answers again.
  ASSERT_TRUE(waitFor([&] { return rx.requests().back().cseq == s->lastCSeq(); }));
  rx.setAnswerOptions(true);
  beat(s, rx);
  rx.setAnswerOptions(false);
  for (int i = 0; i < 6; ++i) {
    time.advanceSeconds(1);
    ASSERT_TRUE(waitFor([&] { return s->unansweredBeats() == i + 1; }));
  }
  EXPECT_EQ(statuses, (std::vector<int64_t>{0, 2}));
  time.advanceSeconds(1);  // the seventh tick
  EXPECT_EQ(statuses, (std::vector<int64_t>{0, 2, -8}));
  EXPECT_FALSE(s->isBusy());
  EXPECT_FALSE(s->isBeating());
  // The receiver's video and remote-control connections close with the beat.
  EXPECT_TRUE(waitFor([&] {
    return rx.controlClosed() == 1 && rx.video().connectionsClosed() == 1 && rx.remoteClosed() == 1;
  }));
  EXPECT_EQ(remotes.linkFor(kRx)->stops, 1);
  rx.sendRemote(std::string(16, '\0'));
  time.advanceSeconds(3);
  EXPECT_EQ(remotes.linkFor(kRx)->bytesActedOn, 0u);
  EXPECT_EQ(statuses, (std::vector<int64_t>{0, 2, -8}));
}

TEST_F(CastSessionTest, DisconnectCodes) {
  // Refused at once: −1, no retry.
  {
    statuses.clear();
    controlPortOverride = fakerx::unusedPort("127.0.12.5");
    auto s = start("127.0.12.5");
    ASSERT_TRUE(waitFor([&] { return !statuses.empty(); }));
    EXPECT_EQ(statuses, (std::vector<int64_t>{-1}));
    EXPECT_FALSE(s->isBusy());
    time.advanceSeconds(7);
    EXPECT_EQ(statuses, (std::vector<int64_t>{-1}));
    s->stopMirror();  // nothing to stop: nothing sent, nothing reported
    EXPECT_EQ(statuses, (std::vector<int64_t>{-1}));
    controlPortOverride = 0;
  }
  // The receiver closes the control connection: −1, video and remote control closed.
  {
    statuses.clear();
    auto& rx = receiver("127.0.12.2");
    auto s = start(rx.address());
    ASSERT_TRUE(streaming(rx));
    rx.closeControl();
    ASSERT_TRUE(waitFor([&] { return statuses.size() == 3; }));
    EXPECT_EQ(statuses, (std::vector<int64_t>{0, 2, -1}));
    EXPECT_TRUE(
        waitFor([&] { return rx.video().connectionsClosed() == 1 && rx.remoteClosed() == 1; }));
    EXPECT_FALSE(s->isBeating());
  }
  // The receiver closes the video connection: −1 from the video path.
  {
    statuses.clear();
    auto& rx = receiver("127.0.12.3");
    auto s = start(rx.address());
    ASSERT_TRUE(streaming(rx));
    rx.video().closeConnections();
    ASSERT_TRUE(waitFor([&] { return statuses.size() == 3; }));
    EXPECT_EQ(statuses, (std::vector<int64_t>{0, 2, -1}));
    s->stopMirror();
  }
}

TEST_F(CastSessionTest, ConnectTimeOutReportsMinus6ThenTheBeatEndsIt) {
  Blackhole hole("127.0.12.6");
  auto e = env();
  e.connectTimeout = 3.0;
  e.connect = [&](net::AsyncTcpSocket& socket, const std::string& host, uint16_t, double t) {
    return socket.connect(host, hole.port(), t);
  };
  auto s = RTSP2::create(device("127.0.12.6"), video, audio, e);
  s->setMonitorCallback([this](int64_t code) { statuses.push_back(code); });
  s->startMrror();
  time.advanceSeconds(2.9);
  EXPECT_TRUE(statuses.empty());
  time.advanceSeconds(0.1);
  ASSERT_TRUE(waitFor([&] { return !statuses.empty(); }));
  EXPECT_EQ(statuses, (std::vector<int64_t>{-6}));
  time.advanceSeconds(3);
  EXPECT_EQ(statuses, (std::vector<int64_t>{-6, -8}));
}

TEST_F(CastSessionTest, StopBeforeConnectingSendsNothing) {
  auto& rx = receiver(kRx);
  auto s = RTSP2::create(device(kRx), video, audio, env());
  s->setMonitorCallback([this](int64_t code) { statuses.push_back(code); });
  s->stopMirror();
  time.advanceSeconds(2);
  EXPECT_EQ(rx.controlAccepted(), 0);
  EXPECT_TRUE(statuses.empty());
}

TEST_F(CastSessionTest, ExtendedDisplayAndAspectGoOnTheWire) {
  auto& rx = receiver(kRx);
  sourceType = 1;
  aspect = 0;
  auto s = start();
  ASSERT_TRUE(streaming(rx));
  auto reqs = rx.requests();
  EXPECT_EQ(reqs[1].plist->get("streams")->items[0].entries.size(), 6u);
  EXPECT_EQ(reqs[1].headers["AspectRatio"], "0");
  aspect = 1;
  s->sendScreenChange();
  ASSERT_TRUE(waitFor([&] { return rx.count("SET_PARAMETER") == 2; }));
  EXPECT_EQ(rx.requests().back().headers["AspectRatio"], "1");
}

// With the real remote-control executor: records act while sharing, and nothing the receiver
// sends moves the pointer once sharing stopped.
TEST_F(CastSessionTest, RemoteControlEndsWhenSharingStops) {
  auto defaults = foundation::UserDefaults::inMemory();
  foundation::UserDefaults::setStandard(defaults);
  defaults->setString("kTouchBackKey", "1");
  auto sink = std::make_shared<input::RecordingEventSink>();
  auto e = env();
  e.makeRemoteController = cast::CastSessionEnvironment::remoteControllerFactory([sink] {
    cast::RemoteControlEnvironment r;
    r.sink = sink;
    r.isProcessTrusted = [] { return true; };
    return r;
  });
  auto& rx = receiver(kRx);
  auto s = RTSP2::create(device(kRx), video, audio, e);
  s->startMrror();
  ASSERT_TRUE(waitFor([&] { return rx.remoteAccepted() == 1 && rx.count("SET_PARAMETER") == 1; }));
  // Key down, key code 0x25: type 2, value 0x25, two zero words (big-endian).
  const std::string keyDown("\0\0\0\x02\0\0\0\x25\0\0\0\0\0\0\0\0", 16);
  rx.sendRemote(keyDown);
  ASSERT_TRUE(waitFor([&] { return !sink->events().empty(); }));
  const size_t acted = sink->events().size();

  s->stopMirror();
  ASSERT_TRUE(waitFor([&] { return rx.remoteClosed() == 1; }));
  // The sender closed its end: the receiver's record goes nowhere, and whatever the stop or
  // the next second queued has run once the main queue is drained.
  ASSERT_EQ(rx.remoteAccepted(), 1);
  rx.sendRemote(keyDown);
  time.advanceSeconds(1);
  foundation::DispatchQueue::main().drain();
  EXPECT_EQ(sink->events().size(), acted);
  foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
}

}  // namespace
