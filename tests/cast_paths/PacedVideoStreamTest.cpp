#include <gtest/gtest.h>

#include "cast/FakeCaptureProvider.h"
#include "cast/paths/ARMVideoStream.h"
#include "cast/paths/INTELVideoStream.h"
#include "linkchannel/LogCapture.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "support/VirtualTime.h"

namespace {

class PacedVideoStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.capture = provider_;
    env_.encoderSettings.preset = "ultrafast";
    env_.notifications = &center_;
  }
  void request(cast::EncoderAttributes a) {
    center_.post(cast::kChangeEncoderAttributeNotification, a, {});
  }
  testsupport::VirtualTime time_;
  std::shared_ptr<castfake::FakeCaptureProvider> provider_ =
      std::make_shared<castfake::FakeCaptureProvider>();
  cast::VideoStreamEnvironment env_;
  foundation::NotificationCenter center_;
};

template <class Stream>
void restartFollowsRequestUnlessTheCastStopped(
    castfake::FakeCaptureProvider& provider, testsupport::VirtualTime& time,
    const std::function<void(cast::EncoderAttributes)>& request, cast::VideoStreamEnvironment env) {
  auto stream = Stream::create(env, nullptr, false);
  stream->startScreenCapture();
  ASSERT_EQ(provider.streamCount(), 1u);
  EXPECT_EQ(provider.last()->config.width, 1280);

  // A receiver asks for a smaller picture: capture restarts at that size 0.05 s later.
  request({{"encoder_width", 640}, {"encoder_height", 360}, {"encoder_fps", 30}});
  EXPECT_FALSE(provider.last()->running);
  time.advanceSeconds(0.049);
  EXPECT_EQ(provider.streamCount(), 1u);
  time.advanceSeconds(0.002);
  ASSERT_EQ(provider.streamCount(), 2u);
  EXPECT_EQ(provider.last()->config.width, 640);
  EXPECT_EQ(provider.last()->config.height, 360);

  // The same request followed at once by the end of the cast: nothing starts again.
  request({{"encoder_width", 320}, {"encoder_height", 180}, {"encoder_fps", 30}});
  stream->stopScreenCapture(true);
  time.advanceSeconds(1);
  EXPECT_EQ(provider.streamCount(), 2u);
  EXPECT_FALSE(stream->hasCaptureStream());
}

TEST_F(PacedVideoStreamTest, DisplayStreamRestartIsCancelledByStop) {
  restartFollowsRequestUnlessTheCastStopped<cast::INTELVideoStream>(
      *provider_, time_, [this](auto a) { request(a); }, env_);
}

TEST_F(PacedVideoStreamTest, ScreenInputRestartIsCancelledByStop) {
  restartFollowsRequestUnlessTheCastStopped<cast::ARMVideoStream>(
      *provider_, time_, [this](auto a) { request(a); }, env_);
}

TEST_F(PacedVideoStreamTest, CaptureIntervalsAndRateOnlyRequest) {
  auto intel = cast::INTELVideoStream::create(env_, nullptr, false);
  intel->startScreenCapture();
  // 0.75 and 0.9 of a frame interval at 30 fps.
  EXPECT_NEAR(provider_->last()->config.minimumFrameInterval, 0.025, 1e-6);
  // "encoder_fps" 0 keeps the rate; the same size changes nothing.
  request({{"encoder_width", 1280}, {"encoder_height", 720}, {"encoder_fps", 0}});
  time_.advanceSeconds(0.1);
  EXPECT_EQ(intel->fps(), 30);
  EXPECT_EQ(provider_->streamCount(), 1u);
  intel->stopScreenCapture(true);

  auto arm = cast::ARMVideoStream::create(env_, nullptr, false);
  arm->startScreenCapture();
  EXPECT_NEAR(provider_->last()->config.minimumFrameInterval, 0.03, 1e-6);
  arm->stopScreenCapture(true);
}

// A second of pictures, one every 34 ms, is reported in one line that starts with `label`.
template <class Stream>
void oneSecondOfPicturesIsReported(castfake::FakeCaptureProvider& provider,
                                   testsupport::VirtualTime& time, cast::VideoStreamEnvironment env,
                                   const std::string& label) {
  linkchanneltest::LogCapture log;
  struct Receiver : cast::PacketSink {
    std::atomic<int> packets{0};
    void sendPacket(const cast::PacketBuffer&, int64_t) override { ++packets; }
  };
  auto receiver = std::make_shared<Receiver>();
  auto stream = Stream::create(env, nullptr, false);
  stream->multicastDelegate().add(receiver);
  stream->setDelegate(&stream->multicastDelegate());
  stream->startScreenCapture();
  // The 30th picture, 1020 ms after the start, closes the first second and reports it before
  // it is encoded itself.
  for (int k = 1; k <= 30; ++k) {
    time.advance(std::chrono::milliseconds(34));  // also lets the last packet leave its slot
    provider.last()->push(uint8_t(40 + k), media::MediaTime::make(100000 + 34 * k, 1000));
    provider.last()->drain();
    foundation::RunLoop::runUntil([&] { return stream->pendingEncodeCount() == 0; },
                                  std::chrono::seconds(2));
  }
  const std::string session = std::to_string(stream->captureSessionID());
  stream->stopScreenCapture(true);
  EXPECT_GE(receiver->packets, 29);
  EXPECT_EQ(log.count("_PIPELINE["), 1u);
  // The last picture sent may still wait for its slot.
  const std::string start = label + "[" + session + "]: fps(cap/enc/sent)=30/29/";
  EXPECT_EQ(log.count(start + "29 ") + log.count(start + "28 "), 1u);
  EXPECT_EQ(log.count("drops(net/enc/back)=0/0/0"), 1u);
}

TEST_F(PacedVideoStreamTest, EachPathLogsItsPipelineFiguresOnceASecond) {
  oneSecondOfPicturesIsReported<cast::INTELVideoStream>(*provider_, time_, env_, "INTEL_PIPELINE");
  oneSecondOfPicturesIsReported<cast::ARMVideoStream>(*provider_, time_, env_, "ARM_PIPELINE");
}

}  // namespace
