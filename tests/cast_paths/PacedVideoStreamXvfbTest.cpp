#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "cast/KRVirtualDisplayManager.h"
#include "cast/paths/ARMVideoStream.h"
#include "cast/paths/INTELVideoStream.h"
#include "fakevideo/VideoSink.h"
#include "platform/capture/CaptureProvider.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/system/VirtualDisplayBackend.h"
#include "support/X11Monitors.h"
#include "support/X11TestWindow.h"
#include "support/XvfbSuite.h"

namespace {

using namespace std::chrono_literals;

void pumpFor(std::chrono::milliseconds d) {
  foundation::RunLoop::runUntil([] { return false; }, d);
}

// Waits in real time are bounded only so that a fault fails instead of holding the run: a
// picture on a loaded two-core machine can take many seconds.
constexpr auto kGuard = 60s;
constexpr int kGuardMs = 60000;

// The receiver's side: every packet goes to the decoding sink.
struct Receiver : cast::PacketSink {
  fakevideo::VideoSink sink;
  void sendPacket(const cast::PacketBuffer& p, int64_t) override {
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
        kGuardMs);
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
  ASSERT_TRUE(
      foundation::RunLoop::runUntil([&] { return stream->keepAliveEncodes() > 0; }, kGuard));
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

// The X library writes to its server without MSG_NOSIGNAL: when a test's X server ends between
// the library's look at the connection and its write (a capture thread still winding down after
// its stop, a suite's server stopped), the write meets a closed peer. In the program, which
// ignores SIGPIPE, that is an EPIPE the X connection handles; a test program must be in the same
// situation (support/ClosedPeers.cpp), not ended by the signal.
TEST(ClosedPeerTest, AWriteToAClosedPeerFailsWithoutEndingTheProgram) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  ::close(ends[1]);
  errno = 0;
  EXPECT_EQ(::write(ends[0], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(ends[0]);
}

// A 640x480 main monitor at the left of a screen wide enough for a 1920x1080 virtual display
// beside it, as the extended display is made on X11.
class PacedExtendedDisplayXvfbTest : public testsupport::XvfbSuite<2560, 1080> {
 protected:
  static void SetUpTestSuite() {
    XvfbSuite::SetUpTestSuite();
    if (!server_->started()) return;
    testsupport::setMonitor(server_->display(), "main", 0, 0, 640, 480, true);
  }
  void SetUp() override {
    KORVIA_REQUIRE_XVFB(*server_);
    x_ = std::make_unique<testsupport::X11TestDisplay>(server_->display());
    provider_ = capture::createX11CaptureProvider(server_->display());
    ASSERT_TRUE(provider_);
    env_.capture = provider_;
    env_.encoderSettings.preset = "ultrafast";
    env_.notifications = &center_;
  }

  std::unique_ptr<testsupport::X11TestDisplay> x_;
  std::shared_ptr<capture::CaptureProvider> provider_;
  cast::VideoStreamEnvironment env_;
  foundation::NotificationCenter center_;
};

// Both paths show the extended display, not the main display's top-left corner: the main
// display is black, the area beside it white.
TEST_F(PacedExtendedDisplayXvfbTest, BothPathsShowTheExtendedDisplay) {
  auto backend = sys::createXRandrVirtualDisplayBackend(server_->display());
  ASSERT_TRUE(backend);
  auto vdm = cast::KRVirtualDisplayManager::create(backend);
  std::optional<bool> created;
  vdm->createVirtualDisplayAsync(true, 5.0, [&](bool ok, auto) { created = ok; });
  ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return created.has_value(); }, kGuard));
  ASSERT_TRUE(*created);
  x_->fill(x_->root(), 0, 0, 640, 1080, 0x000000);
  x_->fill(x_->root(), 640, 0, 1920, 1080, 0xffffff);
  x_->warpPointer(0, 1079);  // on the main display, out of the picture

  auto check = [&](auto stream, std::shared_ptr<Receiver> receiver) {
    stream->multicastDelegate().add(receiver);
    stream->setDelegate(&stream->multicastDelegate());
    stream->startScreenCapture();
    ASSERT_TRUE(receiver->sink.waitFor(
        [&] {
          pumpFor(5ms);
          return receiver->sink.pictureCount() >= 1;
        },
        kGuardMs));
    auto p = receiver->sink.pictures().front();
    ASSERT_EQ(p.width, 1920);
    ASSERT_EQ(p.height, 1080);
    EXPECT_NEAR(p.luma[100 * 1920 + 100], 235, 4);
    EXPECT_NEAR(p.luma[540 * 1920 + 960], 235, 4);
    stream->stopScreenCapture(true);
  };
  {
    SCOPED_TRACE("display stream");
    check(cast::INTELVideoStream::create(env_, vdm.get(), true), std::make_shared<Receiver>());
  }
  {
    SCOPED_TRACE("screen input");
    check(cast::ARMVideoStream::create(env_, vdm.get(), true), std::make_shared<Receiver>());
  }
  vdm->cleanupVirtualDisplay();
}

}  // namespace
