#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "cast/paths/ARMVideoStream.h"
#include "cast/paths/INTELVideoStream.h"
#include "fakevideo/VideoSink.h"
#include "platform/capture/CaptureProvider.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "support/X11TestWindow.h"
#include "support/XvfbSuite.h"

namespace {

using namespace std::chrono_literals;

void pumpFor(std::chrono::milliseconds d) {
  foundation::RunLoop::runUntil([] { return false; }, d);
}

// The receiver's side: every packet goes to the decoding sink.
struct Receiver : cast::IntelVideoStreamOperator, cast::ArmVideoStreamOperator {
  fakevideo::VideoSink sink;
  void intelSendData(const cast::PacketBuffer& p, int64_t) override {
    sink.feed(p->data(), p->size());
  }
  void armSendData(const cast::PacketBuffer& p, int64_t) override {
    sink.feed(p->data(), p->size());
  }
};

class PacedVideoStreamXvfbTest : public testsupport::XvfbSuite<320, 240> {
 protected:
  void SetUp() override {
    KORVIA_REQUIRE_XVFB(*server_);
    x_ = std::make_unique<testsupport::X11TestDisplay>(server_->display());
    provider_ = capture::createX11CaptureProvider(server_->display());
    ASSERT_TRUE(provider_);
    x_->fill(x_->root(), 0, 0, 320, 240, 0x204060);
    env_.capture = provider_;
    env_.encoderSettings.preset = "ultrafast";
    env_.notifications = &center_;
  }
  template <class Stream>
  std::shared_ptr<Stream> start() {
    auto stream = Stream::create(env_, nullptr, false);
    stream->multicastDelegate().add(receiver_);
    stream->setDelegate(&stream->multicastDelegate());
    stream->startScreenCapture();
    return stream;
  }
  size_t pictures() { return receiver_->sink.pictureCount(); }
  bool waitForPictures(size_t n) {
    return receiver_->sink.waitFor(
        [&] {
          pumpFor(5ms);
          return pictures() >= n;
        },
        8000);
  }

  std::unique_ptr<testsupport::X11TestDisplay> x_;
  std::shared_ptr<capture::CaptureProvider> provider_;
  cast::VideoStreamEnvironment env_;
  foundation::NotificationCenter center_;
  std::shared_ptr<Receiver> receiver_ = std::make_shared<Receiver>();
};

TEST_F(PacedVideoStreamXvfbTest, DisplayStreamKeepsFramesFlowingOnAStillScreen) {
  auto stream = start<cast::INTELVideoStream>();
  ASSERT_TRUE(waitForPictures(1));
  const size_t before = pictures();
  // Nothing changes on the screen: the keep-alive re-encodes the last picture.
  pumpFor(400ms);
  ASSERT_TRUE(waitForPictures(before + 5));
  EXPECT_GT(stream->keepAliveEncodes(), 0);
  auto p = receiver_->sink.pictures().back();
  EXPECT_EQ(p.width, 320);
  EXPECT_EQ(p.height, 240);
  EXPECT_EQ(receiver_->sink.packets().front().type, 0x100);
  EXPECT_EQ(receiver_->sink.decodeErrors(), 0);
  stream->stopScreenCapture(true);
}

TEST_F(PacedVideoStreamXvfbTest, ScreenInputDecodesAtTheReceiverAndFollowsChanges) {
  auto stream = start<cast::ARMVideoStream>();
  ASSERT_TRUE(waitForPictures(1));
  EXPECT_EQ(receiver_->sink.packets().front().type, 0x100);
  const size_t before = pictures();
  for (int i = 0; i < 4; ++i) {
    x_->fill(x_->root(), 0, 0, 320, 240, 0x101010 * uint32_t(i + 2));
    ASSERT_TRUE(waitForPictures(before + size_t(i) + 1));
  }
  auto p = receiver_->sink.pictures().back();
  EXPECT_EQ(p.width, 320);
  EXPECT_EQ(p.height, 240);
  EXPECT_EQ(receiver_->sink.decodeErrors(), 0);
  stream->stopScreenCapture(true);
}

}  // namespace
