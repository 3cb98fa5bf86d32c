/*
 * Runs the screen-cast stream against an Xvfb server and judges it by the pictures a receiver
 * would decode. What a test draws on the X screen goes through the X11 capture provider, wrapped
 * to count window look-ups, into the stream, and the stream's packets reach a sink that decodes
 * them for the checks. The stream asks the fixture for the source type and window id through
 * callbacks, so a test that needs a source other than the default sets them before it starts the
 * stream.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cmath>
#include <future>

#include "cast/KRVirtualDisplayManager.h"
#include "cast/SCKVideoStream.h"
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

// Runs the run loop while waiting, so work queued there goes on. With a condition that is never
// true it simply spends the limit running the loop.
bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 8000ms) {
  return foundation::RunLoop::runUntil(done, limit);
}

struct SinkOperator : cast::SckVideoStreamOperator {
  fakevideo::VideoSink sink;
  std::atomic<int> stops{0};
  void sendPacket(const cast::PacketBuffer& p, int64_t) override {
    sink.feed(p->data(), p->size());
  }
  void streamDidStop() override { ++stops; }
};

// The X11 provider, counting the window look-ups: the stream's minimize watch makes one on each
// tick, which lets a test wait for ticks instead of for time.
class CountingProvider : public capture::CaptureProvider {
 public:
  explicit CountingProvider(std::shared_ptr<capture::CaptureProvider> inner)
      : inner_(std::move(inner)) {}
  int windowLookups() const { return windowLookups_; }

  void getShareableContent(capture::ShareableContentHandler handler) override {
    inner_->getShareableContent(std::move(handler));
  }
  std::shared_ptr<capture::CaptureStream> createStream(
      const capture::ContentFilter& filter, const capture::StreamConfiguration& config,
      capture::CaptureStreamDelegate* delegate,
      std::shared_ptr<foundation::DispatchQueue> sampleQueue) override {
    return inner_->createStream(filter, config, delegate, std::move(sampleQueue));
  }
  std::optional<capture::WindowInfo> windowInfo(uint32_t windowId) override {
    // Counted before the call is passed on, so a look-up of a window that is gone counts as well.
    ++windowLookups_;
    return inner_->windowInfo(windowId);
  }
  double backingScaleFactor() override { return inner_->backingScaleFactor(); }
  std::optional<capture::DisplayInfo> mainDisplay() override { return inner_->mainDisplay(); }
  std::optional<media::RgbaImage> snapshotDisplay(uint32_t displayId) override {
    return inner_->snapshotDisplay(displayId);
  }
  std::optional<media::RgbaImage> snapshotDisplayExcluding(
      uint32_t displayId, const capture::WindowExclusion& exclusion) override {
    return inner_->snapshotDisplayExcluding(displayId, exclusion);
  }
  std::optional<media::RgbaImage> snapshotDisplayBelowWindow(uint32_t displayId,
                                                             uint32_t windowId) override {
    return inner_->snapshotDisplayBelowWindow(displayId, windowId);
  }
  std::optional<media::RgbaImage> snapshotWindow(uint32_t windowId) override {
    return inner_->snapshotWindow(windowId);
  }

 private:
  std::shared_ptr<capture::CaptureProvider> inner_;
  std::atomic<int> windowLookups_{0};
};

// Limited-range BT.601 luma of an RGB pixel, as the encoder's input conversion makes it.
double lumaOf(uint8_t r, uint8_t g, uint8_t b) {
  // White gives 16 + 219 = 235 and black 16, the ends of the limited range, and pure green gives
  // about 144.6. The luma limits in the tests below rest on these values.
  return 16.0 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0;
}

double psnr(const std::vector<uint8_t>& decoded, const std::vector<double>& reference) {
  double se = 0;
  // One index serves both pictures, so both must be laid out row by row without padding, with
  // decoded at least as long as reference.
  for (size_t i = 0; i < reference.size(); ++i) {
    const double d = double(decoded[i]) - reference[i];
    se += d * d;
  }
  const double mse = se / double(reference.size());
  // Identical pictures have no error to divide by, so 99 stands for a perfect match. An error of 8
  // levels at every pixel gives an mse of 64 and about 30.1 dB, just above the limit the pattern
  // test sets.
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// A screen-like picture: smooth gradients, flat blocks and sharp edges.
uint32_t pattern(int x, int y) {
  // Stays within a byte on the 640x480 area it is painted on: x = 639 gives 254. Further right the
  // value would soon wrap around.
  uint8_t r = uint8_t((x * 255) / 640);
  uint8_t g = uint8_t((y * 255) / 480);
  uint8_t b = ((x / 80 + y / 60) % 2) ? 200 : 40;
  if (x > 400 && x < 560 && y > 300 && y < 420) r = g = b = 250;
  return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

// Wide enough for a 1920x1080 virtual display right of a 640x480 main display.
class XvfbVideoTest : public testsupport::XvfbSuite<2560, 1080> {
 protected:
  static void SetUpTestSuite() {
    XvfbSuite::SetUpTestSuite();
    if (!server_->started()) return;
    // The main display is the left 640x480 of the screen.
    testsupport::setMonitor(server_->display(), "main", 0, 0, 640, 480, true);
  }
  void SetUp() override {
    KORVIA_REQUIRE_XVFB(*server_);
    x_ = std::make_unique<testsupport::X11TestDisplay>(server_->display());
    auto x11 = capture::createX11CaptureProvider(server_->display());
    ASSERT_TRUE(x11);
    provider_ = std::make_shared<CountingProvider>(std::move(x11));
    // The server is shared by the whole suite, so whatever an earlier test painted is wiped first.
    x_->fill(x_->root(), 0, 0, 2560, 1080, 0x000000);
    x_->warpPointer(2559, 1079);  // out of the way of the checks
    env_.capture = provider_;
    env_.encoderSettings.preset = "ultrafast";
    env_.castSourceType = [this] { return sourceType_.load(); };
    env_.castWindowId = [this] { return windowId_.load(); };
    env_.notifications = &center_;
  }
  void TearDown() override {
    // The stream is stopped and released first, then work still waiting on the main queue runs
    // while the fixture's members exist. There may be no stream here: the virtual display test
    // releases its own.
    if (stream_) stream_->stopScreenCapture(true);
    stream_.reset();
    foundation::DispatchQueue::main().drain();
  }
  void startStream(cast::KRVirtualDisplayManager* vdm = nullptr, bool isVirtual = false) {
    stream_ = cast::SCKVideoStream::create(env_, vdm, isVirtual);
    // The operator is attached before capture starts so that the first packets are not missed.
    stream_->multicastDelegate().add(op_);
    stream_->setDelegate(&stream_->multicastDelegate());
    stream_->startScreenCapture();
    ASSERT_TRUE(pump([&] { return stream_->isStreaming() && !stream_->isStartingCapture(); }));
  }
  size_t pictures() { return op_->sink.pictureCount(); }
  // Needs at least one decoded picture, so the tests wait for the first before calling it.
  fakevideo::DecodedPicture lastPicture() { return op_->sink.pictures().back(); }

  std::unique_ptr<testsupport::X11TestDisplay> x_;
  std::shared_ptr<CountingProvider> provider_;
  cast::VideoStreamEnvironment env_;
  foundation::NotificationCenter center_;
  std::shared_ptr<SinkOperator> op_ = std::make_shared<SinkOperator>();
  std::shared_ptr<cast::SCKVideoStream> stream_;
  // Read through the callbacks in env_, possibly from another thread than the test's, hence
  // atomic.
  std::atomic<int> sourceType_{0};
  std::atomic<uint32_t> windowId_{0};
};

TEST_F(XvfbVideoTest, PatternOnTheScreenArrivesDecodedCloseToTheSource) {
  x_->paint(x_->root(), 0, 0, 640, 480, pattern);
  startStream();
  ASSERT_TRUE(op_->sink.waitFor([&] { return pictures() >= 1; }, 8000));
  // Let the rate control settle on the still picture, then look at the latest one.
  ASSERT_TRUE(pump([&] { return stream_->counters().framesSent >= 1; }));
  auto p = lastPicture();
  ASSERT_EQ(p.width, 640);
  ASSERT_EQ(p.height, 480);
  std::vector<double> reference(640 * 480);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      uint32_t c = pattern(x, y);
      reference[size_t(y) * 640 + x] = lumaOf(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
    }
  const double db = psnr(p.luma, reference);
  RecordProperty("psnr_db", std::to_string(db));
  EXPECT_GT(db, 30.0);
  EXPECT_EQ(op_->sink.packets().front().type, 0x100);
  EXPECT_EQ(op_->sink.decodeErrors(), 0);
}

TEST_F(XvfbVideoTest, WindowAtItsSizeIndicatorWhileUnmappedAndResumeWhenMapped) {
  testsupport::X11TestWindow w(*x_, 50, 60, 320, 200, "Shared window");
  w.map();
  w.fill(0xffffff);
  sourceType_ = cast::kCastSourceWindow;
  windowId_ = uint32_t(w.id());
  startStream();
  w.fill(0xffffff);
  ASSERT_TRUE(op_->sink.waitFor([&] { return pictures() >= 1; }, 8000));
  EXPECT_EQ(lastPicture().width, 320);
  EXPECT_EQ(lastPicture().height, 200);

  w.unmap();
  // The minimize watch (0.4 s) sends the fixed 150x150 indicator once.
  auto indicatorCount = [&] {
    size_t n = 0;
    // The window is 320 wide, so a width of 150 singles out the indicator.
    for (auto& pic : op_->sink.pictures()) n += pic.width == 150;
    return n;
  };
  ASSERT_TRUE(pump([&] { return indicatorCount() == 1; }, 5000ms));
  // Two more ticks of the watch find the window still minimized and send nothing more.
  const int lookups = provider_->windowLookups();
  // Waiting for look-ups ties the check to the watch itself: on a slow machine a fixed sleep could
  // end before the watch had run again, and the count below would then prove nothing.
  ASSERT_TRUE(pump([&] { return provider_->windowLookups() >= lookups + 2; }, 5000ms));
  EXPECT_EQ(indicatorCount(), 1u);

  w.map();
  ASSERT_TRUE(op_->sink.waitFor(
      [&] {
        // Runs the loop for 10 ms and then repaints, so the remapped window has fresh drawing to
        // capture on each round until a 320-wide picture comes last again.
        pump([] { return false; }, 10ms);
        w.fill(0x808080);
        return lastPicture().width == 320;
      },
      5000));
  EXPECT_EQ(op_->sink.decodeErrors(), 0);
}

// The shared window closes: the capture reports its source lost and starts again once, finds the
// window gone, and ends the cast. The display (white here) never reaches the receiver in the
// window's place.
TEST_F(XvfbVideoTest, ClosedWindowEndsTheCastWithoutShowingTheDisplay) {
  x_->fill(x_->root(), 0, 0, 640, 480, 0xffffff);
  auto w = std::make_unique<testsupport::X11TestWindow>(*x_, 10, 10, 200, 160, "Closing");
  w->map();
  sourceType_ = cast::kCastSourceWindow;
  windowId_ = uint32_t(w->id());
  startStream();
  w->fill(0x00ff00);
  ASSERT_TRUE(op_->sink.waitFor([&] { return pictures() >= 1; }, 8000));
  EXPECT_EQ(lastPicture().width, 200);
  w.reset();
  // Alternates the fill between 0xfffffe and 0xffffff: the screen changes each time yet stays
  // white to the luma check.
  uint32_t tick = 0;
  ASSERT_TRUE(pump([&] {
    // The screen keeps changing, as a display that would be captured gives pictures.
    x_->fill(x_->root(), 0, 0, 640, 480, 0xffffff - (++tick % 2));
    return op_->stops == 1;
  }));
  EXPECT_FALSE(stream_->isStreaming());
  for (const auto& p : op_->sink.pictures()) {
    if (p.width == 150) continue;  // the picture that stands for a window no longer on screen
    // The centre pixel tells the sources apart: the green window has a luma of about 145 and the
    // white display 235, so 200 lies between them with room for coding error.
    EXPECT_LT(p.luma[size_t(p.height / 2) * p.width + p.width / 2], 200)
        << "a picture of the white display reached the receiver";
  }
  EXPECT_EQ(op_->sink.decodeErrors(), 0);
}

TEST_F(XvfbVideoTest, VirtualDisplayIsCreatedCapturedAndRemoved) {
  auto backend = sys::createXRandrVirtualDisplayBackend(server_->display());
  ASSERT_TRUE(backend);
  auto vdm = cast::KRVirtualDisplayManager::create(backend);
  // Stays empty until the callback has run, which keeps a missing answer apart from an answer of
  // false.
  std::optional<bool> created;
  vdm->createVirtualDisplayAsync(true, 5.0, [&](bool ok, auto) { created = ok; });
  ASSERT_TRUE(pump([&] { return created.has_value(); }));
  ASSERT_TRUE(*created);
  const uint32_t id = vdm->getVirtualExtendDisplayId();
  ASSERT_NE(id, 0u);
  EXPECT_EQ(vdm->currentVirtualDisplaySize(), (std::pair<double, double>{1920, 1080}));
  auto* x11 = provider_.get();
  std::promise<capture::ShareableContent> listed;
  x11->getShareableContent([&](auto c, auto) { listed.set_value(*c); });
  // This wait does not run the run loop, so it relies on the handler being called at once or from
  // another thread.
  auto content = listed.get_future().get();
  ASSERT_EQ(content.displays.size(), 2u);

  // The extended display shows what is right of the main display.
  x_->fill(x_->root(), 640, 0, 1920, 1080, 0xffffff);
  sourceType_ = cast::kCastSourceExtendDisplay;
  startStream(vdm.get(), true);
  EXPECT_EQ(stream_->screenWidth(), 1920);
  ASSERT_TRUE(op_->sink.waitFor([&] { return pictures() >= 1; }, 8000));
  auto p = lastPicture();
  EXPECT_EQ(p.width, 1920);
  EXPECT_EQ(p.height, 1080);
  // The centre pixel, row 540 and column 960. White is 235 in limited range, and 4 levels are left
  // for coding error.
  EXPECT_NEAR(p.luma[540 * 1920 + 960], 235, 4);

  // The stream was started with a raw pointer to the display manager and captures its display, so
  // it goes before the display is removed.
  stream_->stopScreenCapture(true);
  stream_.reset();
  vdm->cleanupVirtualDisplay();
  // Lets work the manager still has under way finish, so that the id and the display list are read
  // after the removal.
  vdm->waitUntilIdle();
  EXPECT_EQ(vdm->getVirtualExtendDisplayId(), 0u);
  std::promise<capture::ShareableContent> after;
  x11->getShareableContent([&](auto c, auto) { after.set_value(*c); });
  EXPECT_EQ(after.get_future().get().displays.size(), 1u);
}

}  // namespace
