// The executor's handling of records, on a recording sink with fixed screen areas and a
// virtual clock.

#include <gtest/gtest.h>

#include <climits>

#include "cast/remote/RemoteController.h"
#include "linkchannel/LogCapture.h"
#include "platform/foundation/NotificationCenter.h"
#include "remote/RemoteTestEnvironment.h"
#include "support/VirtualTime.h"
#include "support/remotefake/RemoteRecordBytes.h"

namespace {

using Lines = std::vector<std::string>;
using testsupport::RemoteRecord;
using testsupport::remoteRecordBytes;

// Feeds records straight into RemoteController::receive() and compares the text lines the
// recording sink wrote, so no socket or real clock takes part. The fakes in state stand behind the
// controller, and tests change them between feeds to show what is looked up while records are
// handled. controller_ is built on first use and reset wherever a test has to forget a
// half-finished pair or a held button. startController() is not called here; bytes reach the
// controller through receive() alone.
class RemoteControllerTest : public ::testing::Test {
 protected:
  // The areas differ in origin and size, so a result shows which one was used: the middle is
  // 500,500 in window 77, 2560,360 on display 555 and 960,540 on the main display. Button events
  // with no move before them report the pointer, hence 10,20 in many expected lines.
  void SetUp() override {
    state.screen->windows[77] = {100, 200, 800, 600};
    state.screen->displays[555] = {1920, 0, 1280, 720};
    state.sink->setPointer({10, 20});
  }
  cast::RemoteController& controller() {
    // Late construction lets a test fill in state first, and after controller_.reset() the next
    // call builds a controller that remembers nothing. Port 1 goes unused, as nothing here
    // connects.
    if (!controller_)
      controller_ = std::make_unique<cast::RemoteController>(state.device, state.environment(), 1);
    return *controller_;
  }
  // Each record in a read of its own.
  void feed(const std::vector<RemoteRecord>& records) {
    for (const auto& r : records) {
      // A pair such as 8 then 9 is thus spread over two receive() calls, so its first half has to
      // survive between them.
      auto bytes = remoteRecordBytes({r});
      controller().receive(bytes);
    }
  }
  Lines lines() const { return state.sink->lines(); }

  // Declared first and so destroyed last: the controller goes before the state and the clock it
  // was built on.
  testsupport::VirtualTime time;
  remotetest::RemoteFixtureState state;
  std::unique_ptr<cast::RemoteController> controller_;
};

struct QuirkCase {
  const char* name;
  int64_t sourceType;  // 0 main display, 1 virtual display, 2 window
  // Matters when sourceType is 2. 99 has no entry in screen->windows, which plays the closed
  // window.
  uint32_t windowId;
  std::vector<RemoteRecord> records;
  // Compared whole and in order, so one extra event fails the row, and an empty list means that
  // nothing may be posted.
  Lines expected;
};

TEST_F(RemoteControllerTest, CodeTableAndQuirks) {
  // Coordinates run from 0 to 11000 across the target area: 1100 gives 1920 * 1100 / 11000 = 192,
  // and 11000 gives 1920, held to the last pixel 1919. On display 555 the origin is added, so 5500
  // becomes 1920 + 640 = 2560. In a button word the low byte picks the button and the bits above
  // it the click state: 0x201 is the right button with click state 2.
  const std::vector<QuirkCase> cases = {
      {"absolute move on the main display", 0, 0, {{8, 5500}, {9, 5500}}, {"move 960,540"}},
      {"9 without 8 does nothing", 0, 0, {{9, 5500}}, {}},
      {"8 after 2 is a key-up of its value, then 9 moves",
       0,
       0,
       {{2, 36}, {8, 1100}, {9, 1100}},
       {"key 36 down", "key 1100 up", "move 192,108"}},
      {"zero move on the main display stays put", 0, 0, {{8, 0}, {9, 0}}, {"move 10,20"}},
      {"window target", 2, 77, {{8, 5500}, {9, 5500}}, {"move 500,500"}},
      {"closed window falls back to the main display",
       2,
       99,
       {{8, 5500}, {9, 5500}},
       {"move 960,540"}},
      {"virtual display, zero reuses the last point",
       1,
       0,
       {{8, 5500}, {9, 5500}, {8, 0}, {9, 0}},
       {"move 2560,360", "move 2560,360"}},
      {"virtual display buttons press at the last point",
       1,
       0,
       {{8, 11000}, {9, 0}, {5, 0x100}, {4, 0x100}},
       {"move 3199,0", "ldown 3199,0 c1", "lup 3199,0 c1"}},
      {"out-of-range coordinates are held to the edges",
       0,
       0,
       {{8, -5000}, {9, 20000}, {8, 11000}, {9, 11000}, {8, INT32_MIN}, {9, INT32_MAX}},
       {"move 0,1079", "move 1919,1079", "move 0,1079"}},
      {"out-of-range coordinates stay inside the window",
       2,
       77,
       {{8, 99999}, {9, -1}},
       {"move 899,200"}},
      {"button words: left, right, other, click state from bits 8 up",
       0,
       0,
       {{5, 0x100}, {4, 0x100}, {5, 0x201}, {4, 0x201}, {5, 0x107}, {4, 0x102}},
       {"ldown 10,20 c1", "lup 10,20 c1", "rdown 10,20 c2", "rup 10,20 c2", "odown 10,20 c1",
        "oup 10,20 c1"}},
      {"moves while a button is held are drags",
       0,
       0,
       {{5, 0x100}, {8, 1100}, {9, 1100}, {4, 0x100}, {5, 0x101}, {8, 0}, {9, 5500}, {4, 0x101}},
       {"ldown 10,20 c1", "ldrag 192,108", "lup 192,108 c1", "rdown 192,108 c1", "rdrag 0,540",
        "rup 0,540 c1"}},
      {"120 clicks right only with selector 1",
       0,
       0,
       {{120, 1100, 1100, 1}, {120, 1100, 1100, 0}, {120, 1100, 1100, 2}},
       {"rdown 192,108 c1", "rup 192,108 c1", "ldown 192,108 c1", "lup 192,108 c1",
        "ldown 192,108 c1", "lup 192,108 c1"}},
      {"121 is the second click of a double click",
       0,
       0,
       {{121, 5500, 5500}},
       {"ldown 960,540 c2", "lup 960,540 c2"}},
      {"keys: 2 and 130 press, 1 and 131 release, low 16 bits",
       0,
       0,
       {{2, 56}, {130, 0x10000 + 0}, {1, 56}, {131, 0}},
       {"key 56 down", "key 0 down", "key 56 up", "key 0 up"}},
      {"keyboard-viewer key posts no key event", 0, 0, {{1, 0xFFC4}, {131, 0xFFC4}}, {}},
      {"typing", 0, 0, {{13, 'A'}, {13, 0xE9}}, {"char A", "char U+00E9"}},
      {"characters outside 0..65535 beep",
       0,
       0,
       {{13, -1}, {13, 65536}, {13, 65535}},
       {"beep", "beep", "char U+FFFF"}},
      {"relative pair moves at the pointer", 0, 0, {{6, 5}, {7, 9}, {7, 9}}, {"move 10,20"}},
      {"scroll with a horizontal amount", 0, 0, {{14, 5}, {10, -3}}, {"scroll 3,-5"}},
      {"scroll without one", 0, 0, {{10, 7}}, {"scroll -7,0"}},
      {"zero scroll posts nothing", 0, 0, {{14, 0}, {10, 0}}, {}},
      {"the most negative amount is not negated into itself",
       0,
       0,
       {{10, INT32_MIN}},
       {"scroll 2147483647,0"}},
      {"second-protocol scroll", 0, 0, {{110, 4, uint32_t(-6)}}, {"scroll 6,-4"}},
      {"unknown codes are only stored, and complete no pair",
       0,
       0,
       {{8, 5500}, {999, 1}, {9, 5500}, {0x80000000u, 1}, {0, 0}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state.connection->setCastSourceType(c.sourceType);
    state.connection->setCastWindowID(c.windowId);
    // Set for every row, although only those with source type 1 land on it; the others show that a
    // display ID left in the connection is ignored.
    state.connection->setVirtualDisplayID(555);
    // Without a fresh controller the last code, last point or held button of one row would leak
    // into the next. Clearing the sink after the reset also drops whatever the old controller
    // wrote up to its end.
    controller_.reset();
    state.sink->clear();
    state.sink->setPointer({10, 20});
    feed(c.records);
    EXPECT_EQ(lines(), c.expected);
  }
}

// One controller lives through all the feeds, so the slide show flag, the stored mode and the
// frontmost state have to be read when a scroll arrives, not when the controller is built. Codes
// 10 and 110 are both tried in each blocked state; the single line left comes from the last feed,
// with 5 negated to -5.
TEST_F(RemoteControllerTest, SlideShowAndWritingModeSwallowScrolls) {
  state.connection->setIsPPTSlideShow(true);
  feed({{10, 5}, {110, 1, 1}});
  state.connection->setIsPPTSlideShow(false);
  krlink::settings::setTouchBackMode(1);
  feed({{10, 5}, {110, 1, 1}});
  state.applicationActive = true;  // frontmost: the effective mode is 0 again
  feed({{10, 5}});
  EXPECT_EQ(lines(), (Lines{"scroll -5,0"}));
}

// Seven records make five events, since 8 only waits for its 9 and 14 for its 10. The list from
// single-record reads is the yardstick for the two other ways of cutting the same bytes.
TEST_F(RemoteControllerTest, SplitAndBatchedReadsBehaveAsSingleRecords) {
  const std::vector<RemoteRecord> records = {{5, 0x100}, {8, 1100}, {9, 2200}, {4, 0x100},
                                             {13, 'x'},  {14, 3},   {10, 4}};
  feed(records);
  const Lines oneByOne = lines();
  // Guards the comparisons below, which two empty lists would also pass.
  ASSERT_EQ(oneByOne.size(), 5u);

  auto all = remoteRecordBytes(records);
  controller_.reset();
  state.sink->clear();
  state.sink->setPointer({10, 20});
  controller().receive(all);  // every record in one read
  EXPECT_EQ(lines(), oneByOne);

  controller_.reset();
  state.sink->clear();
  state.sink->setPointer({10, 20});
  // Each record split over three reads at awkward places, the last cut spanning two records.
  size_t at = 0;
  // Each cut is the end offset of a read, written as a multiple of the 16-byte record plus a
  // remainder. The read from 19 to 47 finishes the second record and brings 15 bytes of the third;
  // the next one supplies its last byte and the first byte of the fourth.
  for (size_t cut :
       std::vector<size_t>{5, 11, 16 + 3, 32 + 15, 48 + 1, 64 + 8, 80 + 13, all.size()}) {
    controller().receive(std::span<const uint8_t>(all.data() + at, cut - at));
    at = cut;
  }
  EXPECT_EQ(lines(), oneByOne);
}

TEST_F(RemoteControllerTest, PauseAndTouchBackOffDropRecords) {
  // Only a running share can be paused.
  krlink::KorviaGlobal::setIsCasting(*state.connection, true);
  feed({{8, 5500}});
  krlink::KorviaGlobal::setIsPauseCast(*state.connection, true);
  feed({{9, 5500}, {8, 1100}, {13, 'a'}});
  krlink::KorviaGlobal::setIsPauseCast(*state.connection, false);
  krlink::KorviaGlobal::setIsCasting(*state.connection, false);
  // The 8 dropped while paused completes no pair.
  feed({{9, 1100}});
  // The 8 accepted before the pause is no partner for the late 9 either: the records dropped in
  // between break the pair.
  EXPECT_EQ(lines(), Lines{});

  feed({{8, 5500}});
  krlink::settings::setTouchBackValue("0");
  feed({{9, 5500}, {2, 4}});
  krlink::settings::setTouchBackValue("1");
  feed({{9, 5500}, {8, 0}, {9, 5500}});
  // The first 9 after switching back on does nothing, because its 8 was cut off by the dropped
  // records. Only the new pair moves, with y = 1080 * 5500 / 11000 = 540.
  EXPECT_EQ(lines(), (Lines{"move 0,540"}));
}

// The interval runs from the last posted toggle. The request at 0.1 s is swallowed and does not
// extend it, so the one at 0.4 s posts although it comes only 300 ms after the swallowed one.
// Codes 1 and 131 share the interval.
TEST_F(RemoteControllerTest, KeyboardViewerRequestsWithin350msPostOnce) {
  int toggles = 0;
  auto obs = foundation::NotificationCenter::defaultCenter().addObserver(
      cast::RemoteController::kToggleKeyboardViewerNotification, [&](auto&) { ++toggles; });
  feed({{1, 0xFFC4}});
  time.advanceSeconds(0.1);
  feed({{131, 0xFFC4}});
  EXPECT_EQ(toggles, 1);
  time.advanceSeconds(0.3);  // 400 ms after the posted one
  feed({{131, 0xFFC4}});
  EXPECT_EQ(toggles, 2);
  EXPECT_TRUE(lines().empty());
}

// The test does not advance the clock, so a row's thousand records all arrive at one virtual
// instant.
TEST_F(RemoteControllerTest, FloodsOfRecordsLogAFewLinesOfEachKind) {
  struct Case {
    const char* name;
    std::vector<RemoteRecord> records;  // repeated to a thousand records, sent in one read
    const char* line;
    size_t most;
  };
  std::vector<RemoteRecord> unknown;
  // Codes 5000 to 5999, no two alike, so remembering which codes were already logged is not enough
  // to keep the log short.
  for (int i = 0; i < 1000; ++i) unknown.push_back({uint32_t(5000 + i)});
  const std::vector<Case> cases = {
      // Every code new: the first few each once, the rest through the limit.
      {"unknown codes", unknown, "ignoring unknown record code", 64 + 10},
      {"handshakes", {{201}}, "V2 handshake ACK", 10},
      {"quick re-touches", {{100, 5500, 5500, 1}}, "Quick re-touch", 10},
      {"keyboard viewer", {{1, 0xFFC4}}, "toggle KeyboardViewer", 10},
  };
  for (const auto& c : cases) {
    controller_.reset();
    linkchanneltest::LogCapture log;
    std::vector<RemoteRecord> records;
    while (records.size() < 1000) records.insert(records.end(), c.records.begin(), c.records.end());
    controller().receive(remoteRecordBytes(records));
    const size_t lines = log.count(c.line);
    // At least one line must match, or a changed log text would let the upper bound pass with
    // nothing counted.
    EXPECT_GE(lines, 1u) << c.name;
    EXPECT_LE(lines, c.most) << c.name;
  }
}

TEST_F(RemoteControllerTest, HandshakeAndStopPostTheTouchMode) {
  std::vector<bool> modes;
  auto obs = foundation::NotificationCenter::defaultCenter().addObserver(
      cast::RemoteController::kV2ModeDidChangeNotification, [&](const foundation::Notification& n) {
        // A notification without a bool under this key adds nothing, so a missing value shows up
        // as a short list in the final comparison.
        if (auto v = n.info<bool>("isV2TouchMode")) modes.push_back(*v);
      });
  feed({{201}});
  EXPECT_TRUE(controller().isV2TouchSupport());
  controller().stopController();
  EXPECT_FALSE(controller().isV2TouchSupport());
  EXPECT_EQ(modes, (std::vector<bool>{true, false}));
}

// Until the user allows it, nothing a receiver sends acts here, a first run too: the first
// read asks in the permission window, once per session; a pair cut by the refusal completes
// nothing once allowed; taken back, records are dropped again.
TEST_F(RemoteControllerTest, RecordsWaitForTheUsersGrant) {
  state.trusted = false;
  state.device->mDevicename = "Board Room";
  foundation::UserDefaults::standard().setInteger("axAskFirstTime", 1);
  // Two reads but one prompt: the second read finds the question already asked.
  feed({{8, 5500}, {9, 5500}});
  ASSERT_EQ(state.prompts.size(), 1u);
  EXPECT_EQ(state.prompts[0].titleKey, "GetPermission_Title_RemoteControl");
  EXPECT_EQ(state.prompts[0].textKey, "GetPermission_Text_RemoteControl");
  EXPECT_EQ(state.prompts[0].openButtonIdentifier, "getPermission_remoteControl");
  EXPECT_EQ(state.prompts[0].receiverName, "Board Room");
  EXPECT_EQ(state.prompts[0].windowLevel, 3);
  EXPECT_TRUE(controller().hasAskedPermission());
  // Don't Allow: still dropped, not asked again.
  feed({{2, 1}, {13, 'a'}, {120, 5500, 5500, 0}, {8, 1100}});
  EXPECT_EQ(state.prompts.size(), 1u);
  EXPECT_EQ(lines(), Lines{});
  // Allowed: the 9 whose 8 was dropped does nothing; a whole pair moves.
  state.trusted = true;
  feed({{9, 1100}, {8, 5500}, {9, 5500}});
  EXPECT_EQ(lines(), Lines{"move 960,540"});
  // Taken back: dropped again.
  state.trusted = false;
  feed({{8, 1100}, {9, 1100}, {2, 1}});
  // The sink is not cleared in this test, so the same single line means the last feed added
  // nothing.
  EXPECT_EQ(lines(), Lines{"move 960,540"});
  EXPECT_EQ(state.prompts.size(), 1u);
}

// A receiver without a name is named by its address; a read that carries the handshake is no
// request to control yet.
TEST_F(RemoteControllerTest, PermissionWindowNamesTheReceiverAndWaitsForARecord) {
  state.trusted = false;
  state.device->mHostIp = "192.168.10.24";
  feed({{201}});
  EXPECT_TRUE(state.prompts.empty());
  EXPECT_TRUE(controller().isV2TouchSupport()) << "the handshake drives nothing and counts";
  // A key press is the first record that would act here, so it brings up the window and is itself
  // dropped.
  feed({{2, 1}});
  ASSERT_EQ(state.prompts.size(), 1u);
  EXPECT_EQ(state.prompts[0].receiverName, "192.168.10.24");
  EXPECT_EQ(lines(), Lines{});
}

// Pause is lifted before touch back is switched off, so each is tried alone while trust is
// missing. Records dropped for these reasons must not use up the session's one prompt, which
// hasAskedPermission() confirms.
TEST_F(RemoteControllerTest, NoPermissionWindowWhenTrustedPausedOrTouchBackOff) {
  // Only a running share can be paused.
  krlink::KorviaGlobal::setIsCasting(*state.connection, true);
  state.trusted = false;
  krlink::KorviaGlobal::setIsPauseCast(*state.connection, true);
  feed({{2, 1}});
  krlink::KorviaGlobal::setIsPauseCast(*state.connection, false);
  krlink::KorviaGlobal::setIsCasting(*state.connection, false);
  krlink::settings::setTouchBackValue("0");
  feed({{2, 1}});
  EXPECT_TRUE(state.prompts.empty());
  EXPECT_FALSE(controller().hasAskedPermission());

  state.trusted = true;
  krlink::settings::setTouchBackValue("1");
  feed({{2, 1}});
  EXPECT_TRUE(state.prompts.empty());
}

}  // namespace
