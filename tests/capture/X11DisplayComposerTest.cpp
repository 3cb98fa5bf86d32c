/*
 * Checks the desktop snapshots that leave out chosen windows, using pictures drawn on a private
 * Xvfb server. Each test stacks windows filled with flat colours, asks the capture provider for a
 * snapshot and probes single pixels to see which layer shows there. X puts a new window on top of
 * its siblings, so the order of creation sets the stacking. The fixture's tests share one 640 by
 * 480 server, but each has its own display connection and provider. The last test starts a
 * separate server without the Composite extension to check the fallback.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/capture/CaptureProvider.h"
#include "support/X11Framing.h"
#include "support/X11TestWindow.h"
#include "support/XvfbFixture.h"

namespace {

constexpr long kOtherPid = 999999;  // a process that is not this one
// Written as 0xRRGGBB, the form rgbAt returns. kRoot is painted onto the root window while
// kBackground goes to RootBackground, so a probe can tell desktop taken from the screen from
// desktop filled in under a left-out window.
constexpr uint32_t kRoot = 0x0000ff, kBackground = 0x00ffff, kRed = 0xff0000, kGreen = 0x00ff00,
                   kGray = 0x808080, kYellow = 0xffff00, kMagenta = 0xff00ff, kWhite = 0xffffff;

// Expects four bytes per pixel and no padding between rows, and ignores the fourth byte. In a
// 640-wide image, pixel (10, 1) starts at byte (640 + 10) * 4 = 2600. The point must lie inside
// the image.
uint32_t rgbAt(const media::RgbaImage& img, int x, int y) {
  const uint8_t* p = img.pixels.data() + (size_t(y) * img.width + x) * 4;
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

struct Probe {
  const char* what;
  int x, y;
  uint32_t rgb;
};

void expectPixels(const std::optional<media::RgbaImage>& img, std::initializer_list<Probe> probes,
                  const char* picture) {
  // A failed ASSERT returns from this helper only, so the calling test goes on to its next
  // picture. It also keeps the lines below from reading an empty optional.
  ASSERT_TRUE(img) << picture;
  ASSERT_EQ(img->width, 640) << picture;
  ASSERT_EQ(img->height, 480) << picture;
  for (const auto& p : probes) {
    EXPECT_EQ(rgbAt(*img, p.x, p.y), p.rgb) << picture << ": " << p.what;
  }
}

class X11DisplayComposerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new testsupport::XvfbServer(640, 480); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    KORVIA_REQUIRE_XVFB(*server_);
    x_ = std::make_unique<testsupport::X11TestDisplay>(server_->display());
    ASSERT_TRUE(x_->get());
    provider_ = capture::createX11CaptureProvider(server_->display());
    ASSERT_TRUE(provider_);
    display_ = provider_->mainDisplay()->id;
    // The server outlives the single test, so the root is repainted to start from a known picture.
    x_->fill(x_->root(), 0, 0, 640, 480, kRoot);
    // Thumbnails are taken again and again while the picker shows; the first one starts the
    // redirection that keeps covered window content, as it does here before any window exists.
    ASSERT_TRUE(provider_->snapshotDisplayExcluding(display_, {}));
  }

  static testsupport::XvfbServer* server_;
  std::unique_ptr<testsupport::X11TestDisplay> x_;
  std::shared_ptr<capture::CaptureProvider> provider_;
  uint32_t display_ = 0;
};
testsupport::XvfbServer* X11DisplayComposerTest::server_ = nullptr;

TEST_F(X11DisplayComposerTest, OwnWindowsAndTheirFramesGiveWayToWhatLiesBeneath) {
  testsupport::RootBackground background(*x_, 640, 480, kBackground);
  testsupport::X11TestWindow other(*x_, 40, 40, 200, 160, "Other");
  testsupport::setWindowPid(*x_, other.id(), kOtherPid);
  other.map();
  other.fill(kRed);
  // Ours, partly over the other window and partly over the bare desktop.
  testsupport::X11TestWindow own(*x_, 140, 100, 160, 120, "Own");
  // Own covers x 140 to 299 and y 100 to 219, Other x 40 to 239 and y 40 to 199. So (200, 150)
  // lies in both, and (280, 210) in Own alone.
  own.map();
  own.fill(kGreen);
  // Ours again, inside a window manager's frame that carries no process id.
  testsupport::X11TestWindow frame(*x_, 360, 200, 200, 160, "");
  testsupport::X11TestWindow client(*x_, 0, 0, 180, 120, "Own framed");
  // At offset (10, 30) the client's corner lands at (370, 230) on the screen. The probe (370, 210)
  // therefore hits only the frame, and (400, 260) the client.
  testsupport::frameClient(*x_, frame.id(), client.id(), 10, 30);
  client.map();
  frame.map();
  frame.fill(kGray);
  client.fill(kYellow);
  // Another process's window above the frame stays.
  testsupport::X11TestWindow above(*x_, 500, 300, 100, 100, "Above");
  testsupport::setWindowPid(*x_, above.id(), kOtherPid);
  above.map();
  above.fill(kMagenta);

  expectPixels(provider_->snapshotDisplay(display_),
               {{"own window", 200, 150, kGreen},
                {"frame", 370, 210, kGray},
                {"framed client", 400, 260, kYellow}},
               "plain");
  // The frame has no process id to match, so it can go only on account of the client inside it.
  expectPixels(provider_->snapshotDisplayExcluding(display_, {{}, getpid()}),
               {{"bare desktop", 10, 10, kRoot},
                {"other window uncovered", 50, 50, kRed},
                {"other window under own", 200, 150, kRed},
                {"desktop under own", 280, 210, kBackground},
                {"frame edge", 370, 210, kBackground},
                {"framed client", 400, 260, kBackground},
                {"other window above the frame", 520, 320, kMagenta}},
               "excluding this process");
  // Named by its client window, the frame goes too; other windows of this process stay.
  expectPixels(provider_->snapshotDisplayExcluding(display_, {{uint32_t(client.id())}, 0}),
               {{"own window", 200, 150, kGreen},
                {"frame edge", 370, 210, kBackground},
                {"framed client", 400, 260, kBackground},
                {"other window above the frame", 520, 320, kMagenta}},
               "excluding the framed client");
}

TEST_F(X11DisplayComposerTest, BelowWindowLeavesOutTheWindowAndEverythingAbove) {
  testsupport::RootBackground background(*x_, 640, 480, kBackground);
  testsupport::X11TestWindow below(*x_, 40, 40, 200, 160, "Below");
  testsupport::setWindowPid(*x_, below.id(), kOtherPid);
  below.map();
  below.fill(kRed);
  // The main window, framed.
  testsupport::X11TestWindow frame(*x_, 130, 90, 180, 140, "");
  testsupport::X11TestWindow main(*x_, 0, 0, 170, 125, "Main");
  // The client's corner lands at (135, 100), which leaves (132, 92) on the frame alone, with Below
  // underneath.
  testsupport::frameClient(*x_, frame.id(), main.id(), 5, 10);
  main.map();
  frame.map();
  frame.fill(kGray);
  main.fill(kGreen);
  testsupport::X11TestWindow above(*x_, 250, 150, 150, 100, "Above");
  testsupport::setWindowPid(*x_, above.id(), kOtherPid);
  above.map();
  above.fill(kWhite);

  // The window above goes although it belongs to another process, because here stacking decides
  // and not ownership. Its probe (350, 200) lies clear of both the frame and Below, so plain
  // background is expected.
  expectPixels(provider_->snapshotDisplayBelowWindow(display_, uint32_t(main.id())),
               {{"bare desktop", 10, 10, kRoot},
                {"lower window", 50, 50, kRed},
                {"lower window under main", 200, 150, kRed},
                {"desktop under main", 280, 210, kBackground},
                {"frame edge", 132, 92, kRed},
                {"window above main", 350, 200, kBackground}},
               "below main");
  // The screen itself is untouched.
  expectPixels(provider_->snapshotDisplay(display_),
               {{"main", 200, 150, kGreen}, {"window above main", 350, 200, kWhite}}, "plain");

  main.unmap();
  // No picture comes back for an unmapped window, an unknown window or an unknown display. The
  // last call names a window that is still mapped, so only the display id can be the cause.
  EXPECT_FALSE(provider_->snapshotDisplayBelowWindow(display_, uint32_t(main.id())));
  EXPECT_FALSE(provider_->snapshotDisplayBelowWindow(display_, 0x7fffff));
  EXPECT_FALSE(provider_->snapshotDisplayBelowWindow(12345, uint32_t(above.id())));
}

TEST(X11DisplayComposerWithoutCompositeTest, FallsBackToThePlainScreen) {
  testsupport::XvfbServer server(320, 240, {"-extension", "Composite"});
  KORVIA_REQUIRE_XVFB(server);
  testsupport::X11TestDisplay x(server.display());
  auto provider = capture::createX11CaptureProvider(server.display());
  ASSERT_TRUE(provider);
  x.fill(x.root(), 0, 0, 320, 240, kRoot);
  testsupport::X11TestWindow own(x, 20, 20, 100, 100, "Own");
  own.map();
  own.fill(kGreen);
  const uint32_t display = provider->mainDisplay()->id;
  for (int i = 0; i < 2; ++i) {  // warned once, answered each time
    // Without Composite the own window stays in the picture, so green is expected where the
    // exclusion would otherwise remove it. The below-window request gives no image at all.
    auto img = provider->snapshotDisplayExcluding(display, {{}, getpid()});
    ASSERT_TRUE(img);
    EXPECT_EQ(rgbAt(*img, 50, 50), kGreen);
    EXPECT_FALSE(provider->snapshotDisplayBelowWindow(display, uint32_t(own.id())));
  }
}

}  // namespace
