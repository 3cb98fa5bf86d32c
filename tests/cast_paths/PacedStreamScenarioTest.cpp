// The paced streams driven step by step: a fake capture delivers the pictures, a scripted encoder
// takes the submissions and hands out what the test says, and the scheduler runs on the
// virtual clock, so timers, key frames and packets follow exactly.

#include <gtest/gtest.h>

#include "support/QuietRegex.h"

#include "cast/FakeCaptureProvider.h"
#include "cast/KRVirtualDisplayManager.h"
#include "cast/paths/ARMVideoStream.h"
#include "cast/paths/INTELVideoStream.h"
#include "linkchannel/LogCapture.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/system/InProcessVirtualDisplayBackend.h"
#include "support/AcceptingCompressionSession.h"
#include "support/VirtualTime.h"

namespace {

using media::MediaTime;
using namespace std::chrono_literals;

// An encoder that records what it is given. With autoEncode every frame comes out at once as a
// key frame exactly when it was forced; otherwise the test hands out each one by hand.
class ScriptedEncoder final : public testsupport::AcceptingCompressionSession {
 public:
  struct Submission {
    MediaTime pts;
    bool forced = false;
  };
  ScriptedEncoder(media::CompressionSessionDelegate* d,
                  std::shared_ptr<foundation::DispatchQueue> q, bool autoEncode)
      : delegate_(d), queue_(std::move(q)), autoEncode_(autoEncode) {}

  bool encodeFrame(media::VideoFramePtr, MediaTime pts, MediaTime, bool forced) override {
    {
      std::lock_guard lock(mutex_);
      submissions_.push_back({pts, forced});
    }
    if (autoEncode_) output(pts, forced);
    return true;
  }

  std::vector<Submission> submissions() const {
    std::lock_guard lock(mutex_);
    return submissions_;
  }
  int forcedCount() const {
    auto s = submissions();
    return int(std::count_if(s.begin(), s.end(), [](auto& x) { return x.forced; }));
  }
  // Hands out submission i as encoded (a key frame or not), or as dropped.
  void encode(size_t i, bool key) { output(submissions().at(i).pts, key); }
  void drop(size_t i) {
    const auto pts = submissions().at(i).pts;
    queue_->sync([&] { delegate_->compressionSessionDidDrop(*this, pts, std::nullopt); });
  }

 private:
  void output(MediaTime pts, bool key) {
    media::EncodedSample s;
    s.block = {0, 0, 0, 2, uint8_t(key ? 0x65 : 0x41), 0x88};
    s.sps = {0x67, 0x42};
    s.pps = {0x68, 0xce};
    s.pts = pts;
    s.keyFrame = key;
    queue_->sync([&] { delegate_->compressionSessionDidEncode(*this, s); });
  }

  media::CompressionSessionDelegate* delegate_;
  std::shared_ptr<foundation::DispatchQueue> queue_;
  bool autoEncode_;
  mutable std::mutex mutex_;
  std::vector<Submission> submissions_;
};

// The receivers' side: the type and tag of every packet, in the order they arrive.
struct Receiver : cast::PacketSink {
  std::mutex mutex;
  std::vector<uint16_t> packetTypes;
  std::vector<int64_t> tags;
  void record(const cast::PacketBuffer& p, int64_t tag) {
    std::lock_guard lock(mutex);
    packetTypes.push_back(uint16_t((*p)[4] | (*p)[5] << 8));
    tags.push_back(tag);
  }
  void sendPacket(const cast::PacketBuffer& p, int64_t tag) override { record(p, tag); }
  std::vector<uint16_t> types() {
    std::lock_guard lock(mutex);
    return packetTypes;
  }
};

enum class Path { DisplayStream, ScreenInput };
const char* nameOf(Path p) { return p == Path::DisplayStream ? "display stream" : "screen input"; }

class PacedStreamScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.capture = provider_;
    env_.notifications = &center_;
    env_.makeEncoder = [this](const media::CompressionSessionConfig&,
                              media::CompressionSessionDelegate* d,
                              std::shared_ptr<foundation::DispatchQueue> q, foundation::Error*) {
      auto e = std::make_shared<ScriptedEncoder>(d, q, autoEncode_);
      std::lock_guard lock(encodersMutex_);
      encoders_.push_back(e);
      return e;
    };
  }
  void TearDown() override {
    if (stream_) stream_->stopScreenCapture(true);
    stream_.reset();
    foundation::DispatchQueue::main().drain();
  }

  // A stream of the given path, its packets handed to the receiver as the sender hands them on
  // (not through the fan-out, which keeps from a receiver what comes before its first
  // configuration); not started.
  void make(Path path, cast::KRVirtualDisplayManager* vdm = nullptr, bool extended = false) {
    if (path == Path::DisplayStream) {
      stream_ = cast::INTELVideoStream::create(env_, vdm, extended);
    } else {
      stream_ = cast::ARMVideoStream::create(env_, vdm, extended);
    }
    stream_->setDelegate(receiver_.get());
  }
  // Starts capture and waits until a capture stream is open (the extended display is looked
  // up first) or `streams` is reached.
  void start(size_t streams = 1) {
    stream_->startScreenCapture();
    foundation::RunLoop::runUntil([&] { return provider_->streamCount() >= streams; }, 5s);
  }
  // A picture with presentation time `ms`; returns once admission has run.
  void push(int64_t ms, uint8_t y = 80) {
    auto s = provider_->last();
    s->push(y, MediaTime::make(ms * 1000, 1000000));
    s->drain();
  }
  ScriptedEncoder& encoder() {
    std::lock_guard lock(encodersMutex_);
    return *encoders_.back();
  }
  std::shared_ptr<ScriptedEncoder> encoderAt(size_t i) {
    std::lock_guard lock(encodersMutex_);
    return encoders_.at(i);
  }
  void request(cast::EncoderAttributes a) {
    center_.post(cast::kChangeEncoderAttributeNotification, a, {});
    provider_->last()->drain();  // the immediate key frame runs on the capture queue
  }
  // A virtual extended display of 1920x1080, made through the manager like the real one.
  std::shared_ptr<cast::KRVirtualDisplayManager> makeVirtualDisplay() {
    auto vdm = cast::KRVirtualDisplayManager::create(backend_);
    bool done = false;
    vdm->createVirtualDisplayAsync(true, 5.0, [&](bool, auto) { done = true; });
    for (int i = 0; i < 6 && !done; ++i) {
      vdm->waitUntilIdle();
      backend_->flush();
      foundation::DispatchQueue::main().drain();
    }
    EXPECT_TRUE(done);
    EXPECT_NE(vdm->getVirtualExtendDisplayId(), 0u);
    return vdm;
  }

  testsupport::VirtualTime time_;
  std::shared_ptr<castfake::FakeCaptureProvider> provider_ =
      std::make_shared<castfake::FakeCaptureProvider>();
  std::shared_ptr<sys::InProcessVirtualDisplayBackend> backend_ =
      std::make_shared<sys::InProcessVirtualDisplayBackend>();
  cast::VideoStreamEnvironment env_;
  foundation::NotificationCenter center_;
  std::shared_ptr<Receiver> receiver_ = std::make_shared<Receiver>();
  std::shared_ptr<cast::PacedVideoStream> stream_;
  bool autoEncode_ = true;
  std::mutex encodersMutex_;
  std::vector<std::shared_ptr<ScriptedEncoder>> encoders_;
};

// The extended display sits right of the main one on the X screen: capture opens on the
// display as listed, place included. Unlisted, nothing is captured and the failure is logged.
TEST_F(PacedStreamScenarioTest, ExtendedDisplayIsCapturedWhereTheDisplayListPutsIt) {
  auto vdm = makeVirtualDisplay();
  const uint32_t id = vdm->getVirtualExtendDisplayId();
  const capture::Rect placed{1280, 0, 1920, 1080};
  for (Path path : {Path::DisplayStream, Path::ScreenInput}) {
    SCOPED_TRACE(nameOf(path));
    provider_->content.displays.push_back({id, "virtual", placed, false});
    make(path, vdm.get(), true);
    const size_t before = provider_->streamCount();
    start(before + 1);
    ASSERT_EQ(provider_->streamCount(), before + 1);
    auto s = provider_->last();
    EXPECT_EQ(s->filter.display.id, id);
    EXPECT_EQ(s->filter.display.frame, placed);
    EXPECT_EQ(s->config.width, 1920);
    EXPECT_EQ(s->config.height, 1080);
    stream_->stopScreenCapture(true);

    // Gone from the list (or no manager at all): no capture, the encoder stays.
    provider_->content.displays.pop_back();
    for (auto* manager : {vdm.get(), static_cast<cast::KRVirtualDisplayManager*>(nullptr)}) {
      linkchanneltest::LogCapture log;
      make(path, manager, true);
      stream_->startScreenCapture();
      const char* failure = path == Path::DisplayStream ? "]: CGDisplayStreamCreate failed"
                                                        : "]: cannot create screenInput!!!!";
      EXPECT_TRUE(foundation::RunLoop::runUntil([&] { return log.contains(failure); }, 5s));
      EXPECT_EQ(provider_->streamCount(), before + 1);
      EXPECT_TRUE(stream_->isStreaming());
      stream_->stopScreenCapture(true);
    }
  }
}

// Every line of a cast's life in the system's own words, at its level and as often as its
// throttle allows: creation, capture start, key frames, a receiver's request, pause, encoder drops
// and late outputs of the stopped encoder (each the 1st and every 30th), and the stop.
TEST_F(PacedStreamScenarioTest, LogLinesOfACast) {
  using L = foundation::LogLevel;
  struct Row {
    L level;
    std::string pattern;  // a whole line; <id> = the extended display's id
    size_t count;
  };
  const std::string P = "0x[0-9a-f]+";  // a pointer
  const std::vector<Row> common = {
      {L::Info, R"(NAME\[\d+\]: encoder created=)" + P + " size=1920x1080 fps=30 bitrate=6710886",
       1},
      {L::Info, R"(NAME\[\d+\]: sending SPS/PPS encoder=)" + P + " size=12 keyframe=1 resend=1", 2},
      {L::Info, R"(\[NAME\] Sending I-frame \(Keyframe\), pts=[0-9.]+)", 2},
      {L::Info, R"(NAME\[\d+\]: request only updated IDR settings req=1 interval=86400000)", 1},
      {L::Info, R"(NAME\[\d+\]: encoding immediate IDR for receiver request encoder=)" + P, 1},
      {L::Info, R"(NAME\[\d+\]: IDR request fulfilled, clearing idr_req)", 1},
      {L::Info,
       R"(NAME\[\d+\]: encoder dropped frame encoder=)" + P + " currentEncoder=" + P +
           R"( pts=[0-9.]+ total=(1|30))",
       2},
      {L::Info, R"(NAME\[\d+\]: encoder dropped frame .*)", 2},
      {L::Info,
       R"(NAME\[\d+\]: ignoring frame from stale encoder=)" + P +
           R"( currentEncoder=\(nil\) firstFrame=0 count=30)",
       1},
      {L::Info, R"(NAME\[\d+\]: ignoring frame from stale .*)", 1},
      {L::Info,
       R"(NAME\[\d+\]: ignoring stale dropped frame encoder=)" + P +
           R"( currentEncoder=\(nil\) count=1)",
       1},
  };
  const std::vector<Row> displayStream = {
      {L::Info, "quen inter2, encoder begin width : 1920 , height: 1080", 1},
      {L::Info, "inter2 encoder after width : 1920 , height: 1080 ,f:30", 1},
      {L::Info, "start screen capture get id = <id>", 1},
      {L::Info, R"(INTELVideoStream\[\d+\]: start screen capture stream=)" + P, 1},
      {L::Info,
       R"(INTELVideoStream\[\d+\]: pause changed old=0 new=1 stream=)" + P + " encoder=" + P, 1},
      {L::Debug, "intel send encrypted buffer", 2},
      {L::Info, "stop screen capture", 1},
  };
  const std::vector<Row> screenInput = {
      {L::Info, "ARM12 video session encoder after width : 1920 , height: 1080 ,f:30", 1},
      {L::Info, "M chip start screen capture get id = <id>", 1},
      {L::Info, R"(ARMVideoStream\[\d+\]: Successfully added screen input to session)", 1},
      {L::Info, R"(ARMVideoStream\[\d+\]: Successfully added video output to session)", 1},
      {L::Info,
       R"(ARMVideoStream\[\d+\]: pause changed old=0 new=1 session=)" + P + " encoder=" + P, 1},
      {L::Debug, "veskoSafe , ARM send encrypted buffer", 2},
      {L::Info, R"(ARMVideoStream\[\d+\]: stopScreenCapture called, isDestory: 0)", 1},
      {L::Info, "ARMVideoStream: Stopping screen capture session", 1},
      {L::Info, "ARMVideoStream: Finishing encoder", 1},
      {L::Info, "ARMVideoStream: Screen capture stopped", 1},
      {L::Info, ".*encoder begin.*", 0},
  };

  autoEncode_ = false;
  env_.veskoSafetyVer = true;
  auto vdm = makeVirtualDisplay();
  const uint32_t id = vdm->getVirtualExtendDisplayId();
  provider_->content.displays.push_back({id, "virtual", {1280, 0, 1920, 1080}, false});
  for (Path path : {Path::DisplayStream, Path::ScreenInput}) {
    SCOPED_TRACE(nameOf(path));
    const std::string name = path == Path::DisplayStream ? "INTELVideoStream" : "ARMVideoStream";
    linkchanneltest::LogCapture log;
    make(path, vdm.get(), true);
    start(provider_->streamCount() + 1);

    push(100000);
    encoder().encode(0, true);
    request({{"encoder_req_idr", 1}});
    ASSERT_EQ(encoder().submissions().size(), 2u);  // the cached picture, at once
    encoder().encode(1, true);
    for (int k = 1; k <= 30; ++k) {
      push(100000 + 34 * k);
      encoder().drop(size_t(k) + 1);
    }
    stream_->setPauseResumeMark(true);
    auto stopped = encoderAt(encoders_.size() - 1);
    stream_->stopScreenCapture(false);
    // Late outputs of the stopped encoder: one stale line for the 1st and the 30th.
    stopped->drop(2);
    for (size_t i = 3; i <= 31; ++i) stopped->encode(i, false);
    time_.advance(100ms);

    auto rows = common;
    const auto& own = path == Path::DisplayStream ? displayStream : screenInput;
    rows.insert(rows.end(), own.begin(), own.end());
    const auto lines = log.lines();
    for (const auto& row : rows) {
      std::string pattern = std::regex_replace(row.pattern, std::regex("NAME"), name);
      pattern = std::regex_replace(pattern, std::regex("<id>"), std::to_string(id));
      const std::regex re(pattern);
      size_t n = 0;
      for (const auto& l : lines)
        if (std::regex_match(l.message, re) && (row.count == 0 || l.level == row.level)) ++n;
      EXPECT_EQ(n, row.count) << pattern;
    }
    stream_.reset();
  }
}

// On a still screen the display stream re-encodes the last picture from the third keep-alive
// tick on, never while paused, and as a key frame while a request is pending.
TEST_F(PacedStreamScenarioTest, KeepAliveReencodesAStillScreen) {
  make(Path::DisplayStream);
  start();
  const auto tick = foundation::seconds(double(float(1.0 / 30)));
  auto ticks = [&](int n) {
    for (int i = 0; i < n; ++i) time_.advance(tick);
  };
  auto submitted = [&] { return encoder().submissions().size(); };
  auto last = [&] { return encoder().submissions().back(); };

  push(100000);
  ASSERT_EQ(submitted(), 1u);
  ticks(2);
  EXPECT_EQ(submitted(), 1u);
  ticks(1);
  ASSERT_EQ(submitted(), 2u);
  EXPECT_FALSE(last().forced);
  EXPECT_EQ(last().pts.timescale, 1000000000);  // the uptime, not a capture time
  ticks(1);
  EXPECT_EQ(submitted(), 3u);

  // A new picture starts the count again.
  push(100200);
  EXPECT_EQ(submitted(), 4u);
  ticks(2);
  EXPECT_EQ(submitted(), 4u);
  ticks(1);
  EXPECT_EQ(submitted(), 5u);

  // Paused: nothing, not even for a key-frame request.
  stream_->setPauseResumeMark(true);
  stream_->requestKeyFrame();
  ticks(5);
  EXPECT_EQ(submitted(), 5u);
  // Resumed: the next tick serves the request with a key frame, then plain frames follow.
  stream_->setPauseResumeMark(false);
  ticks(1);
  ASSERT_EQ(submitted(), 6u);
  EXPECT_TRUE(last().forced);
  ticks(1);
  ASSERT_EQ(submitted(), 7u);
  EXPECT_FALSE(last().forced);
}

// About two seconds after a capture starts one extra key frame goes out: by the 2 s timer from
// the cached picture, or by admission when a picture arrives from 1.8 s on; whichever comes
// first, once per capture session.
TEST_F(PacedStreamScenarioTest, StartupRecoveryKeyFrameOncePerSession) {
  for (Path path : {Path::DisplayStream, Path::ScreenInput}) {
    for (bool byAdmission : {false, true}) {
      SCOPED_TRACE(std::string(nameOf(path)) + (byAdmission ? " admission" : " timer"));
      linkchanneltest::LogCapture log;
      make(path);
      start(provider_->streamCount() + 1);
      EXPECT_EQ(log.count("]: Main display mode - displayId = 11"),
                path == Path::ScreenInput ? 1u : 0u);
      push(100000);
      ASSERT_EQ(encoder().forcedCount(), 1);  // the first frame
      time_.advance(1000ms);
      push(101000);
      EXPECT_EQ(encoder().forcedCount(), 1);
      if (byAdmission) {
        time_.advance(800ms);
        push(101800);
        EXPECT_TRUE(encoder().submissions().back().forced);
        EXPECT_EQ(log.count("]: sending startup 2s recovery IDR"), 1u);
        time_.advance(200ms);  // the timer finds it done
      } else {
        time_.advance(999ms);
        EXPECT_EQ(encoder().forcedCount(), 1);
        time_.advance(1ms);
        EXPECT_EQ(log.count("]: encoding immediate IDR for receiver request"), 1u);
      }
      EXPECT_EQ(encoder().forcedCount(), 2);
      time_.advance(500ms);
      push(102500);
      EXPECT_FALSE(encoder().submissions().back().forced);
      EXPECT_EQ(encoder().forcedCount(), 2);
      stream_->stopScreenCapture(true);
    }
  }
}

// Which encoded frames carry the codec configuration: on the display stream only key frames
// do, so a first frame that comes out as a plain frame goes without; on the screen input the
// first encoded frame always does. After a receiver's key-frame request both send it again
// before the key frame.
TEST_F(PacedStreamScenarioTest, CodecConfigurationRuleOfEachPath) {
  struct Row {
    Path path;
    std::vector<uint16_t> types;
  };
  const Row rows[] = {
      {Path::DisplayStream, {0x101, 0x100, 0x101, 0x101, 0x100, 0x101}},
      {Path::ScreenInput, {0x100, 0x101, 0x101, 0x101, 0x100, 0x101}},
  };
  autoEncode_ = false;
  for (const auto& row : rows) {
    SCOPED_TRACE(nameOf(row.path));
    receiver_->packetTypes.clear();
    make(row.path);
    start(provider_->streamCount() + 1);
    push(100000);
    push(100034);
    push(100068);
    encoder().encode(0, false);
    encoder().encode(1, true);
    encoder().encode(2, false);
    request({{"encoder_req_idr", 1}});
    ASSERT_EQ(encoder().submissions().size(), 4u);
    encoder().encode(3, true);
    time_.advance(100ms);
    EXPECT_EQ(receiver_->types(), row.types);
    stream_->stopScreenCapture(true);
  }
}

}  // namespace
