/*
 * Feeds the decoder packets of a short x264 stream and checks which pictures come out, when the
 * first-frame watchdog reports and what ends a session. Packets go in through decodeFrameData,
 * with flag 0 for the parameter sets and 1 for a picture; pictures come back to a recording
 * delegate once the main queue is drained. The watchdog runs on virtual time, so tests advance the
 * clock instead of sleeping.
 */
#include "preview/H264Decoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "preview/PreviewStream.h"
#include "support/VirtualTime.h"

namespace {

struct RecordingDelegate : preview::H264DecoderDelegate {
  std::vector<preview::PreviewImagePtr> pictures;
  std::vector<std::pair<double, int64_t>> results;  // (seconds, result)
  int exits = 0;
  testsupport::VirtualTime* time = nullptr;
  void h264Decoder(const preview::PreviewImagePtr& picture) override {
    pictures.push_back(picture);
  }
  void detectFirstFrameResult(int64_t result) override {
    results.emplace_back(time ? time->elapsed() : 0.0, result);
  }
  void exitPreview() override { exits++; }
};

class H264DecoderTest : public ::testing::Test {
 protected:
  H264DecoderTest()
      : decoder_([this]() -> std::optional<preview::H264Decoder::Receiver> {
          // Reads the fixture's members at the moment of the call, so a test can change the
          // address or the safety flag on a built decoder; an empty address stands for no
          // receiver.
          if (receiverIp_.empty()) return std::nullopt;
          return preview::H264Decoder::Receiver{receiverIp_, safety_};
        }) {
    delegate_.time = &time_;
    decoder_.setDelegate(&delegate_);
  }
  ~H264DecoderTest() override { decoder_.setDelegate(nullptr); }

  void send(const std::string& packet, int8_t flag, const std::string& ip = "10.0.0.5") {
    decoder_.decodeFrameData(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), flag,
                             ip);
  }
  // Pictures arrive through the main queue, so it is drained before counting. The count is the
  // running total of the test, not what came since the last call.
  size_t shown() {
    foundation::DispatchQueue::main().drain();
    return delegate_.pictures.size();
  }

  testsupport::VirtualTime time_;
  std::string receiverIp_ = "10.0.0.5";
  bool safety_ = false;
  RecordingDelegate delegate_;
  // Declared last, so it is destroyed first, while the delegate, the clock and the members its
  // callback reads still exist.
  preview::H264Decoder decoder_;
};

TEST_F(H264DecoderTest, TheSixthPictureAfterEachConfigurationIsTheFirstShown) {
  auto stream = previewtest::receiverStream(14, 96, 64);
  ASSERT_EQ(stream.pictures.size(), 14u);
  send(stream.pictures[0], 1);  // before any configuration: split, not decoded
  EXPECT_EQ(shown(), 0u);
  EXPECT_FALSE(decoder_.sessionInitialized());

  send(stream.config, 0);
  EXPECT_EQ(decoder_.discardCount(), 5);
  for (int i = 0; i < 5; i++) send(stream.pictures[static_cast<size_t>(i)], 1);
  EXPECT_EQ(shown(), 0u);
  EXPECT_TRUE(decoder_.sessionInitialized());
  send(stream.pictures[5], 1);
  ASSERT_EQ(shown(), 1u);
  EXPECT_EQ(delegate_.pictures[0]->width, 96);
  EXPECT_EQ(delegate_.pictures[0]->height, 64);
  EXPECT_EQ(delegate_.pictures[0]->stride, 96 * 4);

  // The same parameter sets again still rebuild the session and drop five more; the stream
  // restarts at its key frame.
  send(stream.config, 0);
  EXPECT_FALSE(decoder_.sessionInitialized());
  for (int i = 0; i < 5; i++) send(stream.pictures[static_cast<size_t>(i)], 1);
  EXPECT_EQ(shown(), 1u);
  send(stream.pictures[5], 1);
  send(stream.pictures[6], 1);
  EXPECT_EQ(shown(), 3u);
}

TEST_F(H264DecoderTest, PacketsOfAnotherAddressChangeNothing) {
  auto stream = previewtest::receiverStream(8);
  decoder_.startDetectFirstFrame();
  send(stream.config, 0, "10.0.0.6");
  for (const auto& p : stream.pictures) send(p, 1, "10.0.0.6");
  // An accepted configuration would have set this to 5.
  EXPECT_EQ(decoder_.discardCount(), 0);
  EXPECT_FALSE(decoder_.sessionInitialized());
  EXPECT_EQ(shown(), 0u);
  time_.advanceSeconds(4);
  EXPECT_EQ(delegate_.results, (std::vector<std::pair<double, int64_t>>{{4.0, 1}}));
  // Nobody connected: nothing is taken either.
  receiverIp_.clear();
  // The empty sender equals the empty receiver address, yet must not pass as a match.
  send(stream.config, 0, "");
  EXPECT_EQ(decoder_.discardCount(), 0);
}

struct WatchdogCase {
  const char* name;
  bool safety;
  double configAt;  // < 0: never
  std::vector<std::pair<double, int64_t>> expected;
};

// Reports come one interval apart, 4 s or 6 s for a safety-version receiver: 1, then 2, then -1,
// or 0 at the first one after a configuration. With the configuration at 5 s, the report at 4 s is
// still 1 and the one at 8 s is 0, which ends the run.
TEST_F(H264DecoderTest, FirstFrameWatchdogTable) {
  const std::vector<WatchdogCase> cases = {
      {"configuration after 5 s", false, 5.0, {{4.0, 1}, {8.0, 0}}},
      {"configuration at once", false, 0.5, {{4.0, 0}}},
      {"none", false, -1, {{4.0, 1}, {8.0, 2}, {12.0, -1}}},
      {"none, safety-version receiver", true, -1, {{6.0, 1}, {12.0, 2}, {18.0, -1}}},
  };
  auto stream = previewtest::receiverStream(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    safety_ = c.safety;
    delegate_.results.clear();
    const double start = time_.elapsed();
    // The two cases without a configuration follow two that had one, so a start must forget what
    // an earlier run saw.
    decoder_.startDetectFirstFrame();
    double t = 0;
    while (t < 30) {
      // The half-open window sends the configuration once: 5.0 fails at t = 4.5, since 5.0 < 5.0
      // is false, and matches at t = 5.0. Steps of 0.5 add up exactly in a double.
      if (c.configAt >= 0 && t <= c.configAt && c.configAt < t + 0.5) send(stream.config, 0);
      time_.advanceSeconds(0.5);
      t += 0.5;
    }
    std::vector<std::pair<double, int64_t>> got;
    for (auto [at, r] : delegate_.results) got.emplace_back(at - start, r);
    EXPECT_EQ(got, c.expected);
    EXPECT_FALSE(decoder_.watchdogRunning());
  }
  // Stopping a running watchdog silences it.
  delegate_.results.clear();
  decoder_.startDetectFirstFrame();
  time_.advanceSeconds(1);
  decoder_.stopDetectFirstFrame();
  time_.advanceSeconds(20);
  EXPECT_TRUE(delegate_.results.empty());
}

TEST_F(H264DecoderTest, DestroyEndsTheSessionAndAbnormalEndReachesTheDelegate) {
  auto stream = previewtest::receiverStream(8);
  decoder_.destroy();  // no usable session: nothing
  send(stream.config, 0);
  for (const auto& p : stream.pictures) send(p, 1);
  EXPECT_TRUE(decoder_.sessionInitialized());
  decoder_.destroy();
  EXPECT_FALSE(decoder_.sessionInitialized());
  decoder_.exitPreviewForAbnormalBySelf();
  EXPECT_EQ(delegate_.exits, 1);
  decoder_.setDelegate(nullptr);
  decoder_.exitPreviewForAbnormalBySelf();
  EXPECT_EQ(delegate_.exits, 1);
}

// destroy() on the main queue while the packet thread decodes: one lock covers both, so the
// session is never freed under a decode (the sanitizer build shows any use after free).
TEST_F(H264DecoderTest, DestroyWhileThePacketThreadDecodes) {
  auto stream = previewtest::receiverStream(20);
  std::atomic<bool> done{false};
  std::thread packets([&] {
    for (int round = 0; round < 10; round++) {
      send(stream.config, 0);
      for (const auto& p : stream.pictures) send(p, 1);
    }
    done = true;
  });
  int destroys = 0;
  while (!done) {
    decoder_.destroy();
    destroys++;
  }
  packets.join();
  EXPECT_GT(destroys, 0);
  // The loop above never drained the main queue, so pictures may still be waiting there; they are
  // run off while the fixture is alive.
  foundation::DispatchQueue::main().drain();
}

TEST_F(H264DecoderTest, AStreamThatStartsOverAndOverLogsAFewLines) {
  auto stream = previewtest::receiverStream(2, 96, 64);
  size_t lines = 0;
  uint64_t sink = foundation::addLogSink([&](const foundation::LogRecord& r) {
    lines += r.message.find("receiver a first frame") != std::string::npos;
  });
  for (int i = 0; i < 1000; ++i) send(stream.config, 0);
  foundation::removeLogSink(sink);
  // Without the lower bound, a changed message text would match nothing and still pass.
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 3u);
}

}  // namespace
