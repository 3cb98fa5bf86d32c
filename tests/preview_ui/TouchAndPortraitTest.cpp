/*
 * Tests how mouse, pen and keyboard input becomes text messages, first for the touch overlay alone
 * and then for the portrait window as a whole. The overlay asks its target for permission and
 * hands it the finished text; the window logs its messages in the fake world. Positions are scaled
 * from the view to 1280 by 720, and moves are thinned out by a clock that the tests advance by
 * hand. In the window, touches and toolbar actions wait until a first-frame result of 0 allows
 * control, so most tests call allowControl() first. Typing needs no such leave.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>

#include "preview/ui/ConnectSucceedMirrorTouchOverlayView.h"
#include "preview/ui/VerticalHostPreviewWindowController.h"
#include "preview_ui/PreviewFixture.h"

namespace {

using Log = std::vector<std::string>;

// Stands in for the session: allow is the gate that the overlay asks, and sent keeps the texts in
// the order they were sent.
struct Target : preview::MirrorTouchTarget {
  bool allow = true;
  Log sent;
  bool isAllowControl() const override { return allow; }
  void sendMsgToHost(const std::string& text) override { sent.push_back(text); }
};

// Builds the expected message. The actions seen in these tests are 0 for a press, 1 for a release
// and 2 for a move.
std::string touch(int action, long x, long y) {
  return "MIRRORTOUCHEVENT\r\n" + std::to_string(action) + "\r\n{" + std::to_string(x) + "," +
         std::to_string(y) + "}\r\n";
}

class OverlayTest : public ::testing::Test {
 protected:
  OverlayTest() { overlay_.setSession(&target_); }
  // The overlay is never handed this clock, yet advancing it moves the time that the throttle
  // reads. target_ is declared before overlay_ because the overlay is given a pointer to it and
  // must go first.
  testsupport::VirtualTime time_;
  Target target_;
  preview::ConnectSucceedMirrorTouchOverlayView overlay_;
};

TEST_F(OverlayTest, ThrottleSendsOneMovePer15Milliseconds) {
  overlay_.resize(1600, 900);
  time_.advanceSeconds(1);
  overlay_.handleMouseEvent({100, 100}, 2);
  time_.advanceSeconds(0.010);
  overlay_.handleMouseEvent({110, 100}, 2);  // 10 ms later: dropped
  time_.advanceSeconds(0.010);
  // The gap counts from the last move sent, not from the one dropped 10 ms ago; counted from that
  // one, this move would be lost too. On a 1600 wide view 120 becomes 120 * 1280 / 1600 = 96.
  overlay_.handleMouseEvent({120, 100}, 2);  // 20 ms after the last sent: sent
  EXPECT_EQ(target_.sent, (Log{touch(2, 80, 80), touch(2, 96, 80)}));
}

TEST_F(OverlayTest, ClosedGateAndEmptyViewSendNothing) {
  overlay_.resize(0, 0);
  // The gate is open here, so the zero size alone has to keep both calls quiet.
  overlay_.handleRightMouseUpEvent({5, 5});  // nothing to press on, nothing to divide by
  overlay_.handleMouseEvent({5, 5}, 1);
  EXPECT_TRUE(target_.sent.empty());
  overlay_.resize(1600, 900);
  target_.allow = false;
  // Real Qt events go through sendEvent() here, since whether the overlay accepts them is part of
  // the check. A refused press must also leave no manipulation behind, or the later move would
  // count as a drag.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(800, 450), QPointF(800, 450), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&overlay_, &press);
  EXPECT_FALSE(press.isAccepted());  // passed on to the views below
  EXPECT_FALSE(overlay_.isBeingManipulated());
  // A move with no press sends nothing even when control is allowed.
  target_.allow = true;
  QMouseEvent move(QEvent::MouseMove, QPointF(800, 450), QPointF(800, 450), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&overlay_, &move);
  EXPECT_TRUE(target_.sent.empty());
}

// ---- the portrait window ----

class PortraitTest : public ::testing::Test {
 protected:
  PortraitTest() {
    controller_ = std::make_unique<preview::VerticalHostPreviewWindowController>(world_.env());
    controller_->window()->show();
    // A fixed view size gives round factors: x is scaled by 1280 / 400 = 3.2 and y by 720 / 700.
    controller_->contentView()->resize(400, 700);
  }
  ~PortraitTest() override {
    // Runs whatever the closing window has posted while world_ still exists.
    controller_.reset();
    world_.pump();
  }
  void allowControl() {
    // A result of 0 opens the gate for touches and toolbar buttons. The log is emptied so that
    // tests start from nothing.
    controller_->detectFirstFrameResult(0);
    world_.take();
  }

  previewtest::PreviewWorld world_;
  std::unique_ptr<preview::VerticalHostPreviewWindowController> controller_;
};

TEST_F(PortraitTest, ToolbarBackItemAndSize) {
  EXPECT_EQ(
      controller_->toolbarIdentifiers(),
      (std::vector<std::string>{"homeToolBar", "penToolBar", "backToolBar", "deleteToolBar"}));
  world_.device->serverType = 1;
  // A second window is built after the type has changed, so the test does not ask whether an open
  // one updates its toolbar.
  preview::VerticalHostPreviewWindowController windows(world_.env());
  EXPECT_EQ(windows.toolbarIdentifiers(),
            (std::vector<std::string>{"homeToolBar", "penToolBar", "deleteToolBar"}));
}

TEST_F(PortraitTest, WatchdogTable) {
  controller_->startPreview("10.0.0.5", 1);
  EXPECT_EQ(world_.take(), Log{"TVMirrorStart\r\n0\r\n\r\n"});
  controller_->detectFirstFrameResult(1);
  controller_->detectFirstFrameResult(2);
  // Results 1 and 2 each send the start again, but 5 sends nothing, hence two commands for three
  // calls.
  controller_->detectFirstFrameResult(5);
  EXPECT_EQ(world_.take(), (Log{"TVMirrorStart\r\n0\r\n\r\n", "TVMirrorStart\r\n0\r\n\r\n"}));
  world_.device->veskoSafetyVer = true;
  // With this flag set, the same result 2 that sent a retry above stays silent.
  controller_->detectFirstFrameResult(2);
  EXPECT_TRUE(world_.take().empty());
  EXPECT_FALSE(controller_->isAllowControl());
  controller_->detectFirstFrameResult(0);
  EXPECT_TRUE(controller_->isAllowControl());
  controller_->detectFirstFrameResult(-1);
  EXPECT_TRUE(controller_->isClosed());
}

TEST_F(PortraitTest, AcrossNetworksTheWindowUsesTheReverseCastClient) {
  world_.device->isCrossNetworkMode = true;
  controller_->startPreview("127.0.0.1", 1);
  EXPECT_EQ(world_.take(), Log{"TVMirrorStartV2\r\n0\r\n\r\n"});
  ASSERT_NE(controller_->reverseCastServer(), nullptr);
  EXPECT_TRUE(controller_->reverseCastServer()->isRunning());
  // Closing drops the client at once; the next check needs no pump.
  controller_->close();
  EXPECT_EQ(controller_->reverseCastServer(), nullptr);
}

TEST_F(PortraitTest, TouchesCornersThrottleAndEdges) {
  allowControl();
  world_.time.advanceSeconds(1);
  controller_->mouseDown({0, 0});
  // Sent in the same instant as the press, so a press does not start the 15 ms gap. It scales to
  // 200 * 3.2 = 640 and 350 * 720 / 700 = 360.
  controller_->mouseMoved({200, 350});
  world_.time.advanceSeconds(0.010);
  controller_->mouseMoved({210, 350});  // within 15 ms: dropped
  world_.time.advanceSeconds(0.020);
  // It comes 30 ms after the last move sent, so the throttle is not what drops it: x is 450 in a
  // view 400 wide.
  controller_->mouseMoved({450, 350});  // outside the view: no move
  world_.time.advanceSeconds(0.020);
  controller_->mouseUp({400, 700});
  // Unlike a move, a long press outside the view is still sent and is not held to the frame: -20 *
  // 3.2 = -64, and 710 * 720 / 700 is 730.3, sent as 730.
  controller_->rightMouseUp({-20, 710});
  EXPECT_EQ(world_.take(), (Log{touch(0, 0, 0), touch(2, 640, 360), touch(1, 1280, 720),
                                "SWICHEVENT\r\n1\r\n\r\nTOUCHLOGNPRESS\r\n{-64,730}\r\n"}));
}

TEST_F(PortraitTest, ToolbarButtonsUnderModeration) {
  controller_->sendTVHomeMsg();  // control not allowed yet
  EXPECT_TRUE(world_.take().empty());
  allowControl();
  controller_->sendTVBackMsg();
  controller_->sendTVHomeMsg();
  controller_->sendTVDeleteMsg();
  EXPECT_EQ(world_.take(),
            (Log{"KEYEVENT\r\n4\r\n\r\n", "KEYEVENT\r\n3\r\n\r\n", "CLEAR\r\ntrue\r\n\r\n"}));
  world_.moderator = true;
  world_.device->mirrorModel = 2;
  controller_->sendTVBackMsg();
  controller_->sendTVPenMsg();
  // A forbidden button sends nothing to the receiver and logs a warning that names the action.
  EXPECT_EQ(world_.take(), (Log{"warning TVBack_forbid", "warning TVPen_forbid"}));
  world_.device->mirrorModel = 1;
  controller_->sendTVPenMsg();
  EXPECT_TRUE(controller_->isAnnotation());
  EXPECT_TRUE(controller_->annotationView()->isVisibleTo(controller_->window()));
  // Model 0 would close the window if the pen were being turned on, so this shows that the off
  // path is decided before the model is looked at.
  world_.device->mirrorModel = 0;
  controller_->sendTVPenMsg();  // turning off needs no leave
  EXPECT_FALSE(controller_->isAnnotation());
  EXPECT_EQ(world_.take(), (Log{"DRAW\r\n1\r\n\r\n", "DRAW\r\n0\r\n\r\n"}));
  controller_->sendTVPenMsg();  // turning on with mirrorModel 0 closes the window
  EXPECT_TRUE(controller_->isClosed());
}

TEST_F(PortraitTest, AnnotationCornersAndNoTouchesWhileDrawing) {
  allowControl();
  controller_->sendTVPenMsg();
  world_.take();
  auto* canvas = controller_->annotationView();
  canvas->resize(400, 700);
  canvas->pressAt({0, 0});
  canvas->releaseAt({400, 700});
  // The press sends the pen style before its point, and the release sends its point alone.
  // Coordinates carry six decimals here, while touch texts use whole numbers.
  EXPECT_EQ(world_.take(),
            (Log{"PEN_STYLE\r\n-65536\r\n3\r\n\r\n", "PAINT_MSG\r\n0 0.000000 0.000000\r\n\r\n",
                 "PAINT_MSG\r\n1 1280.000000 720.000000\r\n\r\n"}));
  EXPECT_EQ(canvas->strokeCount(), 1u);
  world_.time.advanceSeconds(2);
  canvas->pressAt({10, 10});  // a stroke begun after the first release
  // Now 3 s after the first release. The second stroke is still held down and only 1 s old, yet
  // the wipe takes it as well, so a new press does not put the wipe off.
  world_.time.advanceSeconds(1);
  EXPECT_EQ(canvas->strokeCount(), 0u);  // the first wipe takes every stroke
  controller_->mouseDown({10, 10});      // the canvas has the mouse: no touch text
  EXPECT_EQ(world_.take().size(), 2u);   // only the canvas's press (style and point)
  // Closing while annotating: the stop first, then the annotation off.
  controller_->close();
  EXPECT_EQ(world_.take(), (Log{"TVMirrorStop\r\n0\r\n\r\n", "DRAW\r\n0\r\n\r\n"}));
  // The window event does not come with the close itself but from a timer that 0.1 s is enough to
  // reach.
  world_.time.advanceSeconds(0.1);
  EXPECT_EQ(world_.take(), Log{"ifpWindowWillClose"});
}

TEST_F(PortraitTest, TypingAndEditingKeys) {
  auto* field = controller_->inputField();
  field->setText("");
  field->insert("abc");  // a paste: one message
  // One character but two UTF-16 units, so the count in front of the text must be 2.
  QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  field->insert(emoji);
  field->insert("a\nb");  // a line break is an Enter key, never inside CONTENT
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(field, &release);
  // A released letter sends no key event, because its text already goes out through the field;
  // otherwise it would arrive twice.
  QKeyEvent letter(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
  QApplication::sendEvent(field, &letter);
  EXPECT_EQ(world_.take(),
            (Log{"CONTENT\r\n1\r\n3 abc\r\n\r\n", "CONTENT\r\n1\r\n2 \xF0\x9F\x98\x80\r\n\r\n",
                 "CONTENT\r\n1\r\n1 a\r\n\r\n", "KEYEVENT\r\n66\r\n\r\n",
                 "CONTENT\r\n1\r\n1 b\r\n\r\n", "KEYEVENT\r\n66\r\n\r\n"}));
  // The field is emptied after it sends, so each insert carries just the new text and not all that
  // was typed before.
  EXPECT_TRUE(field->text().isEmpty());
}

TEST_F(PortraitTest, PolledModeSendsNoTouchesButTyping) {
  world_.device->tvmirIsSream = false;
  // Needs a window of its own, built after the flag is cleared. Starting it sends no start
  // command, and the touch and the home button are dropped, so the typed x is the whole log.
  preview::VerticalHostPreviewWindowController polled(world_.env());
  polled.startPreview("10.0.0.5", 1);
  polled.mouseDown({10, 10});
  polled.sendTVHomeMsg();
  polled.inputField()->insert("x");
  EXPECT_EQ(world_.take(), Log{"CONTENT\r\n1\r\n1 x\r\n\r\n"});
  polled.close();
}

}  // namespace
