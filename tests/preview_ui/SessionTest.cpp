/*
 * Drives a mirror session, and then the panel that owns one, against a fake world whose clock
 * moves only when a test advances it. Commands to the receiver, delegate calls and window events
 * land in one shared log, so a test checks their order as well as their presence. A test starts a
 * preview, advances time or hands in a picture, and then empties the log with take(). Where a stop
 * or a click is finished by posted work, pump() has to run before the result is read. The panel
 * tests also follow the overlay as it moves between the panel and the full-screen window.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include "platform/ui/Identifiers.h"
#include "preview/ui/ConnectSucceedMirrorSession.h"
#include "preview/ui/ConnectSucceedMirrorTouchOverlayView.h"
#include "preview/ui/MirrorActivePanel.h"
#include "preview_ui/PreviewFixture.h"
#include "shell/ToastManager.h"

namespace {

using Log = std::vector<std::string>;
using previewtest::kStart;
// The start text expected across networks, at the points where kStart is expected otherwise.
const std::string kStartV2 = "TVMirrorStartV2\r\n0\r\n\r\n";
using previewtest::kStop;

// Writes into the same log as the receiver's commands, which is what lets a test see that
// "didStop" follows kStop. Seconds and pictures are kept out of the log so that they do not
// clutter the expected lists.
struct SessionEvents : preview::ConnectSucceedMirrorSessionDelegate {
  explicit SessionEvents(Log& log) : log(log) {}
  void mirrorSessionDidStop(preview::ConnectSucceedMirrorSession&) override {
    log.push_back("didStop");
  }
  void mirrorSessionDidUpdateElapsedSeconds(preview::ConnectSucceedMirrorSession&,
                                            int64_t s) override {
    seconds = s;
  }
  // Called for each picture that the running session shows, not just the first: two pictures leave
  // the count at 2.
  void mirrorSessionDidReceiveFirstFrame(preview::ConnectSucceedMirrorSession&) override {
    pictures++;
  }
  void mirrorSessionDidDetectFirstFrameResult(preview::ConnectSucceedMirrorSession&,
                                              int64_t r) override {
    log.push_back("watchdog " + std::to_string(r));
  }
  Log& log;
  // Starts at -1 so that a reported 0 can be told from no report at all.
  int64_t seconds = -1;
  int pictures = 0;
};

class SessionTest : public ::testing::Test {
 protected:
  // Members are built in the order of their declaration: world_ has to come first because events_
  // keeps a reference to its log and session_ takes its environment. Destruction runs the other
  // way, so the session goes while its container and listener still exist.
  SessionTest() : events_(world_.log), session_(world_.env()) {
    container_.resize(640, 360);
    session_.setDelegate(&events_);
    session_.attachPreviewContainer(&container_);
  }
  // Detaching the listener first means that tearing down a running session makes no more calls
  // into events_.
  ~SessionTest() override { session_.setDelegate(nullptr); }

  previewtest::PreviewWorld world_;
  SessionEvents events_;
  QWidget container_;
  preview::ConnectSucceedMirrorSession session_;
};

TEST_F(SessionTest, StartCommandRetriesAtMostTwiceThenTheWatchdogEndsThePreview) {
  session_.startPreviewWithHostIP("10.0.0.5", 1);
  session_.startPreviewWithHostIP("10.0.0.5", 1);  // running: nothing
  EXPECT_TRUE(session_.isRunning());
  EXPECT_EQ(world_.take(), Log{kStart});
  // Two steps of 2.5 s, each bringing one more start command. The watchdog's own report 1 falls
  // between them, so retries and watchdog run on separate schedules.
  world_.time.advanceSeconds(2.5);
  world_.time.advanceSeconds(2.5);
  EXPECT_EQ(world_.take(), (Log{kStart, "watchdog 1", kStart}));
  world_.time.advanceSeconds(7.0);  // 12 s: the watchdog gives up
  world_.pump();
  // No third retry appears in these 7 s. The watchdog's -1 is reported before the stop command,
  // and the delegate hears of the stop before the window event is logged.
  EXPECT_EQ(world_.take(),
            (Log{"watchdog 2", "watchdog -1", kStop, "didStop", "ifpWindowWillClose"}));
  EXPECT_FALSE(session_.isRunning());
  EXPECT_EQ(events_.seconds, 0) << "no picture ever came: the clock never ran";
  session_.stopPreview();  // idle: nothing
  EXPECT_TRUE(world_.take().empty());
}

TEST_F(SessionTest, APictureStopsTheRetriesAndAPictureAfterTheStopIsNotShown) {
  session_.startPreviewWithHostIP("10.0.0.5", 1);
  world_.time.advanceSeconds(2.5);
  // At 3 s one retry has gone out and the second, due at 5 s, has not. The picture that follows
  // must cancel that second one.
  world_.time.advanceSeconds(0.5);
  session_.h264Decoder(previewtest::solidPicture(16, 9, 0, 0, 255));
  // This takes the clock to 8 s, past the time of the second retry. The log holds just the first
  // start and one retry, while the watchdog still reports 2, so a picture ends the retries but not
  // the reports.
  world_.time.advanceSeconds(5);
  EXPECT_EQ(world_.take(), (Log{kStart, kStart, "watchdog 1", "watchdog 2"}));
  EXPECT_EQ(events_.pictures, 1);
  ASSERT_NE(session_.previewVideoLayer(), nullptr);
  EXPECT_TRUE(session_.previewVideoLayer()->hasPicture());
  ASSERT_NE(session_.previewTouchOverlay(), nullptr);

  // With the window open each picture is shown twice.
  session_.showFullscreenWindowRelativeToWindow(nullptr);
  ASSERT_TRUE(session_.isFullscreenVisible());
  EXPECT_EQ(session_.fullscreenController()->window()->minimumSize(), QSize(480, 270));
  session_.h264Decoder(previewtest::solidPicture(16, 9, 0, 255, 0));
  ASSERT_NE(session_.fullscreenVideoLayer(), nullptr);
  // Both layers must show the new green picture. The inline layer held a blue one before, so a
  // layer that was not refreshed would fail here.
  EXPECT_EQ(session_.fullscreenVideoLayer()->image().pixelColor(1, 1), QColor(0, 255, 0));
  EXPECT_EQ(session_.previewVideoLayer()->image().pixelColor(1, 1), QColor(0, 255, 0));

  session_.stopPreview();
  EXPECT_FALSE(session_.isFullscreenVisible());
  EXPECT_EQ(session_.previewVideoLayer(), nullptr);
  // A decoder may still deliver a picture after the stop. It must not be counted or bring a layer
  // back, so the count stays at 2.
  session_.h264Decoder(previewtest::solidPicture(16, 9, 255, 0, 0));
  EXPECT_EQ(events_.pictures, 2);
  EXPECT_EQ(session_.previewVideoLayer(), nullptr);
}

TEST_F(SessionTest, ReceiversWithoutAStreamArePolledAndGetNoCommands) {
  world_.device->tvmirIsSream = false;
  session_.startPreviewWithHostIP("10.0.0.5", 2);
  world_.time.advanceSeconds(10);
  session_.stopPreview();
  // Ten seconds pass with no start command, no retry and no watchdog report, and the stop sends
  // nothing either. The two closing events still come, so listeners need no special case for this
  // mode.
  EXPECT_EQ(world_.take(), (Log{"didStop", "ifpWindowWillClose"}));
}

TEST_F(SessionTest, AcrossNetworksEveryStartMakesANewReverseCastClient) {
  world_.device->isCrossNetworkMode = true;
  session_.startPreviewWithHostIP("127.0.0.1", 1);
  preview::KRReverseCastServer* first = session_.reverseCastServer();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isRunning());
  // Reaches the retry, which sends the V2 text again and must leave a client in place.
  world_.time.advanceSeconds(2.5);
  EXPECT_NE(session_.reverseCastServer(), nullptr);
  EXPECT_EQ(world_.take(), (Log{kStartV2, kStartV2}));
  session_.stopPreview();
  EXPECT_EQ(session_.reverseCastServer(), nullptr);
  // The stop text is the same kStop as on a local network; only the start differs. The client is
  // gone once stopPreview() returns.
  EXPECT_EQ(world_.take(), (Log{kStop, "didStop", "ifpWindowWillClose"}));
}

TEST_F(SessionTest, TheReceiversAbnormalEndStopsThePreview) {
  session_.startPreviewWithHostIP("10.0.0.5", 1);
  // Empties the log of the start command so that the final check sees only what the abnormal end
  // causes.
  world_.take();
  world_.decoder.exitPreviewForAbnormalBySelf();  // from the library's thread in real life
  world_.pump();
  EXPECT_EQ(world_.take(), (Log{kStop, "didStop", "ifpWindowWillClose"}));
}

// ---- the mirror active panel ----

class PanelTest : public ::testing::Test {
 protected:
  PanelTest() : panel_(world_.env()) {
    panel_.resize(900, 500);
    // The callback writes to world_.log. As panel_ is declared after world_ it is destroyed first,
    // so the log outlives any call made on the way down.
    panel_.onEnded = [this] { world_.log.push_back("panelEnded"); };
  }
  previewtest::PreviewWorld world_;
  preview::MirrorActivePanel panel_;
};

TEST_F(PanelTest, StartShowsTextsAndTheElapsedTime) {
  world_.device->mDevicename = "";
  panel_.connectSucceed_startMirrorActiveUIWithType(1);
  // A configuration packet arrives, so the watchdog reports the stream started.
  const std::string config = std::string("\x00\x00\x00\x01\x67\x42\x00\x1e", 8);
  world_.decoder.decodeFrameData(reinterpret_cast<const uint8_t*>(config.data()), config.size(), 0,
                                 "10.0.0.5");
  EXPECT_EQ(panel_.mirrorPermissionUIState(), 3);
  EXPECT_EQ(panel_.mirrorElapsedLabel()->text(), "00:00");
  EXPECT_EQ(panel_.mirrorSourceDeviceLabel()->text(), "");
  // isVisibleTo() tells whether the widget would show if the panel did, so these checks do not
  // depend on the panel being on screen.
  EXPECT_TRUE(panel_.mirrorPreviewPlaceholderView()->isVisibleTo(&panel_));
  // Waiting for the receiver's picture is not mirroring yet: no badge, no toast, no clock.
  auto& toasts = korvia::ToastManager::sharedManager();
  world_.time.advanceSeconds(5);
  EXPECT_EQ(panel_.mirrorElapsedLabel()->text(), "00:00");
  EXPECT_FALSE(panel_.mirrorMirroringBadge()->isVisibleTo(&panel_));
  EXPECT_FALSE(panel_.mirrorPreviewInteractMirroringBadge()->isVisibleTo(&panel_));
  EXPECT_EQ(toasts.currentToastView(), nullptr);
  // The first picture is what turns waiting into mirroring: it hides the placeholder, shows the
  // badge and the toast, and starts the clock. Hence 2 s later the label reads 00:02 and not
  // 00:07.
  panel_.mirrorSession()->h264Decoder(previewtest::solidPicture(16, 9, 0, 0, 255));
  EXPECT_FALSE(panel_.mirrorPreviewPlaceholderView()->isVisibleTo(&panel_));
  EXPECT_TRUE(panel_.mirrorMirroringBadge()->isVisibleTo(&panel_));
  ASSERT_NE(toasts.currentTextLabel(), nullptr);
  EXPECT_EQ(toasts.currentTextLabel()->text(), "Showing the screen of ");
  world_.time.advanceSeconds(2);
  EXPECT_EQ(panel_.mirrorElapsedLabel()->text(), "00:02");
  // Calls the delegate method directly to check a long time without advancing an hour: 3725 s is
  // 62 minutes and 5 seconds.
  panel_.mirrorSessionDidUpdateElapsedSeconds(*panel_.mirrorSession(), 3725);
  EXPECT_EQ(panel_.mirrorElapsedLabel()->text(), "62:05");
  panel_.mirrorSession()->h264Decoder(previewtest::solidPicture(16, 9, 0, 0, 255));
  EXPECT_FALSE(panel_.mirrorPreviewPlaceholderView()->isVisibleTo(&panel_));
  // The toast ends with the run that it tells of, not after its own time.
  ASSERT_NE(toasts.currentTextLabel(), nullptr);
  panel_.connectSucceed_mirrorStopTapped();
  EXPECT_EQ(toasts.currentToastView(), nullptr);
  EXPECT_FALSE(panel_.mirrorMirroringBadge()->isVisibleTo(&panel_));
  world_.pump();
  EXPECT_EQ(panel_.mirrorPermissionUIState(), 0);
  // Three starts are the first one and two retries within the 5 s of waiting, so the configuration
  // packet alone did not stop the retries. "panelEnded" comes last, after the stop command and the
  // window event.
  EXPECT_EQ(world_.take(),
            (Log{kStart, kStart, kStart, kStop, "ifpWindowWillClose", "panelEnded"}));
}

TEST_F(PanelTest, AStaleStopCallbackLeavesTheNextRunAlone) {
  panel_.connectSucceed_startMirrorActiveUIWithType(1);
  // A start while up ends the running preview (its stop callback comes later) and starts anew.
  panel_.connectSucceed_startMirrorActiveUIWithType(2);
  // Delivers the first run's late stop callback while the second run is up. If the panel took it
  // for the current run, the state would drop to 0 and the new session would end.
  world_.pump();
  EXPECT_EQ(panel_.mirrorPermissionUIState(), 3);
  EXPECT_TRUE(panel_.mirrorSession()->isRunning());
  // The old run is closed in full, "panelEnded" included, before the second start command goes
  // out.
  EXPECT_EQ(world_.take(), (Log{kStart, kStop, "ifpWindowWillClose", "panelEnded", kStart}));
}

TEST_F(PanelTest, APreviewThatStopsByItselfEndsThePanel) {
  panel_.connectSucceed_startMirrorActiveUIWithType(1);
  world_.time.advanceSeconds(12);  // no stream: the watchdog's -1 stops the preview
  world_.pump();
  EXPECT_EQ(panel_.mirrorPermissionUIState(), 0);
  EXPECT_FALSE(panel_.isVisibleTo(nullptr));
  Log log = world_.take();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "panelEnded");
}

TEST_F(PanelTest, FullScreenCarriesTheInteractOverlayAndRestoreBringsItBack) {
  panel_.connectSucceed_startMirrorActiveUIWithType(1);
  // Sets the time before going full screen, so the overlay's own label must already carry it: 75 s
  // is 01:15.
  panel_.mirrorSessionDidUpdateElapsedSeconds(*panel_.mirrorSession(), 75);
  panel_.connectSucceed_mirrorFullscreenTapped();
  auto* session = panel_.mirrorSession();
  ASSERT_TRUE(session->isFullscreenVisible());
  QWidget* content = session->fullscreenController()->videoContainerView();
  EXPECT_EQ(panel_.mirrorPreviewInteractOverlay()->parentWidget(), content);
  // isHidden() reads the widget's own flag whatever its parents do, so the badges can be checked
  // while the overlay around them is not shown. Full screen swaps the two badges, and the restore
  // below swaps them back.
  EXPECT_TRUE(panel_.mirrorPreviewInteractYouBadge()->isHidden());
  EXPECT_FALSE(panel_.mirrorPreviewInteractTimerBadge()->isHidden());
  EXPECT_EQ(panel_.mirrorPreviewInteractElapsedLabel()->text(), "01:15");
  panel_.connectSucceed_setMirrorPreviewInteractOverlayVisible(true);
  EXPECT_TRUE(panel_.mirrorPreviewInteractOverlay()->isVisibleTo(content));

  panel_.connectSucceed_mirrorRestoreTapped();
  world_.pump();
  EXPECT_FALSE(session->isFullscreenVisible());
  EXPECT_EQ(panel_.mirrorPreviewInteractOverlay()->parentWidget(),
            panel_.mirrorPreviewContainerView());
  EXPECT_FALSE(panel_.mirrorPreviewInteractOverlay()->isVisibleTo(&panel_));
  EXPECT_FALSE(panel_.mirrorPreviewInteractYouBadge()->isHidden());
  EXPECT_TRUE(panel_.mirrorPreviewInteractTimerBadge()->isHidden());
  // Over the panel the pointer never brings the overlay up.
  panel_.mirrorPreviewContainerView()->briskoPointerInsideChanged(true);
  EXPECT_FALSE(panel_.mirrorPreviewInteractOverlay()->isVisibleTo(&panel_));
}

// In the full-screen window the controls catch their clicks (and act) while every other click
// lands on the picture's touch layer; Escape leaves the window.
TEST_F(PanelTest, InFullScreenTheControlsActAndOnlyThePictureTakesTouches) {
  panel_.connectSucceed_startMirrorActiveUIWithType(1);
  panel_.connectSucceed_mirrorFullscreenTapped();
  auto* session = panel_.mirrorSession();
  ASSERT_TRUE(session->isFullscreenVisible());
  QWidget* content = session->fullscreenController()->videoContainerView();
  panel_.connectSucceed_setMirrorPreviewInteractOverlayVisible(true);
  // A picture arrives: the touch layer is laid over the picture again.
  session->h264Decoder(previewtest::solidPicture(16, 9, 0, 0, 255));
  // Looks a control up by its identifier among all descendants of the full-screen content, and
  // gives null if there is none. The assertion below stops the test before a null could be used.
  auto named = [&](const char* id) -> QWidget* {
    for (auto* w : content->findChildren<QWidget*>())
      if (ui::identifier(w) == id) return w;
    return nullptr;
  };
  // Finds the widget that a real click at the centre of w would reach. It may be a child of the
  // control, such as its label, so the loop below accepts descendants too.
  auto hitOn = [&](QWidget* w) { return content->childAt(w->mapTo(content, w->rect().center())); };
  QWidget* restore = named("mirrorRestore");
  QWidget* stop = named("mirrorInteractStop");
  ASSERT_TRUE(restore && stop);
  for (QWidget* control : {restore, stop}) {
    QWidget* hit = hitOn(control);
    EXPECT_TRUE(hit == control || control->isAncestorOf(hit)) << ui::identifier(control);
  }
  // Halfway across and a third of the way down, a spot expected to be clear of the controls.
  QWidget* beside = content->childAt(content->width() / 2, content->height() / 3);
  EXPECT_TRUE(dynamic_cast<preview::ConnectSucceedMirrorTouchOverlayView*>(beside))
      << "a click on the picture is a touch";

  world_.take();
  // mouseClick() delivers straight to the widget it is given and does no hit test of its own, so
  // the target comes from hitOn().
  QTest::mouseClick(hitOn(restore), Qt::LeftButton);
  world_.pump();
  EXPECT_FALSE(session->isFullscreenVisible());
  EXPECT_TRUE(world_.take().empty()) << "nothing went to the receiver";

  panel_.connectSucceed_mirrorFullscreenTapped();
  ASSERT_TRUE(session->isFullscreenVisible());
  QTest::keyClick(session->fullscreenController()->window(), Qt::Key_Escape);
  world_.pump();
  EXPECT_FALSE(session->isFullscreenVisible());
  EXPECT_TRUE(session->isRunning()) << "Escape only leaves the window";
}

}  // namespace
