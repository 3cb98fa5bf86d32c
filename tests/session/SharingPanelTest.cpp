// Designated initialisers name only the fields a case changes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <vector>

#include "platform/foundation/DispatchQueue.h"
#include "session/CastActivePreview.h"
#include "session/SharingPanelRules.h"
#include "support/VirtualTime.h"

using namespace session;

namespace {

TEST(CastActiveElapsedText, MinutesAndSecondsWithoutAnHourField) {
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {{0, "00:00"},    {0.99, "00:00"}, {59.9, "00:59"},
               {60, "01:00"},   {3599, "59:59"}, {3725, "62:05"},
               {4503, "75:03"}, {-3, "00:00"},   {6000.5, "100:00"}};
  for (const auto& c : cases) EXPECT_EQ(castActiveElapsedText(c.seconds), c.text) << c.seconds;
}

// What the panel says: a silent receiver outranks everything, a re-cast is "not answering"
// until its pictures are back, a share paused before its first picture says paused once the
// receiver has it, and only pictures going out (not paused) run the clock.
TEST(CastActiveStateRule, OnlyPicturesGoingOutAreSharing) {
  using P = SharePhase;
  using S = CastActiveState;
  struct Case {
    P phase;
    bool paused, answering, recasting;
    S shown;
  } cases[] = {
      {P::Connecting, false, true, false, S::Starting},
      {P::Idle, false, true, false, S::Starting},
      {P::AskingDesktop, false, true, false, S::AskingDesktop},
      {P::Live, false, true, false, S::Sharing},
      {P::Live, true, true, false, S::Paused},
      {P::Live, false, false, false, S::NotAnswering},
      {P::Live, true, false, false, S::NotAnswering},
      {P::AskingDesktop, false, false, false, S::NotAnswering},
      {P::Connecting, false, true, true, S::NotAnswering},
      {P::Live, false, true, true, S::Sharing},
      {P::Capturing, false, true, false, S::Starting},
      {P::Capturing, true, true, false, S::Paused},
      {P::Capturing, true, false, false, S::NotAnswering},
      {P::Connecting, true, true, false, S::Starting},
      {P::AskingDesktop, true, true, false, S::AskingDesktop},
  };
  for (const auto& c : cases) {
    CastActiveInputs in{.phase = c.phase,
                        .paused = c.paused,
                        .receiverAnswering = c.answering,
                        .recasting = c.recasting};
    S shown = castActiveState(in);
    EXPECT_EQ(shown, c.shown) << int(c.phase) << c.paused << c.answering << c.recasting;
    EXPECT_EQ(castActiveClockRuns(shown), c.shown == S::Sharing);
  }
}

// The thumbnail's area: the picture once one came, else the placeholder; the pause's mark over
// whichever, and never over the placeholder, whose name and icon would show through it.
TEST(CastActivePreviewLayersRule, ThePausedMarkNeverLiesOverThePlaceholder) {
  struct Case {
    bool hasPicture, paused;
    CastActivePreviewLayers shown;
  } cases[] = {
      {false, false, {.placeholder = true}},
      {false, true, {.pausedMark = true}},
      {true, false, {.picture = true}},
      {true, true, {.picture = true, .pausedMark = true}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(castActivePreviewLayers(c.hasPicture, c.paused), c.shown) << c.hasPicture << c.paused;
}

// "Shown on" the receiver only once a picture has gone out, paused or not.
TEST(CastActiveShownRule, TheReceiverShowsTheShareOnlyOnceAPictureWentOut) {
  using P = SharePhase;
  struct Case {
    P phase;
    bool paused, answering, shown;
  } cases[] = {
      {P::Connecting, false, true, false}, {P::AskingDesktop, true, true, false},
      {P::Capturing, false, true, false},  {P::Capturing, true, true, false},
      {P::Live, false, true, true},        {P::Live, true, true, true},
      {P::Live, false, false, false},
  };
  for (const auto& c : cases) {
    CastActiveInputs in;
    in.phase = c.phase;
    in.paused = c.paused;
    in.receiverAnswering = c.answering;
    EXPECT_EQ(castActiveShownOnReceiver(in), c.shown)
        << int(c.phase) << " paused " << c.paused << " answering " << c.answering;
  }
}

// While the desktop's dialog is open nothing is captured yet: only Pause and Stop (always
// offered) can act, whatever else is true of the share; every other phase offers the lot.
TEST(CastActiveControlsRule, TheDesktopsDialogLeavesOnlyPauseAndStop) {
  using P = SharePhase;
  const CastActiveControls all{};
  const CastActiveControls none{
      .shareAudio = false, .fullScreen = false, .switchSource = false, .castMore = false};
  struct Case {
    P phase;
    bool paused, answering, recasting;
    CastActiveControls offered;
  } cases[] = {
      {P::AskingDesktop, false, true, false, none},
      {P::AskingDesktop, true, true, false, none},
      {P::AskingDesktop, false, false, false, none},  // said "not answering", dialog still open
      {P::AskingDesktop, false, true, true, none},    // a re-cast the desktop asks about again
      {P::Connecting, false, true, false, all},
      {P::Capturing, true, true, false, all},
      {P::Live, false, true, false, all},
      {P::Live, true, false, false, all},
      {P::Connecting, false, true, true, all},
  };
  for (const auto& c : cases) {
    CastActiveInputs in{.phase = c.phase,
                        .paused = c.paused,
                        .receiverAnswering = c.answering,
                        .recasting = c.recasting};
    EXPECT_EQ(castActiveControls(in), c.offered)
        << int(c.phase) << c.paused << c.answering << c.recasting;
  }
}

TEST(FloatingBarFrame, CentredAtTheTopOfTheVisibleFrameOfTheMainScreen) {
  struct Case {
    PanelRect visible;
    PanelRect bar;
  } cases[] = {
      {{0, 0, 1440, 875}, {445, 831, 550, 40}},
      // A main screen right of another: the bar must land on it, not at x = 445.
      {{1920, 0, 1440, 875}, {2365, 831, 550, 40}},
      {{-1280, 100, 1280, 700}, {-915, 756, 550, 40}},
      {{}, {-275, -44, 550, 40}},
  };
  for (const auto& c : cases) EXPECT_EQ(floatingBarInitialFrame(c.visible), c.bar);
}

TEST(FloatingBarFrame, CollapseAndExpandKeepTheCentre) {
  PanelRect expanded{445, 831, 550, 40};
  PanelRect collapsed = floatingBarToggledFrame(expanded, true);
  EXPECT_EQ(collapsed, (PanelRect{653.5, 831, 133, 40}));
  EXPECT_DOUBLE_EQ(collapsed.x + collapsed.width / 2, expanded.x + expanded.width / 2);
  EXPECT_EQ(floatingBarToggledFrame(collapsed, false), expanded);
}

TEST(CastPanelVisibility, ByReceiverServerScreenModelAndModeration) {
  struct Case {
    const char* what;
    CastPanelInputs in;
    CastPanelVisibility out;
  } cases[] = {
      {"plain receiver", {}, {}},
      {"multi-screen model", {.multiScreenModel = 1}, {.fullScreen = false}},
      {"no moderation", {.supportsModeration = false}, {.fullScreen = false}},
      {"receiver type 1", {.rxType = 1}, {.roomCamera = false, .castMore = false}},
      {"server type 2",
       {.serverType = 2},
       {.fullScreen = false, .fileShare = false, .roomCamera = false}},
      {"type 1 wins over server type 2",
       {.rxType = 1, .serverType = 2},
       {.roomCamera = false, .castMore = false}},
      {"nameless by address",
       {.connectedByIp = true, .deviceName = " "},
       {.deviceName = false, .addressInNamePlace = true}},
      {"named by address", {.connectedByIp = true, .deviceName = "Room"}, {}},
      {"nameless from the list", {.deviceName = ""}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(castPanelVisibility(c.in), c.out) << c.what;
}

TEST(NameRow, NameIsCutBeforeTheFirstVisibleControlOnTheRight) {
  NameRowInputs base{.name = {120, 30, 50, 24}, .fittedWidth = 200, .disconnectX = 700};
  // No pin: reserve 26; limit the disconnect button.
  auto plain = layoutNameRow(base);
  EXPECT_EQ(plain.name, (PanelRect{120, 30, 200, 24}));
  EXPECT_EQ(plain.signal, (PanelRect{328, 35, 18, 18}));
  EXPECT_FALSE(plain.pin);

  auto withPin = base;
  withPin.pinVisible = true;
  withPin.pinWidth = 20;
  withPin.pinHeight = 20;
  withPin.fullScreenX = 400;
  withPin.castMoreX = 300;  // wins over full screen
  auto cut = layoutNameRow(withPin);
  EXPECT_EQ(cut.name.width, 300 - (20 + 10 + 26) - 8 - 120);
  EXPECT_EQ(cut.signal.x, 120 + cut.name.width + 8);
  ASSERT_TRUE(cut.pin);
  EXPECT_EQ(*cut.pin, (PanelRect{cut.signal.x + 28, 32, 20, 20}));

  auto nothing = base;
  nothing.disconnectX.reset();
  nothing.fittedWidth = 0;
  EXPECT_EQ(layoutNameRow(nothing).name.width, 1);
}

// A preview source that answers only when the test says so.
class FakePreviewSource final : public cast::KRScreenPreviewSource {
 public:
  std::vector<cast::PreviewImageHandler> pending;
  std::vector<uint32_t> windowRequests;
  int displayRequests = 0;
  bool invalidated = false;

  void captureMainDisplayPreviewWithMaxPixelSize(double, cast::PreviewImageHandler) override {}
  void captureCastTargetDisplayPreviewWithMaxPixelSize(double max,
                                                       cast::PreviewImageHandler h) override {
    EXPECT_EQ(max, 1200);
    ++displayRequests;
    pending.push_back(std::move(h));
  }
  void captureDisplayPreviewWithDisplayID(uint32_t, double, cast::PreviewImageHandler) override {}
  void invalidate() override { invalidated = true; }
  void fetchShareableWindowsWithCompletion(cast::ShareableWindowsHandler) override {}
  void captureWindowPreviewWithWindowID(uint32_t id, double, cast::PreviewImageHandler h) override {
    windowRequests.push_back(id);
    pending.push_back(std::move(h));
  }
  void answer(int w, int h) {
    auto handler = std::move(pending.front());
    pending.erase(pending.begin());
    media::RgbaImage image{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 0x80)};
    handler(image);
  }
};

struct PreviewFixture {
  testsupport::VirtualTime time;
  std::vector<std::shared_ptr<FakePreviewSource>> sources;
  std::vector<std::pair<int, int>> shown;
  bool visible = true;
  int sourceType = 0;
  uint32_t windowId = 0;
  CastActivePreview preview{{
      .makeSource =
          [this] {
            sources.push_back(std::make_shared<FakePreviewSource>());
            return sources.back();
          },
      .panelVisible = [this] { return visible; },
      .castSourceType = [this] { return sourceType; },
      .castWindowId = [this] { return windowId; },
      .onImage = [this](const media::RgbaImage& i) { shown.emplace_back(i.width, i.height); },
  }};
};

TEST(CastActivePreview, EveryOneAndAHalfSecondsWithOneCaptureInFlight) {
  PreviewFixture f;
  f.preview.start(false);
  ASSERT_EQ(f.sources.size(), 1u);
  auto& src = *f.sources[0];
  f.time.advanceSeconds(0.49);
  EXPECT_EQ(src.displayRequests, 0) << "the first picture waits half a second";
  f.time.advanceSeconds(0.01);
  EXPECT_EQ(src.displayRequests, 1);
  EXPECT_TRUE(f.shown.empty()) << "placeholder until the first picture";

  // The capture hangs: ticks at 1.5 s and 3 s do not start another one.
  f.time.advanceSeconds(2.6);
  EXPECT_EQ(src.displayRequests, 1);
  src.answer(2880, 1800);  // larger than 1200: scaled down
  ASSERT_EQ(f.shown.size(), 1u);
  EXPECT_EQ(f.shown[0], (std::pair{1200, 750}));

  f.time.advanceSeconds(1.5);  // 4.5 s
  EXPECT_EQ(src.displayRequests, 2);
  src.answer(640, 400);  // small: never enlarged
  EXPECT_EQ(f.shown.back(), (std::pair{640, 400}));

  // Hidden panel: ticks do nothing.
  f.visible = false;
  f.time.advanceSeconds(3);
  EXPECT_EQ(src.displayRequests, 2);
}

TEST(CastActivePreview, WindowSourceAndAHangingCaptureAcrossASourceSwitch) {
  PreviewFixture f;
  f.sourceType = 2;
  f.windowId = 77;
  f.preview.start(true);  // back from the picker: at once
  ASSERT_EQ(f.sources.size(), 1u);
  EXPECT_EQ(f.sources[0]->windowRequests, std::vector<uint32_t>{77});

  // Leaving for the picker while that capture hangs, then coming back: the new source is asked
  // at once and the late answer of the old one is dropped.
  f.preview.stop();
  EXPECT_TRUE(f.sources[0]->invalidated);
  EXPECT_FALSE(f.preview.running());
  f.windowId = 0;  // a window id of 0 previews the display
  f.preview.start(true);
  ASSERT_EQ(f.sources.size(), 2u);
  EXPECT_EQ(f.sources[1]->displayRequests, 1);
  f.sources[0]->answer(100, 100);
  EXPECT_TRUE(f.shown.empty());
  EXPECT_TRUE(f.preview.capturing());
  f.sources[1]->answer(300, 200);
  EXPECT_EQ(f.shown, (std::vector<std::pair<int, int>>{{300, 200}}));
  f.preview.stop();
}

TEST(CastActiveElapsed, TicksEverySecondAndKeepsTheCountUntilAFreshStart) {
  testsupport::VirtualTime time;
  std::vector<std::string> texts;
  CastActiveElapsed elapsed([&](const std::string& t) { texts.push_back(t); });
  elapsed.startFresh();
  ASSERT_EQ(texts, std::vector<std::string>{"00:00"}) << "first tick at once";
  time.advanceSeconds(61);
  EXPECT_EQ(texts.back(), "01:01");
  // A visit to the source picker does not touch the elapsed timer; the next tick continues.
  time.advanceSeconds(1);
  EXPECT_EQ(texts.back(), "01:02");
  elapsed.startFresh();  // a new sharing session
  EXPECT_EQ(texts.back(), "00:00");
  elapsed.stop();
  size_t count = texts.size();
  time.advanceSeconds(5);
  EXPECT_EQ(texts.size(), count);
}

}  // namespace
