/*
 * Checks the timing rules behind paced video sending by feeding each one hand-picked times, so
 * nothing here waits on a real clock. The pacer tests are stateful: the first packet sets a base,
 * and later packets are judged by how far their presentation time and the current time have moved
 * from it, so the order of schedule calls matters. Most of the other rules are plain functions
 * checked from tables or pairs of values on either side of a limit. The last test covers how the
 * OS version and processor brand select a capture path.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "cast/MediaPacket.h"
#include "cast/paths/PacedStreamRules.h"
#include "cast/paths/VideoCapturePath.h"

using cast::paced::KeepAlive;
using cast::paced::Pacer;
using media::MediaTime;

namespace {

MediaTime us(int64_t v) { return MediaTime::make(v, 1000000); }

// The slot is 1000/fps at 25, 30 and 60 fps, but 10 and 0 fps both give 40 ms, so a low or zero
// rate neither stretches the wait nor divides by zero. Strict order makes no difference to a first
// packet.
TEST(PacerTest, FirstPacketAfterARebaseWaitsOneFrameSlot) {
  struct Row {
    int64_t fps;
    double slotMs;
  } rows[] = {{30, 1000.0 / 30}, {25, 40}, {10, 40}, {0, 40}, {60, 1000.0 / 60}};
  for (auto r : rows) {
    for (bool strict : {false, true}) {
      Pacer p(strict);
      auto d = p.schedule(us(5000000), 1000.0, 7000, r.fps);
      EXPECT_TRUE(d.rebased);
      EXPECT_NEAR(d.delayMs, r.slotMs, 1e-9) << r.fps << " strict=" << strict;
      EXPECT_EQ(d.timestamp, cast::ntpTimeFromMilliseconds(7000));
    }
  }
}

TEST(PacerTest, PacketsFollowTheirPresentationTimesFromTheBase) {
  Pacer p(false);
  p.schedule(us(1000000), 0.0, 500, 30);  // base: slot at 33.3 ms
  // 20 ms later in presentation time, produced 10 ms later: due at 53.3 ms, i.e. in 43.3 ms,
  // limited to one slot.
  auto d = p.schedule(us(1020000), 10.0, 510, 30);
  EXPECT_FALSE(d.rebased);
  EXPECT_NEAR(d.delayMs, 1000.0 / 30, 1e-9);
  // The timestamp advances by presentation time, not by the wall clock passed in: that moved 10 ms
  // (500 to 510), yet the stamp grows by 20 ms, written as a fraction of 2^32 per second.
  EXPECT_EQ(d.timestamp,
            cast::ntpTimeFromMilliseconds(500) + uint64_t(std::llround(0.02 * 4294967296.0)));
  // Produced 50 ms later: due in 3.3 ms.
  d = p.schedule(us(1020000), 50.0, 550, 30);
  EXPECT_NEAR(d.delayMs, 1000.0 / 30 + 20 - 50, 1e-9);
}

// Every row starts from a slot at 33.33 ms. Late side: at 92.3 ms the slot is 58.97 ms past and is
// kept, at 94.4 ms it is 61.07 ms past and is dropped. Early side: the limit is 150 + 33.33 =
// 183.33 ms, which 1150000 meets exactly and 1200000 exceeds at 233.33 ms. A missing presentation
// time rebases too, but without the logged flag.
TEST(PacerTest, RebaseRules) {
  struct Row {
    const char* what;
    MediaTime pts;
    double now;
    bool rebase;
    bool logged;
  } rows[] = {
      {"on time", us(1033333), 30.0, false, false},
      {"slot passed 59 ms ago", us(1000000), 33.3 + 59, false, false},
      {"slot passed more than 60 ms ago", us(1000000), 33.4 + 61, true, true},
      {"more than 150 ms plus a slot ahead", us(1200000), 0.0, true, true},
      {"just within 150 ms plus a slot", us(1150000), 0.0, false, false},
      {"going backwards", us(999000), 0.0, true, true},
      {"no presentation time", MediaTime::invalid(), 0.0, true, false},
  };
  for (const auto& r : rows) {
    // A fresh pacer for each row keeps one row's base and late count from deciding the next.
    Pacer p(false);
    p.schedule(us(1000000), 0.0, 100, 30);
    auto d = p.schedule(r.pts, r.now, 200, 30);
    EXPECT_EQ(d.rebased, r.rebase) << r.what;
    EXPECT_EQ(d.rebaseLogged, r.logged) << r.what;
    if (r.rebase) {
      EXPECT_NEAR(d.delayMs, 1000.0 / 30, 1e-9) << r.what;
      // The new base takes the wall clock of the packet that caused it, 200, and not the 100 of
      // the first packet.
      EXPECT_EQ(d.timestamp, cast::ntpTimeFromMilliseconds(200)) << r.what;
    }
  }
}

// Ten milliseconds is far below the 60 ms limit, so only the run of late packets can trigger this
// rebase.
TEST(PacerTest, ThirdLatePacketInARowRebases) {
  Pacer p(false);
  p.schedule(us(0), 0.0, 0, 30);  // slot at 33.3
  // Each packet 10 ms late against its slot.
  EXPECT_FALSE(p.schedule(us(10000), 53.3, 0, 30).rebased);
  EXPECT_FALSE(p.schedule(us(20000), 63.3, 0, 30).rebased);
  auto third = p.schedule(us(30000), 73.3, 0, 30);
  EXPECT_TRUE(third.rebased);
  EXPECT_TRUE(third.rebaseLogged);
  // Rebasing clears the run, so the next late packet does not rebase again at once.
  EXPECT_EQ(p.consecutiveZeroDelayCount(), 0);
}

TEST(PacerTest, ForcedRebaseIsTakenOnce) {
  Pacer p(false);
  p.schedule(us(0), 0.0, 0, 30);
  p.forceRebaseNextFrame();
  // This packet is due at 43.3 ms, within both limits, so the rebase can only come from the
  // request.
  EXPECT_TRUE(p.schedule(us(10000), 5.0, 5, 30).rebased);
  EXPECT_FALSE(p.schedule(us(20000), 10.0, 10, 30).rebased);
}

TEST(PacerTest, ConfigurationAndPictureShareTheTimestampAndOnlyStrictOrderKeepsThemApart) {
  for (bool strict : {false, true}) {
    Pacer p(strict);
    p.forceRebaseNextFrame();
    auto config = p.schedule(us(2000000), 100.0, 900, 30);
    // The configuration has just set the base and the picture has the same presentation time, so
    // its offset is zero and the timestamps match. Strict order then moves the picture's slot 1 ms
    // later, which keeps it behind its configuration.
    auto picture = p.schedule(us(2000000), 100.2, 900, 30);
    EXPECT_EQ(config.timestamp, picture.timestamp);
    if (strict) {
      EXPECT_DOUBLE_EQ(picture.slotMs, config.slotMs + 1);
    } else {
      EXPECT_DOUBLE_EQ(picture.slotMs, config.slotMs);
    }
  }
}

TEST(PacerTest, StrictSlotsRiseByAtLeastOneMillisecond) {
  Pacer p(true);
  double last = -1;
  // Bursts of equal and close presentation times, produced in bursts.
  const int64_t pts[] = {0, 0, 100, 100, 33333, 33400, 33400, 66666, 66667, 70000};
  const double now[] = {0, 0.1, 0.2, 0.3, 20, 20.1, 20.2, 40, 40.1, 40.2};
  for (size_t i = 0; i < std::size(pts); ++i) {
    auto d = p.schedule(us(1000000 + pts[i]), now[i], 0, 30);
    // The slot keeps rising even when the delay is capped. The second packet's slot is at least
    // 34.3 ms, but from 0.1 ms its delay may not exceed 33.3 ms, so slotMs is not simply the
    // current time plus the delay.
    EXPECT_GE(d.slotMs, last + 1 - 1e-9) << i;
    EXPECT_GE(d.delayMs, 0);
    EXPECT_LE(d.delayMs, 1000.0 / 30 + 1e-9);
    // Deadlines (now + delay) never reverse.
    last = d.slotMs;
  }
}

// A smoothed time moves one nominal interval plus a bounded share of the error. A frame 12 ms late
// steps 33.33 + 0.2 * 12 = 35.73 ms; one 25 ms late would add 5 ms but is held to 2.5 ms.
TEST(SmoothingTest, Table) {
  const int64_t base = 10000000;  // 10 s
  const double i30 = 1.0 / 30;
  struct Row {
    const char* what;
    MediaTime last;
    double gap;  // seconds after last
    double expectedStep;
    bool rebase;
  } rows[] = {
      {"no previous time", MediaTime::invalid(), 0.04, 0, true},
      {"two intervals or more", us(base), 2 * i30 + 0.0001, 0, true},
      {"half an interval back", us(base), -0.5 * i30, 0, true},
      {"exactly on time", us(base), i30, i30, false},
      {"small error: gain 0.1, bound 1 ms", us(base), i30 + 0.005, i30 + 0.0005, false},
      {"bound at 1 ms", us(base), i30 + 0.0100, i30 + 0.001, false},
      {"medium error: gain 0.2", us(base), i30 + 0.012, i30 + 0.0024, false},
      {"medium error bounded to 2.5 ms", us(base), i30 + 0.025, i30 + 0.0025, false},
      {"large error: bound 4.5 ms", us(base), i30 + 0.03, i30 + 0.0045, false},
      {"early: pulled back by at most 4.5 ms", us(base), 0.001, i30 - 0.0045, false},
  };
  for (const auto& r : rows) {
    // Without a valid previous time, 10 s serves only to build the input.
    const double lastS = r.last.isValid() ? r.last.seconds() : 10.0;
    const auto t = MediaTime::fromSeconds(lastS + r.gap, 1000000);
    auto s = cast::paced::smoothPresentationTime(r.last, t, 30);
    EXPECT_EQ(s.rebasePacer, r.rebase) << r.what;
    if (r.rebase) {
      // When smoothing gives up, the input time passes through unchanged.
      EXPECT_EQ(s.pts, t) << r.what;
    } else {
      EXPECT_EQ(s.pts.timescale, 1000000) << r.what;
      // The tolerance leaves room for rounding to whole microseconds.
      EXPECT_NEAR(s.pts.seconds() - lastS, r.expectedStep, 1.5e-6) << r.what;
    }
  }
}

TEST(KeepAliveTest, StillScreenReencodesFromTheThirdTick) {
  KeepAlive k;
  std::vector<bool> ticks;
  for (int i = 0; i < 5; ++i) ticks.push_back(k.tick(30));
  EXPECT_EQ(ticks, (std::vector<bool>{false, false, true, true, true}));
  // Ticks count whole milliseconds, 33 at 30 fps, and asking for a re-encode does not reset the
  // sum; a new picture does.
  EXPECT_EQ(k.sinceLastPictureMs, 5 * 33);
  k.pictureArrived();
  EXPECT_FALSE(k.tick(30));
  EXPECT_FALSE(k.tick(30));
  EXPECT_TRUE(k.tick(30));
}

TEST(RateLimitTest, DisplayTimeAndSampleTime) {
  // 30 fps: display time limit 19.33 ms; sample time limit 28 ms.
  const uint64_t ms = 1000000;
  EXPECT_TRUE(cast::paced::displayTimeTooSoon(100 * ms, 119 * ms, 30));
  EXPECT_FALSE(cast::paced::displayTimeTooSoon(100 * ms, 120 * ms, 30));
  EXPECT_FALSE(cast::paced::displayTimeTooSoon(0, 101 * ms, 30));
  // The times are unsigned, so a current time of 0 must not be read as a huge or tiny gap; the
  // picture is let through.
  EXPECT_FALSE(cast::paced::displayTimeTooSoon(100 * ms, 0, 30));

  const auto last = MediaTime::make(1000, 1000);
  EXPECT_TRUE(cast::paced::sampleTimeTooSoon(last, MediaTime::make(1027, 1000), 30));
  EXPECT_FALSE(cast::paced::sampleTimeTooSoon(last, MediaTime::make(1028, 1000), 30));
  // Equal or backward sample times are not held back here; only a short forward gap counts as too
  // soon.
  EXPECT_FALSE(cast::paced::sampleTimeTooSoon(last, last, 30));
  EXPECT_FALSE(cast::paced::sampleTimeTooSoon(last, MediaTime::make(990, 1000), 30));
  EXPECT_FALSE(cast::paced::sampleTimeTooSoon(MediaTime::invalid(), last, 30));
}

// From 13.2 on, both brands get the same path. Below that the brand decides: Apple uses screen
// input, while Intel and an unrecognised brand fall to the display stream.
TEST(VideoCapturePathTest, ChosenByVersionAndBrand) {
  using cast::VideoCapturePath;
  struct Row {
    foundation::OSVersion os;
    const char* brand;
    VideoCapturePath path;
  } rows[] = {
      {{13, 2, 0}, "Intel", VideoCapturePath::ShareableContent},
      {{14, 0, 0}, "Apple", VideoCapturePath::ShareableContent},
      {{13, 1, 9}, "Apple", VideoCapturePath::ScreenInput},
      {{12, 0, 0}, "Intel", VideoCapturePath::DisplayStream},
      {{12, 6, 0}, "unknow", VideoCapturePath::DisplayStream},
  };
  for (const auto& r : rows) EXPECT_EQ(cast::videoCapturePathFor(r.os, r.brand), r.path);
}

}  // namespace
