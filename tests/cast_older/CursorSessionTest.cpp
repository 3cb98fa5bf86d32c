#include <gtest/gtest.h>

#include <atomic>

#include "cast/older/CursorSession.h"
#include "castsession/LoopbackHelpers.h"
#include "platform/foundation/RunLoop.h"
#include "support/VirtualTime.h"
#include "support/sessionfake/FakeCursorReceiver.h"

namespace {

using sessiontest::waitFor;

TEST(CursorSessionTest, PacketsEvery16MillisecondsInA1920By1080Space) {
  testsupport::VirtualTime time;
  fakecast::FakeCursorReceiver rx;
  auto point = std::make_shared<std::pair<double, double>>(720, 450);
  cast::CursorEnvironment env;
  env.lastScreenSize = [] { return std::pair<double, double>(1440, 900); };
  env.mouseLocation = [point] { return *point; };
  env.cursorVisible = [] { return true; };
  auto session = cast::CursorSession::create("127.0.0.1", rx.port(), env);
  EXPECT_EQ(session->screenWidth(), 1440);
  EXPECT_EQ(session->screenHeight(), 900);
  session->setCursorSocket(std::make_shared<net::AsyncUdpSocket>());
  session->start();

  // 160 ms in 1 ms steps: one packet each 16 ms.
  for (int ms = 0; ms < 160; ++ms) time.advance(foundation::milliseconds(1));
  ASSERT_TRUE(waitFor([&] { return rx.count() == 10; }));
  for (const auto& d : rx.datagrams()) {
    auto p = fakecast::FakeCursorReceiver::parse(d);
    EXPECT_TRUE(p.wellFormed);
    EXPECT_TRUE(p.visible);
    // The middle of the screen is the middle of the receiver's space.
    EXPECT_EQ(p.x, 960);
    EXPECT_EQ(p.y, 540);
  }

  // A new position goes out with the next packet after the pointer was sampled.
  *point = {1440, 0};
  for (int ms = 0; ms < 15; ++ms) time.advance(foundation::milliseconds(1));
  time.advance(foundation::milliseconds(1));
  ASSERT_TRUE(waitFor([&] { return rx.count() == 11; }));
  auto last = fakecast::FakeCursorReceiver::parse(rx.datagrams().back());
  EXPECT_EQ(last.x, 1920);
  EXPECT_EQ(last.y, 0);

  // Stopped: nothing more, and it does not start again.
  session->stop();
  session->start();
  time.advanceSeconds(0.2);
  net::AsyncUdpSocket marker;
  const std::vector<uint8_t> end{0xEE};
  marker.send(end, "127.0.0.1", rx.port(), 0);
  ASSERT_TRUE(waitFor([&] { return rx.count() == 12; }));
  EXPECT_EQ(rx.datagrams().back(), end);
}

}  // namespace
