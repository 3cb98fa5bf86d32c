#include <gtest/gtest.h>
#include <unistd.h>

#include "cast/preview/KRScreenPreviewSource.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/RunLoop.h"
#include "support/X11Framing.h"
#include "support/X11TestWindow.h"
#include "support/XvfbFixture.h"

namespace {

using namespace std::chrono_literals;
using Img = std::optional<media::RgbaImage>;

constexpr uint32_t kRed = 0xff0000, kGreen = 0x00ff00, kWhite = 0xffffff;

uint32_t rgbAt(const media::RgbaImage& img, int x, int y) {
  const uint8_t* p = img.pixels.data() + (size_t(y) * img.width + x) * 4;
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// The display thumbnails of both sources on a real X server, where this process owns a window
// over another process's window.
TEST(PreviewSourceXvfbTest, DisplayThumbnailsLeaveOutThisApplicationsWindows) {
  testsupport::XvfbServer server(320, 240);
  KORVIA_REQUIRE_XVFB(server);
  testsupport::X11TestDisplay x(server.display());
  cast::PreviewSourceEnvironment env;
  env.capture = capture::createX11CaptureProvider(server.display());
  ASSERT_TRUE(env.capture);
  env.ownPid = getpid();
  uint32_t mainWindow = 0;
  env.mainWindowId = [&] { return mainWindow; };
  auto thumbnail = [&](int osMajor) {
    foundation::ProcessInfo::overrideOSVersion(foundation::OSVersion{osMajor, 0, 0});
    auto source = cast::KRScreenPreviewSourceFactory::previewSourceForCurrentSystem(env);
    Img result;
    bool done = false;
    source->captureMainDisplayPreviewWithMaxPixelSize(0, [&](Img img) {
      result = std::move(img);
      done = true;
    });
    EXPECT_TRUE(foundation::RunLoop::runUntil([&] { return done; }, 5s));
    return result;
  };
  // The picker asks again and again while it shows; the first answer starts keeping the
  // content of covered windows.
  ASSERT_TRUE(thumbnail(14));

  testsupport::X11TestWindow other(x, 20, 20, 200, 150, "Other");
  testsupport::setWindowPid(x, other.id(), 999999);
  other.map();
  other.fill(kRed);
  testsupport::X11TestWindow own(x, 100, 80, 150, 120, "Korvia");
  own.map();
  own.fill(kGreen);
  testsupport::X11TestWindow above(x, 200, 150, 100, 80, "Above");
  testsupport::setWindowPid(x, above.id(), 999999);
  above.map();
  above.fill(kWhite);

  auto picture = thumbnail(14);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width, 320);
  EXPECT_EQ(rgbAt(*picture, 150, 120), kRed) << "own window over the other one";
  EXPECT_EQ(rgbAt(*picture, 250, 180), kWhite) << "another process's window above ours";

  // Below 14 the picture is what lies beneath the main window: the window above it goes too.
  mainWindow = uint32_t(own.id());
  picture = thumbnail(13);
  ASSERT_TRUE(picture);
  EXPECT_EQ(rgbAt(*picture, 150, 120), kRed) << "main window over the other one";
  EXPECT_NE(rgbAt(*picture, 250, 180), kWhite) << "window above the main window";
  EXPECT_NE(rgbAt(*picture, 240, 190), kGreen);
  // Without a main window, the whole display as it is.
  mainWindow = 0;
  picture = thumbnail(12);
  ASSERT_TRUE(picture);
  EXPECT_EQ(rgbAt(*picture, 150, 120), kGreen);
  foundation::ProcessInfo::overrideOSVersion(std::nullopt);
}

}  // namespace
