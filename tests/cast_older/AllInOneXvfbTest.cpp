// The all-in-one screen senders against the fake receiver's video port, on a private X server
// of 1366x768: the screen input rounds the width up to 1368, the display stream keeps 1366.
#include "support/XvfbSuite.h"

#include <X11/Xlib.h>

#include "cast/older/VideoDisplaySession.h"
#include "cast/older/VideoSession.h"
#include "fakevideo/VideoSink.h"
#include "platform/capture/CaptureProvider.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "support/X11TestWindow.h"

namespace {

using namespace std::chrono_literals;

class AllInOneXvfbTest : public testsupport::XvfbSuite<1366, 768> {
 protected:
  void SetUp() override {
    KORVIA_REQUIRE_XVFB(*server_);
    x_ = std::make_unique<testsupport::X11TestDisplay>(server_->display());
    provider_ = capture::createX11CaptureProvider(server_->display());
    ASSERT_TRUE(provider_);
    x_->fill(x_->root(), 0, 0, 1366, 768, 0x306090);
    sink_ = fakevideo::VideoSink::listen("127.0.0.1", 0);
    ASSERT_TRUE(sink_);
  }

  template <class Sender>
  std::shared_ptr<Sender> start() {
    cast::AllInOneVideoSender::Options options;
    options.env.capture = provider_;
    options.env.encoderSettings.preset = "ultrafast";
    options.env.notifications = &center_;
    options.port = sink_->port();
    auto device = std::make_shared<krlink::Device>();
    device->mHostIp = "127.0.0.1";
    auto sender = Sender::create(device, options);
    sender->setMonitorCallback([this](int64_t code) { statuses_.push_back(code); });
    sender->startMrror();
    return sender;
  }

  bool waitForPictures(size_t n) {
    return foundation::RunLoop::runUntil([&] { return sink_->pictureCount() >= n; }, 10s);
  }

  std::unique_ptr<testsupport::X11TestDisplay> x_;
  std::shared_ptr<capture::CaptureProvider> provider_;
  std::unique_ptr<fakevideo::VideoSink> sink_;
  foundation::NotificationCenter center_;
  std::vector<int64_t> statuses_;
};

TEST_F(AllInOneXvfbTest, BothSendersDeliverDecodablePicturesAndFollowTheReceiver) {
  struct Row {
    bool screenInput;
    int width;
    const char* notification;
  } rows[] = {{true, 1368, "changeEncoderAttributeRelatedForM1"},
              {false, 1366, "changeEncoderAttributeRelated"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.screenInput ? "VideoSession" : "VideoDisplaySession");
    sink_ = fakevideo::VideoSink::listen("127.0.0.1", 0);
    ASSERT_TRUE(sink_);
    statuses_.clear();
    std::shared_ptr<cast::AllInOneVideoSender> sender;
    if (r.screenInput)
      sender = start<cast::VideoSession>();
    else
      sender = start<cast::VideoDisplaySession>();
    EXPECT_EQ(sender->screenWidth(), r.width);
    EXPECT_EQ(sender->screenHeight(), 768);
    ASSERT_TRUE(waitForPictures(1));
    // The codec configuration comes first, then pictures of the sender's size.
    EXPECT_EQ(sink_->packets().front().type, 0x100);
    auto p = sink_->pictures().front();
    EXPECT_EQ(p.width, r.width);
    EXPECT_EQ(p.height, 768);

    // A changing screen keeps pictures coming; a still one too for the display stream, which
    // repeats its last picture.
    for (int i = 0; i < 3; ++i) {
      const size_t before = sink_->pictureCount();
      x_->fill(x_->root(), 0, 0, 96, 96, 0x202020 * uint32_t(i + 2));
      ASSERT_TRUE(waitForPictures(before + 1));
    }
    if (!r.screenInput) {
      const size_t before = sink_->pictureCount();
      ASSERT_TRUE(waitForPictures(before + 5));
    }

    // The receiver asks for 1280x720: capture restarts at that size, behind a new
    // configuration.
    cast::EncoderAttributes request{{"encoder_width", 1280}, {"encoder_height", 720},
                                    {"encoder_fps", 20},     {"encoder_req_idr", 0},
                                    {"encoder_bitrate", 0},  {"encoder_i_interval", 0}};
    center_.post(r.notification, request);
    EXPECT_EQ(sender->screenWidth(), 1280);
    EXPECT_EQ(sender->screenHeight(), 720);
    ASSERT_TRUE(foundation::RunLoop::runUntil(
        [&, n = 0]() mutable {
          x_->fill(x_->root(), 0, 0, 96, 96, ++n % 2 ? 0x405060 : 0x604050);
          auto pictures = sink_->pictures();
          return !pictures.empty() && pictures.back().width == 1280;
        },
        10s));
    EXPECT_EQ(sink_->pictures().back().height, 720);
    EXPECT_EQ(sink_->decodeErrors(), 0);
    EXPECT_EQ(sender->captureStarts(), 2);

    sender->stopMirror();
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return !sender->isBusy(); }, 5s));
    EXPECT_FALSE(sender->isCapturing());
    EXPECT_TRUE(statuses_.empty());
  }
}

// A receiver that closes the video connection gets −1 from the sender, which stops capturing.
TEST_F(AllInOneXvfbTest, ReceiverCloseReportsMinusOne) {
  auto sender = start<cast::VideoDisplaySession>();
  ASSERT_TRUE(waitForPictures(1));
  sink_->closeConnections();
  ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return !statuses_.empty(); }, 5s));
  EXPECT_EQ(statuses_, (std::vector<int64_t>{-1}));
  EXPECT_FALSE(sender->isBusy());
  EXPECT_FALSE(sender->isCapturing());
  // A dropped sender does not connect again.
  sender->startMrror();
  EXPECT_FALSE(sender->isBusy());
}

}  // namespace
