#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "cast/FakeCaptureProvider.h"  // tests/cast
#include "cast/SCKVideoStream.h"
#include "fakevideo/VideoSink.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "support/AcceptingCompressionSession.h"
#include "support/VirtualTime.h"

namespace {

using cast::SCKVideoStream;
using media::MediaTime;
using namespace std::chrono_literals;

bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  return foundation::RunLoop::runUntil(done, limit);
}

// Hands every packet to an in-memory fake receiver and keeps the tags.
struct SinkOperator : cast::SckVideoStreamOperator {
  fakevideo::VideoSink sink;
  std::mutex mutex;
  std::vector<int64_t> tags;
  std::atomic<int> stops{0};
  // When set, plays a socket whose write completes before the send returns.
  std::atomic<SCKVideoStream*> confirmWrites{nullptr};
  void sendPacket(const cast::PacketBuffer& p, int64_t tag) override {
    {
      std::lock_guard lock(mutex);
      tags.push_back(tag);
    }
    if (auto* s = confirmWrites.load()) s->onSocketDidWriteTag(tag);
    sink.feed(p->data(), p->size());
  }
  void streamDidStop() override { ++stops; }
  std::vector<uint16_t> types() {
    std::vector<uint16_t> t;
    for (auto& p : sink.packets()) t.push_back(p.type);
    return t;
  }
};

bool hasIdrSlice(const std::vector<uint8_t>& annexB) {
  for (size_t i = 0; i + 4 < annexB.size(); ++i) {
    if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 0 && annexB[i + 3] == 1 &&
        (annexB[i + 4] & 0x1f) == 5)
      return true;
  }
  return false;
}

// A compression session that does what the test says with each frame.
class ScriptedSession : public testsupport::AcceptingCompressionSession {
 public:
  enum class Mode { Refuse, Drop, Hold };
  ScriptedSession(Mode m, media::CompressionSessionDelegate* d,
                  std::shared_ptr<foundation::DispatchQueue> q)
      : mode(m), delegate(d), queue(std::move(q)) {}
  Mode mode;
  media::CompressionSessionDelegate* delegate;
  std::shared_ptr<foundation::DispatchQueue> queue;
  std::atomic<int> submitted{0};
  bool encodeFrame(media::VideoFramePtr, MediaTime pts, MediaTime, bool) override {
    ++submitted;
    if (mode == Mode::Refuse) return false;
    if (mode == Mode::Drop) {
      queue->async([this, pts] {
        delegate->compressionSessionDidDrop(*this, pts, foundation::Error{"x", 1, "failed"});
      });
    }
    return true;
  }
  int pendingFrameCount() const override { return 0; }
  void completeFrames() override {
    queue->sync([] {});
  }
  void invalidate() override {
    queue->sync([] {});
  }
  int width() const override { return 0; }
  int height() const override { return 0; }
  media::CompressionProperties properties() const override { return {}; }
};

class SCKVideoStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider->content.displays[0].frame = {0, 0, 320, 240};
    env.capture = provider;
    env.encoderSettings.preset = "ultrafast";
    env.backPressure = [this] {
      std::lock_guard lock(bpMutex);
      return bp;
    };
    env.castSourceType = [this] { return sourceType.load(); };
    env.castWindowId = [this] { return windowId.load(); };
    env.castingToSeveral = [this] { return several.load(); };
    env.notifications = &center;
  }
  void TearDown() override {
    if (stream) stream->stopScreenCapture(true);
    stream.reset();
    foundation::DispatchQueue::main().drain();
  }

  void makeStream() {
    stream = SCKVideoStream::create(env, nullptr, false);
    stream->multicastDelegate().add(op);
    stream->setDelegate(&stream->multicastDelegate());
  }
  void start(size_t expectedStreams = 1) {
    stream->startScreenCapture();
    ASSERT_TRUE(pump([&] {
      auto s = provider->last();
      return provider->streamCount() == expectedStreams && s->running && stream->isStreaming() &&
             !stream->isStartingCapture();
    }));
  }
  void push(std::optional<uint8_t> y) {
    provider->last()->push(y, MediaTime::make(t, 1000));
    t += 34;
    provider->last()->drain();
  }
  void setBackPressure(cast::rules::BackPressure b) {
    std::lock_guard lock(bpMutex);
    bp = b;
  }
  void request(cast::EncoderAttributes a) {
    center.post(cast::kChangeEncoderAttributeNotification, a);
  }
  // One tick of the source's watch (virtual time), until what it read is handled.
  void watchTick(testsupport::VirtualTime& time) {
    const uint64_t before = stream->sourceReadings();
    time.advance(foundation::milliseconds(400));
    ASSERT_TRUE(pump([&] { return stream->sourceReadings() > before; }));
  }

  std::shared_ptr<castfake::FakeCaptureProvider> provider =
      std::make_shared<castfake::FakeCaptureProvider>();
  std::shared_ptr<SinkOperator> op = std::make_shared<SinkOperator>();
  cast::VideoStreamEnvironment env;
  foundation::NotificationCenter center;
  std::shared_ptr<SCKVideoStream> stream;
  std::mutex bpMutex;
  cast::rules::BackPressure bp;
  std::atomic<int> sourceType{0};
  std::atomic<uint32_t> windowId{0};
  std::atomic<bool> several{false};
  int64_t t = 100000;
};

TEST_F(SCKVideoStreamTest, ConfigurationFirstThenPicturesAndAKeyFrameOnRequest) {
  makeStream();
  start();
  auto cfg = provider->last()->config;
  EXPECT_EQ(cfg.width, 320);
  EXPECT_EQ(cfg.height, 240);
  EXPECT_EQ(cfg.queueDepth, 3);
  EXPECT_NEAR(cfg.minimumFrameInterval, 0.03, 1e-9);
  for (uint8_t y : {40, 80, 120}) push(y);
  ASSERT_TRUE(op->sink.waitFor([&] { return op->sink.pictureCount() == 3; }));
  EXPECT_EQ(op->types(), (std::vector<uint16_t>{0x100, 0x101, 0x101, 0x101}));
  EXPECT_EQ(op->tags, (std::vector<int64_t>{1, 2, 3, 4}));
  for (auto& p : op->sink.pictures()) {
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.height, 240);
  }
  EXPECT_NEAR(op->sink.pictures().back().luma[320 * 120 + 160], 120, 4);
  EXPECT_EQ(op->sink.decodeErrors(), 0);

  // A requested key frame comes with the configuration again.
  stream->requestKeyFrame();
  ASSERT_TRUE(pump([&] { return stream->idrReq() == 1; }));
  push(160);
  ASSERT_TRUE(op->sink.waitFor([&] { return op->sink.pictureCount() == 4; }));
  push(200);
  ASSERT_TRUE(op->sink.waitFor([&] { return op->sink.pictureCount() == 5; }));
  auto packets = op->sink.packets();
  ASSERT_EQ(packets.size(), 7u);
  EXPECT_EQ(packets[4].type, 0x100);
  EXPECT_EQ(packets[5].type, 0x101);
  EXPECT_TRUE(hasIdrSlice(packets[5].payload));
  EXPECT_FALSE(hasIdrSlice(packets[6].payload));
  EXPECT_EQ(stream->idrReq(), 0);
  // Pictures 34 ms apart are stamped 34 ms apart (32.32).
  EXPECT_NEAR(double(packets[6].timestamp - packets[5].timestamp) / 4294967296.0, 0.034, 1e-6);
  EXPECT_EQ(stream->pendingEncodeCount(), 0);
}

TEST_F(SCKVideoStreamTest, FirstPictureWrittenAtOnceIsStillConfirmed) {
  makeStream();
  op->confirmWrites = stream.get();
  start();
  EXPECT_FALSE(stream->hasConfirmedFirstFrameWritten());
  push(40);
  ASSERT_TRUE(op->sink.waitFor([&] { return op->sink.pictureCount() == 1; }));
  EXPECT_TRUE(stream->hasConfirmedFirstFrameWritten());
}

TEST_F(SCKVideoStreamTest, ReceiverRequestsBitrateLiveSizeByRestartIgnoredForSeveral) {
  makeStream();
  start();
  push(50);
  ASSERT_TRUE(op->sink.waitFor([&] { return op->sink.pictureCount() == 1; }));
  auto encoder = stream->currentEncoder();
  const auto session = stream->captureSessionID();

  // Same size and rate, new bitrate: the running encoder takes it.
  request({{"encoder_width", 1920},
           {"encoder_height", 1080},
           {"encoder_fps", 30},
           {"encoder_bitrate", 2000000}});
  EXPECT_EQ(stream->bitrate(), 2000000);
  EXPECT_EQ(stream->currentEncoder(), encoder);
  EXPECT_EQ(encoder->properties().averageBitRate, 2000000);
  EXPECT_EQ(encoder->properties().dataRateLimitBytes, 312500);
  EXPECT_EQ(stream->captureSessionID(), session);

  // Bitrate 0 keeps the current one; interval 0 means none.
  request({{"encoder_width", 1920},
           {"encoder_height", 1080},
           {"encoder_fps", 30},
           {"encoder_bitrate", 0},
           {"encoder_i_interval", 0}});
  EXPECT_EQ(stream->bitrate(), 2000000);
  EXPECT_EQ(stream->idrInterval(), 86400000);
  EXPECT_EQ(provider->streamCount(), 1u);

  // Ignored as a whole while several receivers are fed.
  several = true;
  request({{"encoder_width", 160},
           {"encoder_height", 120},
           {"encoder_fps", 15},
           {"encoder_req_idr", 1}});
  EXPECT_EQ(stream->screenWidth(), 320);
  EXPECT_EQ(stream->idrReq(), 0);
  several = false;

  // A new size and rate restart capture with a new encoder.
  request({{"encoder_width", 160}, {"encoder_height", 120}, {"encoder_fps", 15}});
  start(2);
  EXPECT_GT(stream->captureSessionID(), session);
  EXPECT_NE(stream->currentEncoder(), encoder);
  EXPECT_EQ(provider->last()->config.width, 160);
  EXPECT_NEAR(provider->last()->config.minimumFrameInterval, 0.06, 1e-9);
  size_t before = op->sink.packetCount();
  push(90);
  ASSERT_TRUE(op->sink.waitFor([&] { return op->sink.pictureCount() == 2; }));
  auto packets = op->sink.packets();
  EXPECT_EQ(packets[before].type, 0x100);
  EXPECT_EQ(op->sink.pictures().back().width, 160);
  // Tags keep rising across restarts.
  EXPECT_EQ(op->tags.back(), int64_t(packets.size()));
}

TEST_F(SCKVideoStreamTest, BackPressureHoldsFramesUntilTheSocketDrains) {
  makeStream();
  start();
  push(30);
  ASSERT_TRUE(op->sink.waitFor([&] { return op->sink.pictureCount() == 1; }));
  setBackPressure({6, 0, 0});
  for (int i = 0; i < 4; ++i) push(uint8_t(40 + i));
  EXPECT_EQ(stream->counters().networkSkips, 4);
  // A pending key-frame request of exactly 1 still passes, until its key frame is out.
  stream->requestKeyFrame();
  ASSERT_TRUE(pump([&] { return stream->idrReq() == 1; }));
  push(100);
  ASSERT_TRUE(op->sink.waitFor([&] { return op->sink.pictureCount() == 2; }));
  ASSERT_TRUE(pump([&] { return stream->idrReq() == 0; }));
  push(110);
  EXPECT_EQ(stream->counters().networkSkips, 5);
  setBackPressure({0, 900000, 90});  // bloated: above 768 KiB for over 80 ms
  push(120);
  EXPECT_EQ(stream->counters().networkSkips, 6);
  setBackPressure({0, 0, 0});
  push(130);
  ASSERT_TRUE(op->sink.waitFor([&] { return op->sink.pictureCount() == 3; }));
  // Pausing holds frames the same way.
  stream->setPauseResumeMark(true);
  push(140);
  EXPECT_EQ(stream->counters().networkSkips, 7);
  stream->setPauseResumeMark(false);
  push(150);
  ASSERT_TRUE(op->sink.waitFor([&] { return op->sink.pictureCount() == 4; }));
}

TEST_F(SCKVideoStreamTest, SafetyVersionReceiversGetScrambledPicturesTheyCanUndo) {
  env.veskoSafetyVer = true;
  auto key = cast::ScrambleKey::builtIn();
  op->sink.setScrambleValues(key.vector, key.permutation);
  makeStream();
  start();
  push(70);
  push(90);
  ASSERT_TRUE(op->sink.waitFor([&] { return op->sink.pictureCount() == 2; }));
  EXPECT_EQ(op->types(), (std::vector<uint16_t>{0x100, 0x103, 0x103}));
  EXPECT_EQ(op->sink.decodeErrors(), 0);
  EXPECT_NEAR(op->sink.pictures().back().luma[0], 90, 4);
}

TEST_F(SCKVideoStreamTest, StopAndDestructionCancelAScheduledRestart) {
  makeStream();
  start();
  request({{"encoder_width", 160}, {"encoder_height", 120}, {"encoder_fps", 30}});
  // The restart is queued on the main queue; a stop before it runs cancels it.
  stream->stopScreenCapture(true);
  foundation::DispatchQueue::main().drain();  // a restart that ran would be starting now
  EXPECT_EQ(provider->streamCount(), 1u);
  EXPECT_FALSE(stream->isStreaming());

  auto second = SCKVideoStream::create(env, nullptr, false);
  second->startScreenCapture();
  ASSERT_TRUE(pump([&] {
    return provider->streamCount() == 2 && provider->last()->running &&
           !second->isStartingCapture();
  }));
  request({{"encoder_width", 160}, {"encoder_height", 120}, {"encoder_fps", 30}});
  std::weak_ptr<SCKVideoStream> weak = second;
  second.reset();  // released before the restart runs
  EXPECT_TRUE(weak.expired());
  foundation::DispatchQueue::main().drain();
  EXPECT_EQ(provider->streamCount(), 2u);
}

// Main-queue tasks hold the stream weakly: a start that reports after a restart was queued
// must not keep a stream its owner dropped alive long enough for the restart to run.
TEST_F(SCKVideoStreamTest, NoQueuedTaskRestartsAStreamItsOwnerDropped) {
  provider->holdStarts = true;
  auto dropped = SCKVideoStream::create(env, nullptr, false);
  dropped->startScreenCapture();
  ASSERT_TRUE(pump([&] { return provider->streamCount() == 1; }));
  request({{"encoder_width", 160}, {"encoder_height", 120}, {"encoder_fps", 30}});
  provider->last()->completeStart();  // late, as on a loaded machine
  std::weak_ptr<SCKVideoStream> weak = dropped;
  dropped.reset();
  EXPECT_TRUE(weak.expired());
  foundation::DispatchQueue::main().drain();
  EXPECT_EQ(provider->streamCount(), 1u);
  EXPECT_FALSE(provider->last()->running);
}

// The restart belongs to the stop that asked for it: a stop in between cancels it however
// late the capture reports the first stop.
TEST_F(SCKVideoStreamTest, ALaterStopCancelsARestartWhoseStopReportsLate) {
  makeStream();
  start();
  provider->last()->holdStops = true;
  request({{"encoder_width", 160}, {"encoder_height", 120}, {"encoder_fps", 30}});
  stream->stopScreenCapture(false);
  provider->last()->completeStops();
  foundation::DispatchQueue::main().drain();
  EXPECT_EQ(provider->streamCount(), 1u);
  EXPECT_FALSE(stream->isStreaming());
}

TEST_F(SCKVideoStreamTest, FailedAndDroppedFramesNeverBlockLaterOnes) {
  std::shared_ptr<ScriptedSession> session;
  auto mode = std::make_shared<std::atomic<int>>(int(ScriptedSession::Mode::Refuse));
  env.makeEncoder =
      [&session, mode](const media::CompressionSessionConfig&, media::CompressionSessionDelegate* d,
                       std::shared_ptr<foundation::DispatchQueue> q, foundation::Error*) {
        session = std::make_shared<ScriptedSession>(ScriptedSession::Mode(mode->load()), d, q);
        return session;
      };
  makeStream();
  start();
  for (int i = 0; i < 8; ++i) push(uint8_t(i * 20));
  EXPECT_EQ(session->submitted, 8);  // every frame was tried: a refusal holds no slot
  EXPECT_EQ(stream->counters().encoderRefusals, 8);
  EXPECT_EQ(stream->pendingEncodeCount(), 0);

  session->mode = ScriptedSession::Mode::Drop;
  for (int i = 0; i < 8; ++i) {
    push(uint8_t(i * 20 + 5));
    session->completeFrames();
  }
  EXPECT_EQ(session->submitted, 16);
  EXPECT_EQ(stream->counters().encoderDrops, 8);
  EXPECT_EQ(stream->pendingEncodeCount(), 0);

  // An encoder that keeps frames: the sixth is refused at admission.
  session->mode = ScriptedSession::Mode::Hold;
  for (int i = 0; i < 7; ++i) push(uint8_t(i * 20 + 7));
  EXPECT_EQ(session->submitted, 21);
  EXPECT_EQ(stream->pendingEncodeCount(), 5);
}

TEST_F(SCKVideoStreamTest, LostSourceRestartsOnceThenEndsTheCast) {
  testsupport::VirtualTime time;
  makeStream();
  start();
  provider->last()->failWith(capture::kCaptureSourceLost);
  foundation::DispatchQueue::main().drain();
  EXPECT_FALSE(stream->isStreaming());
  time.advance(foundation::milliseconds(499));
  EXPECT_EQ(provider->streamCount(), 1u);
  time.advance(foundation::milliseconds(1));
  ASSERT_TRUE(pump([&] {
    return provider->streamCount() == 2 && provider->last()->running &&
           !stream->isStartingCapture();
  }));
  // After a successful start the retry is allowed again once...
  provider->last()->failWith(capture::kCaptureSourceLost);
  foundation::DispatchQueue::main().drain();
  time.advance(foundation::milliseconds(500));
  ASSERT_TRUE(pump([&] {
    return provider->streamCount() == 3 && provider->last()->running &&
           !stream->isStartingCapture();
  }));
  EXPECT_EQ(op->stops, 0);
  // ...but any other failure ends the cast for every receiver.
  provider->last()->failWith(-3811);
  ASSERT_TRUE(pump([&] { return op->stops == 1; }));
}

TEST_F(SCKVideoStreamTest, WindowSourceSizeFallbackAndMinimizedIndicator) {
  testsupport::VirtualTime time;
  sourceType = cast::kCastSourceWindow;
  windowId = 77;
  capture::WindowInfo w;
  w.id = 77;
  w.title = "Slides";
  w.appId = "Impress";
  w.frame = {10, 10, 2400, 1600};
  w.onScreen = true;
  provider->setWindow(w);
  makeStream();
  start();
  auto s = provider->last();
  EXPECT_EQ(s->filter.kind, capture::ContentFilter::Kind::Window);
  EXPECT_EQ(s->config.width, 1620);
  EXPECT_EQ(s->config.height, 1080);

  // Minimized: exactly one indicator (150 + 322 bytes on the wire) until restored.
  w.minimized = true;
  w.onScreen = false;
  provider->setWindow(w);
  watchTick(time);
  watchTick(time);
  auto packets = op->sink.packets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].type, 0x100);
  EXPECT_EQ(packets[0].payload.size() + 128, 150u);
  EXPECT_EQ(packets[1].type, 0x101);
  EXPECT_EQ(packets[1].payload.size() + 128, 322u);
  ASSERT_EQ(op->sink.pictureCount(), 1u);
  EXPECT_EQ(op->sink.pictures()[0].width, 150);

  // A receiver request while minimized measures nothing: the current size stays the source.
  request({{"encoder_width", 1920}, {"encoder_height", 1080}, {"encoder_fps", 30}});
  EXPECT_EQ(stream->screenWidth(), 1620);
  EXPECT_EQ(provider->streamCount(), 1u);

  // Restored: capture restarts and measures the window again.
  w.minimized = false;
  w.onScreen = true;
  w.frame = {10, 10, 800, 600};
  provider->setWindow(w);
  time.advance(foundation::milliseconds(400));
  ASSERT_TRUE(pump([&] {
    return provider->streamCount() == 2 && provider->last()->running &&
           !stream->isStartingCapture();
  }));
  EXPECT_EQ(provider->last()->config.width, 800);
  w.minimized = true;
  provider->setWindow(w);
  watchTick(time);
  EXPECT_EQ(op->sink.packetCount(), 4u);
}

// The user chose one window. Whenever it is found gone as a capture starts (closed after it was
// picked, closed during its share and the capture restarted, or no window given at all) nothing
// is captured in its place: no stream over the display is made, the owner is told the window is
// gone, and the cast ends for every receiver.
TEST_F(SCKVideoStreamTest, AWindowGoneAtAStartIsNeverReplacedByTheDisplay) {
  enum class When { BeforeTheStart, DuringItsShare, NoWindowGiven };
  for (When when : {When::BeforeTheStart, When::DuringItsShare, When::NoWindowGiven}) {
    SCOPED_TRACE(int(when));
    testsupport::VirtualTime time;
    provider = std::make_shared<castfake::FakeCaptureProvider>();
    provider->content.displays[0].frame = {0, 0, 320, 240};
    env.capture = provider;
    op = std::make_shared<SinkOperator>();
    sourceType = cast::kCastSourceWindow;
    windowId = when == When::NoWindowGiven ? 0 : 77;
    capture::WindowInfo w;
    w.id = 77;
    w.frame = {10, 10, 400, 300};
    w.onScreen = true;
    if (when == When::DuringItsShare) provider->setWindow(w);
    makeStream();
    std::vector<cast::CaptureProgress> told;
    stream->setCaptureProgressHandler(
        [&](cast::CaptureProgress p, const std::string&) { told.push_back(p); });
    size_t streams = 0;
    if (when == When::DuringItsShare) {
      start();
      streams = 1;
      // The window closes: the capture reports its source lost and is started again once.
      {
        std::lock_guard lock(provider->mutex);
        provider->content.windows.clear();
      }
      provider->last()->failWith(capture::kCaptureSourceLost);
      foundation::DispatchQueue::main().drain();
      time.advance(foundation::milliseconds(500));
    } else {
      stream->startScreenCapture();
    }
    ASSERT_TRUE(pump([&] { return op->stops == 1; }));
    EXPECT_EQ(provider->streamCount(), streams) << "a capture was made in the window's place";
    EXPECT_FALSE(stream->isStreaming());
    EXPECT_FALSE(stream->isStartingCapture());
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), cast::CaptureProgress::WindowGone);
    stream->stopScreenCapture(true);
    stream.reset();
    foundation::DispatchQueue::main().drain();
  }
}

// A switch of the running capture's source. The new source's capture is made and started beside
// the running one, whose pictures go on reaching the receiver meanwhile. One that cannot run (its
// window or display not listed, the list not made, its start declined or failing, its capture
// ending before it delivered anything) is let go and the owner told why, the running capture
// going on, neither stopped nor started again; the stream stopped meanwhile tells nothing. Once
// the new capture delivers, the old one stops and the receiver gets the new source's
// configuration and its pictures, and nothing of the old source after them.
TEST_F(SCKVideoStreamTest, ASwitchKeepsTheRunningCaptureUntilTheNewOneRuns) {
  enum class Fault {
    None,
    NotListed,
    ListFails,
    StartDeclined,
    StartFails,
    EndsBeforeDelivering,
    StreamStopped
  };
  struct Row {
    const char* name;
    Fault fault;
    cast::CaptureSource to;
    std::optional<cast::CaptureProgress> told;
  };
  using P = cast::CaptureProgress;
  const Row rows[] = {
      {"to the window", Fault::None, {2, 77}, P::Started},
      {"the window not listed", Fault::NotListed, {2, 78}, P::WindowGone},
      {"the extended display not listed", Fault::NotListed, {1, 0}, P::NoDisplay},
      {"the list not made", Fault::ListFails, {2, 77}, P::Failed},
      {"its start declined", Fault::StartDeclined, {2, 77}, P::Declined},
      {"its start failing", Fault::StartFails, {2, 77}, P::Failed},
      {"its window closed before its first picture",
       Fault::EndsBeforeDelivering,
       {2, 77},
       P::WindowGone},
      {"the stream stopped meanwhile", Fault::StreamStopped, {2, 77}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    provider = std::make_shared<castfake::FakeCaptureProvider>();
    provider->content.displays[0].frame = {0, 0, 320, 240};
    capture::WindowInfo w;
    w.id = 77;
    w.frame = {10, 10, 400, 300};
    w.onScreen = true;
    provider->setWindow(w);
    env.capture = provider;
    op = std::make_shared<SinkOperator>();
    sourceType = cast::kCastSourceMainDisplay;
    windowId = 0;
    makeStream();
    start();
    push(40);
    ASSERT_TRUE(op->sink.waitFor([&] { return op->sink.pictureCount() == 1; }));
    const auto old = provider->last();
    provider->holdStarts = true;
    if (row.fault == Fault::ListFails) provider->contentError = foundation::Error{"x", 1, "none"};
    std::vector<cast::CaptureProgress> told;
    stream->switchSource(row.to, [&, to = row.to](cast::CaptureProgress p, const std::string&) {
      told.push_back(p);
      // The owner records the new source.
      if (p == P::Started) {
        sourceType = int(to.type);
        windowId = to.windowId;
      }
    });
    const bool made = row.fault != Fault::NotListed && row.fault != Fault::ListFails;
    if (made) {
      ASSERT_TRUE(pump([&] { return provider->streamCount() == 2; }));
    }
    const auto incoming = provider->last();
    // The running capture's pictures go on meanwhile.
    const auto oldPicture = [&](uint8_t y) {
      const size_t n = op->sink.pictureCount();
      old->push(y, MediaTime::make(t += 34, 1000));
      old->drain();
      return op->sink.waitFor([&] { return op->sink.pictureCount() == n + 1; });
    };
    if (made) {
      EXPECT_TRUE(stream->isSwitchingSource());
      ASSERT_TRUE(oldPicture(60));
    }
    switch (row.fault) {
      case Fault::StartDeclined:
        incoming->startError = foundation::Error{"x", capture::kCaptureUserDeclined, "declined"};
        incoming->completeStart();
        break;
      case Fault::StartFails:
        incoming->startError = foundation::Error{"x", capture::kCaptureFailedToStart, "failed"};
        incoming->completeStart();
        break;
      case Fault::EndsBeforeDelivering:
        incoming->completeStart();
        foundation::DispatchQueue::main().drain();
        incoming->failWith(capture::kCaptureSourceLost);
        break;
      case Fault::StreamStopped: stream->stopScreenCapture(true); break;
      case Fault::None:
        incoming->completeStart();
        foundation::DispatchQueue::main().drain();
        EXPECT_TRUE(stream->isSwitchingSource()) << "taken before it delivered anything";
        ASSERT_TRUE(oldPicture(80));
        incoming->push(100, MediaTime::make(t += 34, 1000));
        incoming->drain();
        break;
      default: break;
    }
    ASSERT_TRUE(pump([&] { return !stream->isSwitchingSource(); }));
    foundation::DispatchQueue::main().drain();
    if (!row.told) {
      EXPECT_TRUE(told.empty());
      EXPECT_FALSE(incoming->running);
      stream.reset();
      continue;
    }
    ASSERT_EQ(told, std::vector<P>{*row.told});
    EXPECT_EQ(op->stops, 0) << "the cast ended";
    if (row.fault != Fault::None) {
      // The running capture goes on, the only one.
      EXPECT_TRUE(old->running);
      EXPECT_FALSE(made && incoming->running) << "the new capture was left running";
      EXPECT_EQ(sourceType, cast::kCastSourceMainDisplay);
      EXPECT_TRUE(oldPicture(120));
      EXPECT_EQ(provider->streamCount(), made ? 2u : 1u) << "a capture was started again";
      for (const auto& p : op->sink.pictures()) EXPECT_EQ(p.width, 320);
    } else {
      EXPECT_FALSE(old->running) << "the old capture runs on";
      const size_t before = op->sink.pictureCount();
      incoming->push(140, MediaTime::make(t += 34, 1000));
      incoming->drain();
      old->push(160, MediaTime::make(t += 34, 1000));  // stopped: goes nowhere
      ASSERT_TRUE(op->sink.waitFor([&] { return op->sink.pictureCount() > before; }));
      // The old source's pictures, then the new one's configuration and pictures.
      std::vector<std::pair<uint16_t, int>> seen;
      const auto packets = op->sink.packets();
      const auto pictures = op->sink.pictures();
      size_t picture = 0;
      for (const auto& packet : packets) {
        if (packet.type == 0x100) {
          seen.emplace_back(0x100, 0);
        } else if (picture < pictures.size()) {
          const int width = pictures[picture++].width;
          if (seen.empty() || seen.back().second != width) seen.emplace_back(0x101, width);
        }
      }
      EXPECT_EQ(seen, (std::vector<std::pair<uint16_t, int>>{
                          {0x100, 0}, {0x101, 320}, {0x100, 0}, {0x101, 400}}));
      EXPECT_EQ(pictures.back().height, 300);
      EXPECT_NEAR(pictures.back().luma[400 * 150 + 200], 140, 4);
      EXPECT_EQ(op->sink.decodeErrors(), 0);
    }
    stream->stopScreenCapture(true);
    stream.reset();
    foundation::DispatchQueue::main().drain();
  }
}

TEST_F(SCKVideoStreamTest, PicturesAfterTheIndicatorBringTheirOwnConfiguration) {
  makeStream();
  start();
  push(60);
  ASSERT_TRUE(op->sink.waitFor([&] { return op->sink.pictureCount() == 1; }));
  stream->send150x150MinimizedFrame();
  push(70);
  ASSERT_TRUE(op->sink.waitFor([&] { return op->sink.pictureCount() == 3; }));
  auto packets = op->sink.packets();
  ASSERT_EQ(packets.size(), 6u);
  EXPECT_EQ(packets[4].type, 0x100);
  EXPECT_TRUE(hasIdrSlice(packets[5].payload));
  EXPECT_EQ(op->sink.pictures().back().width, 320);
  EXPECT_EQ(op->sink.decodeErrors(), 0);
}

TEST_F(SCKVideoStreamTest, IndicatorNeverLandsBetweenAConfigurationAndItsPicture) {
  makeStream();
  start();
  push(60);
  ASSERT_TRUE(op->sink.waitFor([&] { return op->sink.pictureCount() == 1; }));
  stream->requestKeyFrame();
  ASSERT_TRUE(pump([&] { return stream->idrReq() == 1; }));

  // The encoder's thread is held between the requested key frame's configuration and its
  // picture (where it notes the request fulfilled), while the indicator goes out from another
  // thread. The hold ends when the indicator is out, or after a while if it has to wait.
  std::mutex mutex;
  std::condition_variable cv;
  bool held = false, indicatorOut = false;
  const uint64_t sink = foundation::addLogSink([&](const foundation::LogRecord& r) {
    if (r.message.find("IDR request fulfilled") == std::string::npos) return;
    std::unique_lock lock(mutex);
    held = true;
    cv.notify_all();
    cv.wait_for(lock, 300ms, [&] { return indicatorOut; });
  });
  std::thread indicator([&] {
    {
      std::unique_lock lock(mutex);
      if (!cv.wait_for(lock, 5s, [&] { return held; })) return;
    }
    stream->send150x150MinimizedFrame();
    std::lock_guard lock(mutex);
    indicatorOut = true;
    cv.notify_all();
  });
  push(70);
  indicator.join();
  foundation::removeLogSink(sink);
  ASSERT_TRUE(held);
  ASSERT_TRUE(op->sink.waitFor([&] { return op->sink.packetCount() == 6; }));

  // The requested key frame with its configuration, then the indicator with its own.
  const auto packets = op->sink.packets();
  EXPECT_EQ(packets[2].type, 0x100);
  EXPECT_TRUE(hasIdrSlice(packets[3].payload));
  EXPECT_EQ(packets[4].type, 0x100);
  EXPECT_EQ(packets[4].payload.size() + 128, 150u);
  EXPECT_EQ(packets[5].payload.size() + 128, 322u);
  EXPECT_EQ(op->sink.decodeErrors(), 0);
}

TEST_F(SCKVideoStreamTest, ChooserPicksChangeWhatIsCaptured) {
  capture::WindowInfo w;
  w.id = 9;
  w.appId = "Viewer";
  w.title = "Photo";
  w.frame = {20, 20, 200, 150};
  w.onScreen = true;
  provider->setWindow(w);
  makeStream();
  start();
  auto& picker = cast::ContentSharingPicker::shared();
  EXPECT_TRUE(picker.isActive());
  // A single window widens to every window of its application on the display.
  capture::ContentFilter picked;
  picked.kind = capture::ContentFilter::Kind::Window;
  picked.window = w;
  picker.pick(picked);
  ASSERT_TRUE(pump([&] {
    return provider->last()->filter.kind ==
           capture::ContentFilter::Kind::DisplayIncludingApplications;
  }));
  EXPECT_EQ(provider->last()->filter.includedApps, (std::vector<std::string>{"Viewer"}));
  // A display is taken as it is; capture size and encoder stay.
  capture::ContentFilter display;
  display.display = provider->content.displays[0];
  auto encoder = stream->currentEncoder();
  picker.pick(display);
  EXPECT_EQ(provider->last()->filter.kind, capture::ContentFilter::Kind::Display);
  EXPECT_EQ(stream->currentEncoder(), encoder);
  EXPECT_EQ(provider->streamCount(), 1u);
  stream->stopScreenCapture(true);
  EXPECT_FALSE(picker.isActive());
}

TEST_F(SCKVideoStreamTest, NoDisplayEndsTheCast) {
  provider->content.displays.clear();
  makeStream();
  stream->startScreenCapture();
  ASSERT_TRUE(pump([&] { return op->stops == 1; }));
  EXPECT_FALSE(stream->isStreaming());
}

}  // namespace
