// The source picker: which tab opens, the window grid from the preview source, and the Start
// decision (fresh start, same source, or a switch of the running share, which the picker waits
// for and which may not happen).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "link/ReceiverConnection.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "session/ShareSourcePicker.h"
#include "support/VirtualTime.h"

using session::ShareSourcePicker;

namespace {

media::RgbaImage image(int w) {
  return media::RgbaImage{w, 1, std::vector<uint8_t>(size_t(w) * 4)};
}

// A preview source that answers at once: the windows it is given, a thumbnail for each window
// that has one, and a display picture.
struct FakePreviewSource : cast::KRScreenPreviewSource {
  std::vector<cast::WindowDescription> windows;
  std::map<uint32_t, bool> hasThumbnail;
  std::vector<std::string> requests;
  void captureMainDisplayPreviewWithMaxPixelSize(double size,
                                                 cast::PreviewImageHandler h) override {
    requests.push_back("display " + std::to_string(int(size)));
    h(image(7));
  }
  void captureCastTargetDisplayPreviewWithMaxPixelSize(double,
                                                       cast::PreviewImageHandler h) override {
    requests.push_back("castTarget");
    h(image(9));
  }
  void captureDisplayPreviewWithDisplayID(uint32_t, double, cast::PreviewImageHandler h) override {
    h(std::nullopt);
  }
  void invalidate() override {}
  void fetchShareableWindowsWithCompletion(cast::ShareableWindowsHandler done) override {
    done(windows);
  }
  // The open windows: at once, or held until the test answers; none while listing fails.
  bool holdLists = false;
  bool listingFails = false;
  std::vector<cast::OpenWindowsHandler> heldLists;
  void fetchOpenWindowsWithCompletion(cast::OpenWindowsHandler done) override {
    if (holdLists) {
      heldLists.push_back(std::move(done));
      return;
    }
    answer(done);
  }
  void answer(const cast::OpenWindowsHandler& done) {
    if (listingFails) {
      done(std::nullopt);
    } else {
      done(windows);
    }
  }
  void answerHeldLists() {
    auto held = std::exchange(heldLists, {});
    for (auto& done : held) answer(done);
  }
  void close(uint32_t id) {
    std::erase_if(windows, [id](const auto& w) { return w.windowID == id; });
  }
  void captureWindowPreviewWithWindowID(uint32_t id, double, cast::PreviewImageHandler h) override {
    requests.push_back("window " + std::to_string(id));
    if (hasThumbnail[id]) {
      h(image(int(id)));
    } else {
      h(std::nullopt);
    }
  }
};

class ShareSourcePickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
    ShareSourcePicker::resetShownBeforeForTesting();
    ShareSourcePicker::Hooks hooks;
    hooks.isMirroring = [this] { return mirroring; };
    hooks.isCastActiveUIVisible = [this] { return activeUI; };
    hooks.switchSource = [this](int64_t type, uint32_t window) {
      calls.push_back("switch " + std::to_string(type) + "/" + std::to_string(window));
    };
    hooks.stopCast = [this] { calls.push_back("stopCast"); };
    hooks.startCastPack = [this] {
      calls.push_back("start " + std::to_string(connection->castSourceType()) + "/" +
                      std::to_string(connection->castWindowID()));
    };
    hooks.startCastActiveUI = [this] { calls.push_back("activeUI"); };
    hooks.lockZoom = [this](bool locked) { locks.push_back(locked); };
    // The picker writes the source of the connection it was handed.
    hooks.connection = connection;
    picker = std::make_unique<ShareSourcePicker>([this] { return source; }, hooks);
  }
  void TearDown() override {
    picker.reset();
    foundation::UserDefaults::setStandard(nullptr);
  }
  void windows(std::initializer_list<uint32_t> ids, std::initializer_list<uint32_t> without = {}) {
    source->windows.clear();
    for (uint32_t id : ids) {
      source->windows.push_back({id, "t", "App " + std::to_string(id), "", 1.0});
      source->hasThumbnail[id] = true;
    }
    for (uint32_t id : without) source->hasThumbnail[id] = false;
  }
  void openWindowTab() {
    picker->connectSucceed_showShareSourcePanel();
    picker->connectSucceed_selectShareSourceTab(ShareSourcePicker::Window);
    foundation::DispatchQueue::main().drain();
  }

  testsupport::VirtualTime time;
  krlink::ReceiverConnectionPtr connection =
      krlink::ReceiverConnection::make(std::make_shared<krlink::Device>());
  std::shared_ptr<FakePreviewSource> source = std::make_shared<FakePreviewSource>();
  std::unique_ptr<ShareSourcePicker> picker;
  std::vector<std::string> calls;
  std::vector<bool> locks;
  bool mirroring = false;
  bool activeUI = false;
};

TEST_F(ShareSourcePickerTest, FirstShowingOpensOnDisplayLaterOnesOnWhatIsShared) {
  mirroring = true;
  connection->setCastSourceType(2);
  connection->setCastWindowID(42);
  picker->connectSucceed_showShareSourcePanel();
  EXPECT_EQ(picker->selectedTab(), ShareSourcePicker::Display);
  EXPECT_EQ(picker->nameKey(), "ShareSource_DisplayName");
  ASSERT_TRUE(picker->thumbnail());
  EXPECT_EQ(picker->thumbnail()->width, 7);
  EXPECT_TRUE(picker->previewTimerRunning());
  // The zoom lock follows 0.1 s later, and only while the picker still shows.
  EXPECT_FALSE(picker->zoomLocked());
  time.advanceSeconds(0.1);
  EXPECT_TRUE(picker->zoomLocked());
  EXPECT_EQ(locks, (std::vector<bool>{true}));
  picker->connectSucceed_hideShareSourcePanel();
  EXPECT_FALSE(picker->previewTimerRunning());
  EXPECT_EQ(locks, (std::vector<bool>{true, false}));
  picker->connectSucceed_showShareSourcePanel();
  picker->connectSucceed_hideShareSourcePanel();
  time.advanceSeconds(0.2);
  EXPECT_FALSE(picker->zoomLocked());
  EXPECT_EQ(locks.size(), 2u);

  windows({41, 42});
  picker->connectSucceed_showShareSourcePanel();
  foundation::DispatchQueue::main().drain();
  EXPECT_EQ(picker->selectedTab(), ShareSourcePicker::Window);
  EXPECT_EQ(picker->selectedWindowID(), 42u);
  ASSERT_EQ(picker->cards().size(), 2u);
  EXPECT_TRUE(picker->cards()[1].selected);

  // Extend: the cast target's picture while sharing, the hint otherwise.
  picker->connectSucceed_selectShareSourceTab(ShareSourcePicker::Extend);
  EXPECT_EQ(source->requests.back(), "castTarget");
  mirroring = false;
  picker->connectSucceed_selectShareSourceTab(ShareSourcePicker::Extend);
  EXPECT_EQ(picker->hint(), "ShareSource_ExtendHint");
  EXPECT_FALSE(picker->thumbnail());

  // Live thumbnails every 1.5 s while the panel shows.
  picker->connectSucceed_selectShareSourceTab(ShareSourcePicker::Display);
  size_t before = source->requests.size();
  time.advanceSeconds(1.5 * 3);
  EXPECT_EQ(source->requests.size(), before + 3);
}

TEST_F(ShareSourcePickerTest, WindowGrid) {
  struct Row {
    std::vector<uint32_t> listed;
    std::vector<uint32_t> withoutThumbnail;
    uint32_t selectedBefore;
    size_t cards;
    int height;
    uint32_t selected;
  };
  std::vector<Row> rows = {
      {{1}, {}, 0, 1, 350, 1},
      {{1, 2, 3}, {}, 0, 3, 350, 1},
      {{1, 2, 3, 4}, {}, 3, 4, 424, 3},           // a listed selection is kept
      {{1, 2, 3, 4, 5, 6, 7}, {}, 9, 7, 628, 1},  // one that vanished: the first window
      {{1, 2, 3}, {2}, 2, 2, 350, 1},             // no thumbnail: left out
      {{}, {}, 5, 0, 350, 0},                     // nothing to share
      {{4}, {4}, 0, 0, 350, 0},                   // nothing whose picture could be made
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cards);
    source->windows.clear();
    for (uint32_t id : row.listed) {
      source->windows.push_back({id, "t", "App " + std::to_string(id), "", 1.0});
      source->hasThumbnail[id] = true;
    }
    for (uint32_t id : row.withoutThumbnail) source->hasThumbnail[id] = false;
    picker->connectSucceed_showShareSourcePanel();
    picker->selectWindow(row.selectedBefore);
    picker->connectSucceed_selectShareSourceTab(ShareSourcePicker::Window);
    foundation::DispatchQueue::main().drain();
    EXPECT_EQ(picker->cards().size(), row.cards);
    EXPECT_EQ(picker->gridHeight(), row.height);
    EXPECT_EQ(picker->selectedWindowID(), row.selected);
    EXPECT_EQ(picker->noWindows(), row.cards == 0);
    EXPECT_EQ(picker->startEnabled(), row.cards != 0);
    for (size_t i = 0; i < picker->cards().size(); ++i) {
      const auto& c = picker->cards()[i];
      EXPECT_EQ(c.x, int(i % 3) * 310);
      EXPECT_EQ(c.y, int(i / 3) * 204 + 16);
      EXPECT_EQ(c.selected, c.windowID == row.selected);
      EXPECT_EQ(c.title, "App " + std::to_string(c.windowID));
    }
  }
}

TEST_F(ShareSourcePickerTest, StartDecides) {
  struct Row {
    const char* name;
    bool sharing;
    int64_t currentType;
    uint32_t currentWindow;
    int64_t tab;
    uint32_t chosenWindow;
    std::vector<std::string> calls;
  };
  std::vector<Row> rows = {
      {"fresh display", false, 0, 0, 1, 0, {"start 0/0"}},
      {"fresh window", false, 0, 0, 0, 2, {"start 2/2"}},
      {"fresh extend", false, 0, 0, 2, 0, {"start 1/0"}},
      {"same display", true, 0, 0, 1, 0, {"activeUI"}},
      {"same window", true, 2, 2, 0, 2, {"activeUI"}},
      {"display to extend", true, 0, 0, 2, 0, {"switch 1/0"}},
      {"window to window", true, 2, 1, 0, 2, {"switch 2/2"}},
      {"window to display", true, 2, 1, 1, 0, {"switch 0/0"}},
  };
  windows({1, 2});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    mirroring = row.sharing;
    connection->setCastSourceType(row.currentType);
    connection->setCastWindowID(row.currentWindow);
    picker->connectSucceed_showShareSourcePanel();
    picker->connectSucceed_selectShareSourceTab(row.tab);
    foundation::DispatchQueue::main().drain();
    if (row.chosenWindow) picker->selectWindow(row.chosenWindow);
    calls.clear();
    picker->connectSucceed_shareSourceStartTapped();
    EXPECT_EQ(calls, row.calls);
    const bool switching = row.calls.front().starts_with("switch");
    EXPECT_EQ(picker->switching(), switching);
    EXPECT_EQ(picker->isAnimating(), switching);
    if (switching) {
      EXPECT_FALSE(picker->startEnabled()) << "Start waits for the switch";
    }
    EXPECT_EQ(picker->cameFromCastActiveUI(), row.calls == std::vector<std::string>{"activeUI"});
    if (switching) {
      // The running share's source stays recorded until the new one runs.
      EXPECT_EQ(connection->castSourceType(), row.currentType);
      EXPECT_EQ(connection->castWindowID(), row.currentWindow);
      picker->sourceSwitchEnded(session::SourceSwitch::Cancelled);
      EXPECT_FALSE(picker->switching());
      EXPECT_FALSE(picker->isAnimating());
    }
    picker->connectSucceed_hideShareSourcePanel();
  }

  // The Window tab with nothing selected starts nothing.
  windows({});
  mirroring = false;
  openWindowTab();
  calls.clear();
  picker->connectSucceed_shareSourceStartTapped();
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(picker->hint(), "No window selected");

  // Back during a switch ends the share it would have switched, then the picker hides.
  windows({1, 2});
  mirroring = true;
  connection->setCastSourceType(0);
  connection->apply(krlink::SharingEvent::Started);
  picker->connectSucceed_showShareSourcePanel();
  picker->connectSucceed_selectShareSourceTab(ShareSourcePicker::Extend);
  calls.clear();
  picker->connectSucceed_shareSourceStartTapped();
  picker->connectSucceed_shareSourceBackTapped();
  EXPECT_EQ(calls, (std::vector<std::string>{"switch 1/0", "stopCast"}));
  EXPECT_FALSE(picker->connectSucceed_isShareSourcePanelVisible());
  EXPECT_FALSE(picker->zoomLocked());
}

std::vector<uint32_t> cardIds(const ShareSourcePicker& picker) {
  std::vector<uint32_t> ids;
  for (const auto& c : picker.cards()) ids.push_back(c.windowID);
  return ids;
}

// How a switch Start asked for ends. Done: the picker gives way to the sharing panel, which names
// the window now shared. Not done: the picker stays over the share, which goes on, and says why
// until the next choice; a window closed as the share switched to it leaves the grid as one
// found closed at Start does. Cancelled (the share itself ended): nothing is said.
TEST_F(ShareSourcePickerTest, ASwitchEndsAsTheShareSays) {
  struct Row {
    const char* name;
    int64_t tab;
    session::SourceSwitch outcome;
    std::vector<std::string> calls;
    std::optional<std::string> closed;
    std::string failure;
  };
  using session::SourceSwitch;
  const Row rows[] = {
      {"done", ShareSourcePicker::Window, SourceSwitch::Done, {"activeUI"}, {}, ""},
      {"the window closed", ShareSourcePicker::Window, SourceSwitch::WindowGone, {}, "t", ""},
      {"no extended display",
       ShareSourcePicker::Extend,
       SourceSwitch::NoExtendedDisplay,
       {},
       {},
       "ShareSource_SwitchNoExtendedDisplay"},
      {"no display",
       ShareSourcePicker::Display,
       SourceSwitch::NoDisplay,
       {},
       {},
       "ShareSource_SwitchNoDisplay"},
      {"declined",
       ShareSourcePicker::Display,
       SourceSwitch::Declined,
       {},
       {},
       "ShareSource_SwitchDeclined"},
      {"failed",
       ShareSourcePicker::Window,
       SourceSwitch::Failed,
       {},
       {},
       "ShareSource_SwitchFailed"},
      {"cancelled", ShareSourcePicker::Window, SourceSwitch::Cancelled, {}, {}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    windows({1, 2});
    mirroring = true;
    activeUI = false;
    connection->setCastSourceType(2);
    connection->setCastWindowID(1);
    picker->connectSucceed_showShareSourcePanel();
    picker->connectSucceed_selectShareSourceTab(row.tab);
    foundation::DispatchQueue::main().drain();
    if (row.tab == ShareSourcePicker::Window) picker->selectWindow(2);
    const std::string before = picker->sharedWindowName();
    picker->connectSucceed_shareSourceStartTapped();
    calls.clear();
    picker->sourceSwitchEnded(row.outcome);
    EXPECT_EQ(calls, row.calls);
    EXPECT_FALSE(picker->switching());
    EXPECT_FALSE(picker->isAnimating());
    EXPECT_EQ(picker->closedWindow(), row.closed);
    EXPECT_EQ(picker->switchFailure(), row.failure);
    const bool done = row.outcome == SourceSwitch::Done;
    EXPECT_EQ(picker->connectSucceed_isShareSourcePanelVisible(), !done);
    EXPECT_EQ(picker->sharedWindowName(), done ? "t" : before);
    if (row.closed) {
      EXPECT_EQ(cardIds(*picker), std::vector<uint32_t>{1});
      EXPECT_EQ(picker->selectedWindowID(), 0u);
      EXPECT_FALSE(picker->startEnabled());
    } else if (!done) {
      EXPECT_TRUE(picker->startEnabled()) << "another Start may be tried";
      EXPECT_TRUE(picker->previewTimerRunning()) << "the picker's thumbnails go on";
    }
    // A word is said until the next choice.
    picker->connectSucceed_selectShareSourceTab(ShareSourcePicker::Display);
    EXPECT_EQ(picker->switchFailure(), "");
    EXPECT_FALSE(picker->closedWindow());
    // An end that comes when no switch waits changes nothing.
    calls.clear();
    picker->sourceSwitchEnded(SourceSwitch::Done);
    EXPECT_TRUE(calls.empty());
    picker->connectSucceed_hideShareSourcePanel();
  }
}

// Windows that close while the grid shows leave it at the next look (every 1.5 s with the
// thumbnails). The chosen one closing leaves nothing chosen: Start is not offered and the picker
// names the window, until another is chosen. A list that could not be made drops nothing.
TEST_F(ShareSourcePickerTest, ClosedWindowsLeaveTheGridAndTheChosenOneIsSaid) {
  source->windows = {{1, "Quarterly Plan", "Slides", "", 1.0},
                     {2, "", "Terminal", "", 1.0},
                     {3, "Notes", "Editor", "", 1.0},
                     {4, "Mail", "Mail", "", 1.0}};
  source->hasThumbnail = {{1, true}, {2, true}, {3, true}, {4, true}};
  openWindowTab();
  picker->selectWindow(3);
  ASSERT_EQ(cardIds(*picker), (std::vector<uint32_t>{1, 2, 3, 4}));

  source->close(1);
  time.advanceSeconds(1.5);
  EXPECT_EQ(cardIds(*picker), (std::vector<uint32_t>{2, 3, 4}));
  EXPECT_EQ(picker->cards()[0].x, 0) << "the cards close up";
  EXPECT_EQ(picker->cards()[2].x, 620);
  EXPECT_EQ(picker->selectedWindowID(), 3u);
  EXPECT_TRUE(picker->startEnabled());
  EXPECT_FALSE(picker->closedWindow());

  source->listingFails = true;
  source->close(3);
  time.advanceSeconds(1.5);
  EXPECT_EQ(cardIds(*picker), (std::vector<uint32_t>{2, 3, 4})) << "a failed list drops nothing";
  source->listingFails = false;
  time.advanceSeconds(1.5);
  EXPECT_EQ(cardIds(*picker), (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(picker->selectedWindowID(), 0u) << "nothing is chosen in the closed window's place";
  EXPECT_FALSE(picker->startEnabled());
  ASSERT_TRUE(picker->closedWindow());
  EXPECT_EQ(*picker->closedWindow(), "Notes");
  calls.clear();
  picker->connectSucceed_shareSourceStartTapped();
  EXPECT_TRUE(calls.empty());

  picker->selectWindow(2);
  EXPECT_TRUE(picker->startEnabled());
  EXPECT_FALSE(picker->closedWindow());

  // The last windows close: the empty grid, and the chosen one named.
  source->close(2);
  source->close(4);
  time.advanceSeconds(1.5);
  EXPECT_TRUE(picker->noWindows());
  EXPECT_FALSE(picker->startEnabled());
  ASSERT_TRUE(picker->closedWindow());
  EXPECT_EQ(*picker->closedWindow(), "Terminal") << "a window without a title: its application";
  // Another tab, and the picker hidden, forget it.
  picker->connectSucceed_selectShareSourceTab(ShareSourcePicker::Display);
  EXPECT_FALSE(picker->closedWindow());
  EXPECT_TRUE(picker->startEnabled());
}

// Windows opened while the grid shows join it at the next look, after the cards already there
// (which keep their places) in the order listed, each once its thumbnail has come; what is
// chosen stays chosen. A failed list adds nothing; an empty grid fills without choosing for the
// user.
TEST_F(ShareSourcePickerTest, WindowsOpenedWhileTheGridShowsJoinItAtTheEnd) {
  windows({1, 2});
  openWindowTab();
  picker->selectWindow(2);
  ASSERT_EQ(cardIds(*picker), (std::vector<uint32_t>{1, 2}));
  // The grid being made is no window opened since: each thumbnail is taken once.
  EXPECT_EQ(std::count(source->requests.begin(), source->requests.end(), "window 1"), 1);

  source->windows = {{1, "t", "App 1", "", 1.0},
                     {5, "Budget", "Sheets", "", 1.0},
                     {2, "t", "App 2", "", 1.0},
                     {3, "Notes", "Editor", "", 1.0},
                     {7, "Hidden", "Player", "", 1.0}};
  source->hasThumbnail[5] = source->hasThumbnail[3] = true;
  source->hasThumbnail[7] = false;
  time.advanceSeconds(1.5);
  foundation::DispatchQueue::main().drain();
  EXPECT_EQ(cardIds(*picker), (std::vector<uint32_t>{1, 2, 5, 3}));
  EXPECT_EQ(picker->cards()[1].x, 310) << "the cards there keep their places";
  EXPECT_EQ(picker->cards()[3].x, 0);
  EXPECT_EQ(picker->cards()[3].y, 204 + 16);
  EXPECT_EQ(picker->gridHeight(), ShareSourcePicker::gridHeightFor(4));
  EXPECT_TRUE(picker->cards()[2].image);
  EXPECT_EQ(picker->cards()[2].windowTitle, "Budget");
  EXPECT_EQ(picker->selectedWindowID(), 2u);
  EXPECT_TRUE(picker->cards()[1].selected);
  EXPECT_FALSE(picker->cards()[2].selected);

  // A window whose picture comes later joins then; a failed list adds nothing.
  source->hasThumbnail[7] = true;
  source->listingFails = true;
  time.advanceSeconds(1.5);
  foundation::DispatchQueue::main().drain();
  EXPECT_EQ(cardIds(*picker), (std::vector<uint32_t>{1, 2, 5, 3}));
  source->listingFails = false;
  time.advanceSeconds(1.5);
  foundation::DispatchQueue::main().drain();
  EXPECT_EQ(cardIds(*picker), (std::vector<uint32_t>{1, 2, 5, 3, 7}));
  // Choosing the tab again makes the grid anew, every window once.
  picker->connectSucceed_selectShareSourceTab(ShareSourcePicker::Window);
  time.advanceSeconds(1.5);
  foundation::DispatchQueue::main().drain();
  EXPECT_EQ(cardIds(*picker), (std::vector<uint32_t>{1, 5, 2, 3, 7}));

  // From the empty grid: a window opened fills it, and the user chooses.
  windows({});
  openWindowTab();
  ASSERT_TRUE(picker->noWindows());
  windows({4});
  time.advanceSeconds(1.5);
  foundation::DispatchQueue::main().drain();
  EXPECT_EQ(cardIds(*picker), std::vector<uint32_t>{4});
  EXPECT_FALSE(picker->noWindows());
  EXPECT_EQ(picker->selectedWindowID(), 0u);
  EXPECT_FALSE(picker->startEnabled());
  picker->selectWindow(4);
  EXPECT_TRUE(picker->startEnabled());

  // Another tab looks at no windows.
  picker->connectSucceed_selectShareSourceTab(ShareSourcePicker::Display);
  windows({4, 6});
  time.advanceSeconds(1.5);
  foundation::DispatchQueue::main().drain();
  EXPECT_EQ(std::count(source->requests.begin(), source->requests.end(), "window 6"), 0);
}

// Start on a window that closed since its card was made (before the grid's next look): nothing
// starts, and a running share is not stopped for it; the picker says the window is gone. The
// press waits for the answer and says so (Start not offered again meanwhile); hiding the picker
// or choosing again while it waits cancels it.
TEST_F(ShareSourcePickerTest, StartOnAClosedWindowStartsAndStopsNothing) {
  for (bool sharing : {false, true}) {
    SCOPED_TRACE(sharing ? "switching a running share" : "a fresh start");
    windows({1, 2});
    mirroring = sharing;
    connection->setCastSourceType(0);
    connection->setCastWindowID(0);
    openWindowTab();
    picker->selectWindow(2);
    source->close(2);
    calls.clear();
    source->holdLists = true;
    picker->connectSucceed_shareSourceStartTapped();
    EXPECT_TRUE(picker->checkingWindow());
    EXPECT_FALSE(picker->startEnabled()) << "the press is waiting";
    picker->connectSucceed_shareSourceStartTapped();
    EXPECT_EQ(source->heldLists.size(), 1u) << "one look per press";
    source->holdLists = false;
    source->answerHeldLists();
    foundation::DispatchQueue::main().drain();
    time.advanceSeconds(1);
    EXPECT_TRUE(calls.empty()) << calls.front();
    EXPECT_FALSE(picker->checkingWindow());
    EXPECT_FALSE(picker->startEnabled());
    EXPECT_EQ(picker->selectedWindowID(), 0u);
    EXPECT_EQ(cardIds(*picker), std::vector<uint32_t>{1});
    EXPECT_TRUE(picker->connectSucceed_isShareSourcePanelVisible());
    EXPECT_EQ(picker->closedWindow(), std::optional<std::string>("t"));
    EXPECT_EQ(connection->castSourceType(), 0) << "the running share's source is kept";

    // An open window starts once it is found open; a press hidden or re-chosen meanwhile never
    // acts.
    picker->selectWindow(1);
    source->holdLists = true;
    picker->connectSucceed_shareSourceStartTapped();
    picker->selectWindow(1);
    picker->connectSucceed_shareSourceStartTapped();
    picker->connectSucceed_hideShareSourcePanel();
    source->holdLists = false;
    source->answerHeldLists();
    time.advanceSeconds(1);
    EXPECT_TRUE(calls.empty());
    openWindowTab();
    picker->selectWindow(1);
    picker->connectSucceed_shareSourceStartTapped();
    time.advanceSeconds(1);
    EXPECT_EQ(calls, sharing ? (std::vector<std::string>{"switch 2/1"})
                             : (std::vector<std::string>{"start 2/1"}));
    picker->connectSucceed_hideShareSourcePanel();
  }
}

// The sharing panel names the window shared: its title, else its application's name.
TEST_F(ShareSourcePickerTest, StartingAWindowKeepsItsName) {
  source->windows = {{7, "Quarterly Review", "Slides", "", 1.0}, {8, "", "Terminal", "", 1.0}};
  source->hasThumbnail = {{7, true}, {8, true}};
  struct Row {
    uint32_t window;
    const char* name;
  } rows[] = {{7, "Quarterly Review"}, {8, "Terminal"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    openWindowTab();
    picker->selectWindow(row.window);
    picker->connectSucceed_shareSourceStartTapped();
    EXPECT_EQ(picker->sharedWindowName(), row.name);
    picker->connectSucceed_hideShareSourcePanel();
  }
}

TEST_F(ShareSourcePickerTest, ShareAudioIsTheStoredChoiceAndFollowsItsNotification) {
  auto& defaults = foundation::UserDefaults::standard();
  picker->connectSucceed_showShareSourcePanel();
  EXPECT_TRUE(picker->shareAudioEnabled()) << "on when never chosen";
  std::vector<bool> posted;
  auto seen = foundation::NotificationCenter::defaultCenter().addObserver(
      ShareSourcePicker::kShareAudioChanged,
      [&](const foundation::Notification& n) { posted.push_back(std::any_cast<bool>(n.object)); });
  picker->connectSucceed_shareSourceShareAudioTapped();
  EXPECT_FALSE(defaults.boolForKey(ShareSourcePicker::kShareAudioKey));
  EXPECT_EQ(posted, (std::vector<bool>{false}));
  EXPECT_FALSE(picker->shareAudioEnabled());
  // Another control (the floating bar) turning it on again is followed too.
  defaults.setBool(ShareSourcePicker::kShareAudioKey, true);
  foundation::NotificationCenter::defaultCenter().post(ShareSourcePicker::kShareAudioChanged, true);
  EXPECT_TRUE(picker->shareAudioEnabled());
  defaults.setBool(ShareSourcePicker::kShareAudioKey, false);
  picker->connectSucceed_showShareSourcePanel();
  EXPECT_FALSE(picker->shareAudioEnabled()) << "each showing reads the stored choice";
}

}  // namespace
