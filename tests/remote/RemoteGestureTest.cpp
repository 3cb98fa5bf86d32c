// Writing-mode strokes, second-protocol touches and inertial scrolling, as event sequences on
// a recording sink with the virtual clock.

#include <gtest/gtest.h>

#include "cast/remote/RemoteController.h"
#include "remote/RemoteTestEnvironment.h"
#include "support/VirtualTime.h"
#include "support/remotefake/RemoteRecordBytes.h"

namespace {

using Lines = std::vector<std::string>;
using testsupport::RemoteRecord;

// One step of a script: records to send, then time to let pass, then the events expected
// from both.
struct Step {
  // Each goes in a read of its own, with no virtual time passing between them.
  std::vector<RemoteRecord> records;
  // In seconds of virtual time. What timers post while it passes belongs to this step's expected
  // events.
  double thenWait = 0;
  Lines expected;
};

struct Script {
  const char* name;
  // Touch back mode stored before the controller is built: 1 is writing mode, which does not apply
  // while applicationActive is true.
  int64_t storedMode;
  bool applicationActive;
  // Played in order on one controller, so a stroke, a touch or a running timer carries over from
  // step to step.
  std::vector<Step> steps;
};

// Plays scripts of records and waits against a new controller each, checking the sink after every
// step. Virtual time moves only through thenWait and the final wait in run(), so timer edges such
// as 0.39 s against 0.4 s are exact.
class RemoteGestureTest : public ::testing::Test {
 protected:
  void run(const Script& s) {
    SCOPED_TRACE(s.name);
    krlink::settings::setTouchBackMode(s.storedMode);
    state.applicationActive = s.applicationActive;
    state.sink->clear();
    state.sink->setPointer({10, 20});
    cast::RemoteController controller(state.device, state.environment(), 1);
    int index = 0;
    for (const auto& step : s.steps) {
      SCOPED_TRACE("step " + std::to_string(index++));
      // Cleared per step so that expected holds only new events; the pointer and the controller's
      // state stay as they are.
      state.sink->clear();
      for (const auto& r : step.records) {
        auto bytes = testsupport::remoteRecordBytes({r});
        controller.receive(bytes);
      }
      if (step.thenWait > 0) time.advanceSeconds(step.thenWait);
      EXPECT_EQ(state.sink->lines(), step.expected);
    }
    controller.stopController();
    // Whatever stopping itself posts is thrown away here. The 5 s that follow outlast both the 0.4
    // s pen pause and the roughly 0.8 s of inertia, so a timer left alive would show.
    state.sink->clear();
    time.advanceSeconds(5);
    EXPECT_TRUE(state.sink->lines().empty()) << "nothing runs after stopController";
  }

  testsupport::VirtualTime time;
  remotetest::RemoteFixtureState state;
};

// Record units map onto the main display: 5500 is the middle, 1100 a tenth.
TEST_F(RemoteGestureTest, WritingModeStrokes) {
  // A window of 1100x1100 pixels makes one pixel ten record units.
  state.connection->setCastSourceType(2);
  state.connection->setCastWindowID(88);
  state.screen->windows[88] = {0, 0, 1100, 1100};
  // From 1000 to 1150 is 150 units and drags on; from 1150 to 1400 is 250, so the pen lifts at the
  // old point and presses at the new one. Each pair restarts the 0.4 s timer: the drag to 140,110
  // comes 0.39 s after the press, and the lift 0.40 s after that drag. In the second script the
  // 1.0 s wait shows that the timer adds no second button-up.
  const std::vector<Script> scripts = {
      {"150 units continue a stroke, 250 start a new one, 0.4 s ends it",
       1,
       false,
       {
           {{{8, 1000}, {9, 1000}}, 0, {"move 100,100", "ldown 100,100 c1"}},
           {{{8, 1150}, {9, 1000}}, 0, {"ldrag 115,100"}},
           {{{8, 1400}, {9, 1000}}, 0, {"lup 115,100 c1", "move 140,100", "ldown 140,100 c1"}},
           {{}, 0.39, {}},
           {{{8, 1400}, {9, 1100}}, 0.39, {"ldrag 140,110"}},
           {{}, 0.01, {"lup 140,110 c1"}},
           {{{8, 1400}, {9, 1100}}, 0, {"move 140,110", "ldown 140,110 c1"}},
       }},
      {"an explicit button record ends the stroke without a button-up of its own",
       1,
       false,
       {
           {{{8, 2000}, {9, 2000}}, 0, {"move 200,200", "ldown 200,200 c1"}},
           {{{4, 0x100}}, 1.0, {"lup 200,200 c1"}},
       }},
      {"frontmost, the stored writing mode does not apply",
       1,
       true,
       {
           {{{8, 1000}, {9, 1000}, {8, 1400}, {9, 1000}}, 1.0, {"move 100,100", "move 140,100"}},
       }},
  };
  for (const auto& s : scripts) run(s);
}

// Code 100 begins a touch with a finger count last, 101 moves it, 102 or 103 ends it. The time
// between two begins decides: 0.5 s presses the button for a drag, 0.2 s or 0.3 s only restarts
// the touch. In writing mode a begin posts nothing, since the next record tells a tap from a
// stroke; either way the press lands where the touch began, 960,540 for 5500,5500.
TEST_F(RemoteGestureTest, SecondProtocolTouches) {
  const std::vector<Script> scripts = {
      {"three fingers press at once and release at the pointer",
       0,
       false,
       {
           {{{100, 5500, 5500, 3}}, 0, {"move 960,540", "ldown 960,540 c1"}},
           {{{101, 1100, 1100}}, 0, {"ldrag 192,108"}},
           {{{102}}, 0, {"lup 192,108 c1"}},
       }},
      {"a second begin 0.5 s into a touch is a long-press drag",
       0,
       false,
       {
           {{{100, 5500, 5500, 1}}, 0.5, {"move 960,540"}},
           {{{100, 1100, 1100, 1}}, 0, {"move 192,108", "ldown 192,108 c1"}},
           {{{101, 5500, 1100}}, 0, {"ldrag 960,108"}},
           {{{103}}, 0, {"lup 960,108 c1"}},
       }},
      {"a second begin 0.2 s into a touch restarts it",
       0,
       false,
       {
           {{{100, 5500, 5500, 1}}, 0.2, {"move 960,540"}},
           {{{100, 1100, 1100, 2}}, 0.3, {"move 192,108"}},
           // 0.3 s after the restart: still quick.
           {{{100, 5500, 5500, 1}}, 0, {"move 960,540"}},
           {{{102}}, 0, {}},
       }},
      {"mode 0 touches only move the pointer",
       0,
       false,
       {
           {{{100, 5500, 5500, 1}, {101, 1100, 1100}, {102}},
            1.0,
            {"move 960,540", "move 192,108"}},
       }},
      {"writing mode: a tap clicks where the touch began",
       1,
       false,
       {
           {{{100, 5500, 5500, 1}}, 0, {}},
           {{{102}}, 0, {"ldown 960,540 c1", "lup 960,540 c1"}},
       }},
      {"writing mode: a touch that moves draws, the end lifts",
       1,
       false,
       {
           {{{100, 5500, 5500, 1}}, 0, {}},
           {{{101, 1100, 1100}}, 0, {"ldown 960,540 c1", "ldrag 192,108"}},
           {{{101, 2200, 2200}}, 0, {"ldrag 384,216"}},
           {{{102}}, 0, {"lup 384,216 c1"}},
       }},
      {"writing mode: a pause of 0.4 s lifts the pen",
       1,
       false,
       {
           {{{100, 5500, 5500, 1}, {101, 1100, 1100}},
            0.4,
            {"ldown 960,540 c1", "ldrag 192,108", "lup 192,108 c1"}},
           {{{102}}, 0, {}},
       }},
      {"frontmost: touches only move even with writing mode stored",
       1,
       true,
       {
           {{{100, 5500, 5500, 1}, {101, 1100, 1100}, {102}},
            1.0,
            {"move 960,540", "move 192,108"}},
       }},
  };
  for (const auto& s : scripts) run(s);
}

TEST_F(RemoteGestureTest, InertiaAfterScrollingTouch) {
  // One entry per 16 ms tick, 51 in all, from the first tick after the touch end to the last one
  // that still rounds to 1.
  Lines inertia;
  for (int v : {7, 6, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2,
                2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})
    inertia.push_back("scroll " + std::to_string(v) + ",0");
  // The waits of 0.015 s and 0.001 s put the first tick at exactly 16 ms, and 50 more ticks use up
  // the list. In the second script 0.033 s holds two ticks, at 16 and 32 ms, hence 7 and 6 before
  // the new touch. The 1.0 s waits are longer than a whole run of inertia, so a surviving tick
  // would be seen.
  const std::vector<Script> scripts = {
      {"a 10-unit scroll then a touch end keeps scrolling, slower, until it rounds to 0",
       0,
       false,
       {
           {{{100, 5500, 5500, 2}, {110, 0, uint32_t(-10)}}, 0, {"move 960,540", "scroll 10,0"}},
           {{{102}}, 0.015, {}},
           {{}, 0.001, {"scroll 7,0"}},
           {{}, 0.016 * 50, Lines(inertia.begin() + 1, inertia.end())},
           {{}, 1.0, {}},
       }},
      {"a new touch stops inertia at once",
       0,
       false,
       {
           {{{100, 5500, 5500, 2}, {110, 0, uint32_t(-10)}, {102}},
            0.033,
            {"move 960,540", "scroll 10,0", "scroll 7,0", "scroll 6,0"}},
           {{{100, 5500, 5500, 2}}, 1.0, {"move 960,540"}},
       }},
      {"slow scrolls (velocity below 2) leave no inertia",
       0,
       false,
       {
           {{{100, 5500, 5500, 2}, {110, 0, uint32_t(-2)}, {102}},
            1.0,
            {"move 960,540", "scroll 2,0"}},
       }},
      {"no inertia after a touch end in writing mode",
       1,
       false,
       {
           {{{110, 0, uint32_t(-10)}}, 0, {}},
           {{{102}}, 1.0, {}},
       }},
  };
  // run() stores the mode and resets the pointer anew for each script, so their order does not
  // matter.
  for (const auto& s : scripts) run(s);
}

}  // namespace
