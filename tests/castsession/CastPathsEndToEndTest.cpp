// Whole casts on the two older capture paths (display stream and screen input): the cast
// manager picks the path from the system it is told it runs on, captures the screen of a private
// X server, encodes once and paces the packets to every fake receiver, which decodes them.

#include <gtest/gtest.h>

#include "SessionFixture.h"
#include "cast/KRVirtualDisplayManager.h"
#include "cast/VideoConnection.h"
#include "cast/VideoSockListManager.h"
#include "cast/paths/ARMVideoStream.h"
#include "cast/paths/INTELVideoStream.h"
#include "cast/paths/PacedVideoStream.h"
#include "cast/session/CastManager.h"
#include "cast/session/StreamCastVideoSource.h"
#include "link/CastMoreListManager.h"
#include "link/KorviaGlobal.h"
#include "platform/capture/CaptureProvider.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/system/InProcessVirtualDisplayBackend.h"
#include "support/XvfbFixture.h"
#include "support/channelfake/ExchangeAtRest.h"
// Last: Xlib's macros clash with names above.
#include "support/X11TestWindow.h"

using namespace sessiontest;
using namespace std::chrono_literals;

namespace {

class CastPathsEndToEndTest : public SessionFixture {
 protected:
  static void SetUpTestSuite() { server_ = new testsupport::XvfbServer(320, 240); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    SessionFixture::SetUp();
    KORVIA_REQUIRE_XVFB(*server_);
    x_ = std::make_unique<testsupport::X11TestDisplay>(server_->display());
    capture_ = capture::createX11CaptureProvider(server_->display());
    ASSERT_TRUE(capture_);
    x_->fill(x_->root(), 0, 0, 320, 240, 0x204060);
    list().clearDevsList();
  }
  void TearDown() override {
    manager.reset();
    foundation::DispatchQueue::main().drain();  // what the manager's teardown queued
    list().clearDevsList();
    cast::VideoSockListManager::getInstance().clearVideoSockList();
    foundation::ProcessInfo::overrideOSVersion(std::nullopt);
    foundation::ProcessInfo::overrideCpuBrand(std::nullopt);
    krlink::KorviaGlobal::setIsCreatedVirtualDisplay(false);
  }
  static krlink::CastMoreListManager& list() { return krlink::CastMoreListManager::getInstance(); }

  void startCast(const std::string& first, const std::string& brand) {
    foundation::ProcessInfo::overrideOSVersion(foundation::OSVersion{13, 1, 0});
    foundation::ProcessInfo::overrideCpuBrand(brand);
    cast::CastManagerEnvironment e;
    e.session = env();
    e.videoStreamEnvironment = [this] {
      cast::VideoStreamEnvironment v;
      v.capture = capture_;
      v.encoderSettings.preset = "ultrafast";
      v.backPressure = [] { return cast::VideoSockListManager::getInstance().backPressure(); };
      v.castingToSeveral = [] { return true; };
      v.notifications = &center_;
      return v;
    };
    e.makeAudioStream = [this] { return audio; };
    e.virtualDisplayManager = displays_.get();
    manager = cast::CastManager::create(device(first), e);
  }
  // The virtual clock moves on in small steps while capture, encoder and sockets work in real
  // time, each step taken once the real work of the last one has settled (the exchange with the
  // receivers, the video connections' queue, the encoder's pictures), until `done` holds or
  // `limit` of virtual time has passed.
  bool runUntil(const std::function<bool()>& done, double limit = 10) {
    auto atRest = [this] {
      return fakerx::exchangeAtRest({}, [] { cast::VideoConnection::socketQueue().sync([] {}); }) &&
             pendingEncodes() == 0;
    };
    for (double t = 0; t < limit; t += 0.01) {
      if (done()) return true;
      time.advanceSeconds(0.01);
      fakerx::runUntilSettled(atRest, done, 5s);
    }
    return done();
  }
  int pendingEncodes() {
    auto source =
        manager ? std::dynamic_pointer_cast<cast::StreamCastVideoSource>(manager->videoStream())
                : nullptr;
    auto paced =
        source ? std::dynamic_pointer_cast<cast::PacedVideoStream>(source->stream()) : nullptr;
    return paced ? paced->pendingEncodeCount() : 0;
  }
  bool casting(fakecast::FakeCastReceiver& rx) {
    return runUntil(
        [&] { return rx.count("SET_PARAMETER") >= 1 && rx.video().connectionsAccepted() == 1; });
  }
  template <typename Stream>
  std::shared_ptr<Stream> pacedStream() {
    auto source = std::dynamic_pointer_cast<cast::StreamCastVideoSource>(manager->videoStream());
    return source ? std::dynamic_pointer_cast<Stream>(source->stream()) : nullptr;
  }

  static testsupport::XvfbServer* server_;
  std::unique_ptr<testsupport::X11TestDisplay> x_;
  std::shared_ptr<capture::CaptureProvider> capture_;
  std::shared_ptr<sys::InProcessVirtualDisplayBackend> displayBackend_ =
      std::make_shared<sys::InProcessVirtualDisplayBackend>();
  std::shared_ptr<cast::KRVirtualDisplayManager> displays_ =
      cast::KRVirtualDisplayManager::create(displayBackend_);
  std::shared_ptr<cast::CastManager> manager;
};
testsupport::XvfbServer* CastPathsEndToEndTest::server_ = nullptr;

TEST_F(CastPathsEndToEndTest, BothPathsDecodeAtTwoReceiversFedByOneCapture) {
  struct Case {
    const char* brand;
    int64_t type;
    const char* first;
    const char* second;
  } cases[] = {{"Intel", 0, "127.0.12.2", "127.0.12.3"}, {"Apple", 1, "127.0.12.4", "127.0.12.5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.brand);
    auto& rx1 = receiver(c.first);
    auto& rx2 = receiver(c.second);
    fakecast::FakeCastReceiver* both[] = {&rx1, &rx2};
    list().addDevice(device(c.second));
    startCast(c.first, c.brand);
    ASSERT_EQ(manager->videoStreamType(), c.type);
    manager->castMoreConfirmBtnClickEvent();
    for (auto* r : both) ASSERT_TRUE(casting(*r)) << r->address();

    // The screen changes a few times; both receivers decode every change. The screen is drawn
    // again until they do: the screen input sends nothing for a still screen, so a picture its
    // rate limit dropped would otherwise not come again.
    for (uint32_t i = 1; i <= 4; ++i) {
      const int luma = int(0x30 * i * 219 / 255 + 16);
      auto shows = [&](fakecast::FakeCastReceiver* r) {
        auto pictures = r->video().pictures();
        return !pictures.empty() && std::abs(int(pictures.back().luma[0]) - luma) <= 6;
      };
      bool seen = false;
      for (int attempt = 0; attempt < 30 && !seen; ++attempt) {
        x_->fill(x_->root(), 0, 0, 320, 240, 0x303030 * i);
        seen = runUntil([&] { return shows(&rx1) && shows(&rx2); }, 0.3);
      }
      ASSERT_TRUE(seen) << "change " << i;
    }
    for (auto* r : both) {
      EXPECT_EQ(r->video().decodeErrors(), 0) << r->address();
      EXPECT_EQ(r->video().packets().front().type, 0x100) << r->address();
      EXPECT_EQ(r->video().pictures().back().width, 320);
      EXPECT_EQ(r->video().pictures().back().height, 240);
    }

    // One capture and one encode: from the moment the second receiver joined, it got the very
    // packets the first got, byte for byte and with the same timestamps.
    auto p1 = rx1.video().packets();
    auto p2 = rx2.video().packets();
    ASSERT_FALSE(p2.empty());
    auto same = [](const fakevideo::ReceivedPacket& a, const fakevideo::ReceivedPacket& b) {
      return a.type == b.type && a.timestamp == b.timestamp && a.payload == b.payload;
    };
    auto start = std::find_if(p1.begin(), p1.end(), [&](auto& p) { return same(p, p2[0]); });
    ASSERT_NE(start, p1.end());
    const size_t common = std::min(size_t(p1.end() - start), p2.size());
    EXPECT_GE(common, 5u);
    for (size_t i = 0; i < common; ++i) EXPECT_TRUE(same(start[i], p2[i])) << i;
    if (c.type == 0) {
      EXPECT_EQ(pacedStream<cast::INTELVideoStream>()->captureSessionID(), 1u);
    } else {
      EXPECT_EQ(pacedStream<cast::ARMVideoStream>()->captureSessionID(), 1u);
    }

    manager->stopCastPack(true);
    for (auto* r : both)
      ASSERT_TRUE(runUntil([&] { return r->video().connectionsClosed() == 1; })) << r->address();
    manager.reset();
    list().clearDevsList();
  }
}

TEST_F(CastPathsEndToEndTest, AStillScreenKeepsFramesFlowingOnTheDisplayStreamPath) {
  auto& rx = receiver("127.0.12.6");
  startCast("127.0.12.6", "Intel");
  ASSERT_TRUE(casting(rx));
  ASSERT_TRUE(runUntil([&] { return rx.video().pictureCount() >= 1; }));
  auto stream = pacedStream<cast::INTELVideoStream>();
  ASSERT_TRUE(stream);

  // Nothing changes on the screen from here. Once the capture has gone quiet the last picture
  // is encoded again at the frame rate, and the receiver keeps getting (and decoding) pictures.
  ASSERT_TRUE(runUntil([&] { return stream->keepAliveEncodes() > 0; }, 2));
  const size_t before = rx.video().pictureCount();
  const int64_t reencodedBefore = stream->keepAliveEncodes();
  const double start = time.elapsed();
  // Each step of the virtual clock waits (in real time) for the encoder to finish what the last
  // one started: on a busy machine frame slots would otherwise pass with the encoder still busy.
  for (double t = 0; t < 2 && stream->keepAliveEncodes() < reencodedBefore + 10; t += 0.01) {
    time.advanceSeconds(0.01);
    foundation::RunLoop::runUntil([&] { return stream->pendingEncodeCount() == 0; }, 2s);
  }
  EXPECT_LT(time.elapsed() - start, 0.5);  // 10 frame slots at 30 fps
  ASSERT_TRUE(runUntil([&] { return rx.video().pictureCount() >= before + 10; }));
  EXPECT_EQ(rx.video().decodeErrors(), 0);
  EXPECT_EQ(rx.video().pictures().back().luma, rx.video().pictures()[before - 1].luma);
}

}  // namespace
