/*
 * Checks how the slide show flag follows presentation options, space changes and the power
 * assertions of running programs. Some events decide the flag at once; WPS in full screen instead
 * starts a search that asks a source for its assertion list every three seconds until a matching
 * one shows. A scripted source supplies the listings and a virtual clock drives the repeats, so
 * request counts can be checked exactly. The flag is global to the process, so the fixture clears
 * it around each test.
 */
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "link/KorviaGlobal.h"
#include "services/KRSlideShowWatch.h"
#include "support/VirtualTime.h"

using namespace korvia;

namespace {

// Listing output of systemd-inhibit as it prints it (header, aligned rows, count).
const char* kListingWithWps =
    "WHO            UID  USER PID  COMM           WHAT                           WHY          "
    "              MODE \n"
    "ModemManager   0    root 812  ModemManager   sleep                          ModemManager "
    "needs to reset devices block\n"
    "WPS Office     1000 anna 4242 wpp            idle:sleep                     Presenting a "
    "slide show    block\n"
    "\n"
    "2 inhibitors listed.\n";

// The owner is the same as above, but the WHAT column holds sleep without idle, so this row must
// not count as a presentation.
const char* kListingWpsWithoutIdle =
    "WHO            UID  USER PID  COMM           WHAT                           WHY          "
    "              MODE \n"
    "WPS Office     1000 anna 4242 wpp            sleep                          Saving       "
    "              delay\n"
    "\n"
    "1 inhibitors listed.\n";

TEST(InhibitorListing, ParsesColumnsByTheHeader) {
  auto rows = parseInhibitorListing(kListingWithWps);
  ASSERT_EQ(rows.size(), 2u);
  // The owner is the WHO and COMM cells joined by a space. WHO may itself contain a space, as in
  // WPS Office, so the row has to be cut at the header's column positions and not at blanks.
  EXPECT_EQ(rows[0].owner, "ModemManager ModemManager");
  EXPECT_FALSE(rows[0].keepsDisplayAwake);
  EXPECT_EQ(rows[1].owner, "WPS Office wpp");
  EXPECT_TRUE(rows[1].keepsDisplayAwake) << "idle is one of the colon-separated operations";
  EXPECT_TRUE(KRSlideShowWatch::isWpsPresenting(rows[1]));
  EXPECT_FALSE(KRSlideShowWatch::isWpsPresenting(rows[0]));

  auto noIdle = parseInhibitorListing(kListingWpsWithoutIdle);
  ASSERT_EQ(noIdle.size(), 1u);
  EXPECT_FALSE(KRSlideShowWatch::isWpsPresenting(noIdle[0]));

  // Empty text, an error message without a header, and a header without rows all give an empty
  // list. The closing count is never taken for a row.
  EXPECT_TRUE(parseInhibitorListing("").empty());
  EXPECT_TRUE(parseInhibitorListing("Failed to connect to bus: No such file\n").empty());
  EXPECT_TRUE(parseInhibitorListing("WHO UID USER PID COMM WHAT WHY MODE\n\n0 inhibitors listed.\n")
                  .empty());
  // A short row (cut before the later columns) is read without running past its end.
  auto shortRow = parseInhibitorListing(
      "WHO   UID  USER PID COMM WHAT  WHY MODE\nwps   1000 a    1   wpp  idle\n");
  // The row ends after WHAT, with nothing under WHY and MODE, and still counts because idle has
  // already been read.
  ASSERT_EQ(shortRow.size(), 1u);
  EXPECT_TRUE(shortRow[0].keepsDisplayAwake);
}

// Answers each listing request with the next scripted text (or a failure).
class ScriptedSource : public PowerAssertionSource {
 public:
  // An entry without a value stands for a failed listing, and so does an empty queue. Tests that
  // only count requests can therefore leave it empty.
  std::deque<std::optional<std::string>> answers;
  int requests = 0;
  // The callback runs before this method returns, so a test sees the effect of a listing as soon
  // as the request is made.
  void list(std::function<void(std::optional<std::vector<PowerAssertion>>)> done) override {
    ++requests;
    std::optional<std::string> text = answers.empty() ? std::nullopt : answers.front();
    if (!answers.empty()) answers.pop_front();
    if (!text) return done(std::nullopt);
    done(parseInhibitorListing(*text));
  }
};

class SlideShowWatchTest : public ::testing::Test {
 protected:
  // The flag outlives the test object; without this reset one test's result would become the next
  // one's starting state.
  void SetUp() override { krlink::KorviaGlobal::setIsPPTSlideShow(false); }
  void TearDown() override { krlink::KorviaGlobal::setIsPPTSlideShow(false); }
  // Watches are locals of the test bodies, so they are destroyed before this clock and the source.
  testsupport::VirtualTime time;
  std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
};

TEST_F(SlideShowWatchTest, PresentationOptionsAndSpaceChangesAsATable) {
  constexpr uint32_t both = KRSlideShowWatch::kHideDock | KRSlideShowWatch::kHideMenuBar;
  // A row uses either bits or fullScreen, depending on options; the other value is not passed to
  // the watch.
  struct Step {
    const char* what;
    bool options;  // presentation options change, else a space change
    uint32_t bits;
    bool fullScreen;
    const char* app;
    bool flagBefore;
    bool flagAfter;
  };
  const Step steps[] = {
      {"Keynote hides dock and menu bar", true, both, true, KRSlideShowWatch::kKeynote, false,
       true},
      {"PowerPoint likewise", true, both, true, KRSlideShowWatch::kPowerPoint, false, true},
      {"a full-screen browser leaves a clear flag clear", true, both, true, "Firefox", false,
       false},
      {"... and a set flag set", true, both, true, "Firefox", true, true},
      {"only the dock hidden clears", true, KRSlideShowWatch::kHideDock, true,
       KRSlideShowWatch::kKeynote, true, false},
      {"options back to normal clear", true, 0, false, KRSlideShowWatch::kKeynote, true, false},
      {"a space with the menu bar clears", false, 0, false, "Firefox", true, false},
      {"a full-screen space with another program keeps", false, 0, true, "Firefox", true, true},
  };
  // Every row gets a fresh watch and sets the flag itself, so no row depends on the one before it.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    KRSlideShowWatch watch(source);
    krlink::KorviaGlobal::setIsPPTSlideShow(s.flagBefore);
    if (s.options) {
      watch.presentationOptionsChanged(s.bits, s.app);
    } else {
      watch.activeSpaceChanged(s.fullScreen, s.app);
    }
    EXPECT_EQ(krlink::KorviaGlobal::getIsPPTSlideShow(), s.flagAfter);
    // No row has WPS as its program, so none of them may start a search.
    EXPECT_FALSE(watch.isSearching());
  }
}

TEST_F(SlideShowWatchTest, WpsInFullScreenIsSearchedEveryThreeSecondsUntilItsAssertionShows) {
  KRSlideShowWatch watch(source);
  // The three answers serve the requests at 0, 3 and 6 seconds: WPS without idle, a failed
  // listing, then the assertion being looked for. Only the last sets the flag.
  source->answers = {std::string(kListingWpsWithoutIdle), std::nullopt,
                     std::string(kListingWithWps)};
  watch.activeSpaceChanged(true, KRSlideShowWatch::kWps);
  EXPECT_TRUE(watch.isSearching());
  EXPECT_EQ(source->requests, 1) << "one search at once";
  EXPECT_FALSE(krlink::KorviaGlobal::getIsPPTSlideShow());
  // Stopping at 2.9 seconds and then adding 0.1 pins the interval: the second request comes at
  // three seconds, not earlier.
  time.advanceSeconds(2.9);
  EXPECT_EQ(source->requests, 1);
  time.advanceSeconds(0.1);
  EXPECT_EQ(source->requests, 2) << "a failed listing only waits for the next";
  EXPECT_FALSE(krlink::KorviaGlobal::getIsPPTSlideShow());
  time.advanceSeconds(3);
  EXPECT_EQ(source->requests, 3);
  EXPECT_TRUE(krlink::KorviaGlobal::getIsPPTSlideShow());
  EXPECT_FALSE(watch.isSearching()) << "found: the search stops";
  // Nine seconds would hold three more requests if the timer were still running.
  time.advanceSeconds(9);
  EXPECT_EQ(source->requests, 3);

  // Back on a normal desktop: the flag clears.
  watch.activeSpaceChanged(false, "Files");
  EXPECT_FALSE(krlink::KorviaGlobal::getIsPPTSlideShow());
}

// With no scripted answers every listing fails, so the search goes on: one request at once and one
// after three seconds make two.
TEST_F(SlideShowWatchTest, LeavingFullScreenStopsTheSearch) {
  KRSlideShowWatch watch(source);
  watch.activeSpaceChanged(true, KRSlideShowWatch::kWps);
  time.advanceSeconds(3);
  EXPECT_EQ(source->requests, 2);
  // The program is still WPS, so the loss of full screen alone ends the search.
  watch.activeSpaceChanged(false, KRSlideShowWatch::kWps);
  EXPECT_FALSE(watch.isSearching());
  time.advanceSeconds(10);
  EXPECT_EQ(source->requests, 2);
  // Another program in full screen starts no search.
  watch.activeSpaceChanged(true, "Firefox");
  EXPECT_FALSE(watch.isSearching());
}

TEST_F(SlideShowWatchTest, ActiveWindowChangesBecomeTheWatchsEvents) {
  // Known window classes become the watch's own identifiers, and an unknown class passes through
  // unchanged.
  EXPECT_EQ(applicationIdForWindowClass("wpp"), KRSlideShowWatch::kWps);
  EXPECT_EQ(applicationIdForWindowClass("Keynote"), KRSlideShowWatch::kKeynote);
  EXPECT_EQ(applicationIdForWindowClass("firefox"), "firefox");

  KRSlideShowWatch watch(source);
  ActiveWindowSnapshot desktop{10, 0, false, "Nautilus"};
  ActiveWindowSnapshot keynoteShow{11, 0, true, "Keynote"};
  feedSlideShowWatch(watch, desktop, keynoteShow);
  EXPECT_TRUE(krlink::KorviaGlobal::getIsPPTSlideShow());
  feedSlideShowWatch(watch, keynoteShow, keynoteShow);  // no change, no event
  EXPECT_TRUE(krlink::KorviaGlobal::getIsPPTSlideShow());
  // The window number stays 11 and only full screen changes, which is enough to count as an event.
  feedSlideShowWatch(watch, keynoteShow, ActiveWindowSnapshot{11, 0, false, "Keynote"});
  EXPECT_FALSE(krlink::KorviaGlobal::getIsPPTSlideShow());

  ActiveWindowSnapshot wpsShow{12, 0, true, "wpp"};
  // The transition is taken from the two snapshots passed in, so the test may start again from the
  // desktop although the last call ended elsewhere.
  feedSlideShowWatch(watch, desktop, wpsShow);
  EXPECT_TRUE(watch.isSearching());
  feedSlideShowWatch(watch, wpsShow, ActiveWindowSnapshot{12, 1, false, "wpp"});
  EXPECT_FALSE(watch.isSearching());
}

}  // namespace
