/*
 * Tests the Qt widget layer from small conversions up to whole windows: frames, styled views,
 * window controllers, application-wide events, hover, modal runs, frame animation, assets, status
 * items and drawn glyphs. The tests build real widgets and drive them directly, by sending events,
 * clicking through the registry or advancing a virtual clock, and then read the result back from
 * the widgets. Windows are found by the name given to their controller, and controls by the
 * identifier set on them. The asset directory, the language and the modal hook outlive a single
 * test, so the tests that change them set them again before they end.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QWindow>
#include <filesystem>
#include <fstream>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ApplicationEvents.h"
#include "platform/ui/Assets.h"
#include "platform/ui/FlipBook.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Glyphs.h"
#include "platform/ui/Hover.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/ModalRun.h"
#include "platform/ui/StatusItem.h"
#include "platform/ui/StyledView.h"
#include "platform/ui/WindowController.h"
#include "support/VirtualTime.h"

namespace {

// An unflipped frame measures y upwards from the parent's bottom edge, so Qt's y is parentHeight -
// y - height: 576 - 0 - 40 = 536 for the first case, and 100 - (-10) - 20 = 90 for the overhanging
// one. The same formula undoes itself, which is why each case is checked in both directions.
TEST(Geometry, BottomLeftFramesConvertOnceBothWays) {
  struct Case {
    ui::Rect frame;
    double parentHeight;
    bool flipped;
    QRect qt;
  };
  const Case cases[] = {
      {{0, 0, 100, 40}, 576, false, QRect(0, 536, 100, 40)},   // bottom edge
      {{10, 536, 50, 40}, 576, false, QRect(10, 0, 50, 40)},   // top edge
      {{10, 20, 30, 40}, 576, true, QRect(10, 20, 30, 40)},    // flipped parent: as given
      {{-5, -10, 20, 20}, 100, false, QRect(-5, 90, 20, 20)},  // overhanging below
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::toQt(c.frame, c.parentHeight, c.flipped), c.qt);
    EXPECT_EQ(ui::fromQt(c.qt, c.parentHeight, c.flipped), c.frame);
  }
  QWidget parent;
  parent.resize(200, 100);
  QWidget child(&parent);
  // Here the height comes from the parent widget itself: 100 - 10 - 20 = 70.
  ui::setFrame(&child, {10, 10, 30, 20});
  EXPECT_EQ(child.geometry(), QRect(10, 70, 30, 20));
  // The flag sits on the parent, and both setFrame and frame follow it. The frame is set again
  // after the change, so the test does not depend on existing children being moved.
  ui::setFlipped(&parent, true);
  ui::setFrame(&child, {10, 10, 30, 20});
  EXPECT_EQ(child.geometry(), QRect(10, 10, 30, 20));
  EXPECT_EQ(ui::frame(&child), (ui::Rect{10, 10, 30, 20}));
}

TEST(StyledView, KeepsItsLookAndTurnsAShadowBelowIntoQtsOffset) {
  ui::StyledView view;
  view.resize(100, 40);
  view.setBackgroundColor(QColor(10, 30, 48, 128));
  view.setCornerRadius(10);
  view.setBorder(1, QColor(255, 255, 255, 38));
  view.setClipsToBounds(true);
  EXPECT_EQ(view.backgroundColor().alpha(), 128);
  // Clipping to the rounded corners shows up as a widget mask, and turning it off must clear the
  // mask again.
  EXPECT_FALSE(view.mask().isEmpty());
  // The shadow's offset counts y upwards like the frames do, so -4 means below the view and
  // becomes +4 in Qt, where y grows downwards.
  view.setShadow(ui::Shadow{Qt::black, 0.2, QPointF(0, -4), 8, std::nullopt});
  auto* effect = qobject_cast<QGraphicsDropShadowEffect*>(view.graphicsEffect());
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(effect->offset(), QPointF(0, 4));  // below the view on screen
  EXPECT_NEAR(effect->color().alphaF(), 0.2, 0.01);
  // Qt deletes a widget's effect when it is replaced, so the effect pointer must not be used after
  // this call.
  view.setShadow(std::nullopt);
  EXPECT_EQ(view.graphicsEffect(), nullptr);
  view.setClipsToBounds(false);
  EXPECT_TRUE(view.mask().isEmpty());
  // It paints without a display.
  QImage image(100, 40, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  view.render(&image);
  // The middle pixel lies clear of the border and the rounded corners, so its alpha can only come
  // from the fill.
  EXPECT_GT(qAlpha(image.pixel(50, 20)), 0);
}

// The origin is the parent's origin plus half the difference in size: 100 + (960 - 400) / 2 = 380
// across and 100 + (576 - 200) / 2 = 288 down. A larger dialog makes the difference negative and
// overhangs equally on both sides, 100 + (200 - 400) / 2 = 0. An odd difference drops its half
// pixel, so 201 / 2 gives 100.
TEST(WindowController, CentresOverTheParentAndOverhangsEvenly) {
  struct Case {
    QRect parent;
    QSize size;
    QPoint origin;
  };
  const Case cases[] = {
      {QRect(100, 100, 960, 576), QSize(400, 200), QPoint(380, 288)},
      {QRect(100, 100, 200, 100), QSize(400, 300), QPoint(0, 0)},  // larger than the parent
      {QRect(0, 0, 301, 101), QSize(100, 100), QPoint(100, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::WindowController::centredOver(c.parent, c.size).topLeft(), c.origin);
  }
}

TEST(WindowController, ShowRelativeToWindowPlacesTheDialogOverItsParent) {
  QWidget parent;
  parent.setGeometry(100, 100, 960, 576);
  parent.show();
  ui::WindowController dialog("TestDialog", QSize(400, 200));
  // Without a parent the call shows nothing at all, rather than placing the dialog somewhere else.
  dialog.showRelativeToWindow(nullptr);
  EXPECT_FALSE(dialog.window()->isVisible());
  dialog.showRelativeToWindow(&parent);
  EXPECT_TRUE(dialog.window()->isVisible());
  QRect pf = parent.geometry();
  QRect df = dialog.window()->geometry();
  // QRect::center rounds to whole pixels, hence the tolerance of one.
  EXPECT_NEAR(df.center().x(), pf.center().x(), 1);
  EXPECT_NEAR(df.center().y(), pf.center().y(), 1);
  EXPECT_EQ(ui::findWindow("TestDialog"), dialog.window());
  dialog.setLevel(ui::WindowLevel::Floating);
  EXPECT_TRUE(dialog.window()->windowFlags() & Qt::WindowStaysOnTopHint);
  // Qt hides a visible window when its flags change, so a change of level has to show it again.
  EXPECT_TRUE(dialog.window()->isVisible());
  dialog.close();
  EXPECT_EQ(ui::findWindow("TestDialog"), nullptr);
}

TEST(Registry, FindsControlsByIdentifierAndClicksThemAtOnce) {
  ui::WindowController dialog("ClickDialog", QSize(200, 100));
  auto* button = new QPushButton("OK", dialog.window());
  ui::setIdentifier(button, "confirm");
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  dialog.showWindow();
  QWidget* w = ui::findWindow("ClickDialog");
  ASSERT_EQ(w, dialog.window());
  EXPECT_EQ(ui::findButton(w, "confirm"), button);
  // The click count is read straight afterwards with no turn of the event loop, so the click must
  // be delivered inside the call. The result says whether a button was really clicked: an unknown
  // identifier and a disabled button both give false.
  EXPECT_TRUE(ui::clickButton(w, "confirm"));
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(ui::clickButton(w, "nope"));
  button->setEnabled(false);
  EXPECT_FALSE(ui::clickButton(w, "confirm"));
  EXPECT_EQ(clicks, 1);
}

TEST(ApplicationEvents, WindowWillCloseIsPostedForAnyWindow) {
  ui::ApplicationEvents::install();
  std::vector<QWidget*> closed;
  auto obs = foundation::NotificationCenter::defaultCenter().addObserver(
      ui::kWindowWillCloseNotification,
      [&](const foundation::Notification& n) { closed.push_back(*n.objectAs<QWidget*>()); });
  ui::WindowController a("A", QSize(100, 100)), b("B", QSize(100, 100));
  a.showWindow();
  b.showWindow();
  // One window closes through its controller and the other through the widget itself. Both must
  // post, with the window as the notification's object, in the order of closing.
  b.close();
  a.window()->close();
  EXPECT_EQ(closed, (std::vector<QWidget*>{b.window(), a.window()}));
  b.close();  // already closed: nothing more
  EXPECT_EQ(closed.size(), 2u);
}

TEST(ApplicationEvents, MouseMonitorSeesPressesAndCanSwallowThem) {
  ui::WindowController dialog("MouseDialog", QSize(200, 100));
  auto* button = new QPushButton("Press", dialog.window());
  button->setGeometry(0, 0, 200, 100);
  int pressed = 0;
  QObject::connect(button, &QPushButton::pressed, [&] { ++pressed; });
  dialog.showWindow();
  // The native handle exists only once the window has been shown.
  QWindow* handle = dialog.window()->windowHandle();
  ASSERT_NE(handle, nullptr);
  // The events go to the native window, not to the button, so that Qt's own delivery picks the
  // widget under the point. The release after each press leaves no button held when the next press
  // starts.
  auto press = [&] {
    QPointF local(50, 50);
    QPointF global = dialog.window()->mapToGlobal(local.toPoint());
    QMouseEvent down(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &up);
  };
  QWidget* seenTarget = nullptr;
  bool swallow = true;
  // Returning true keeps the press from the button. The pressed count therefore stays at 0 while
  // swallowing, goes to 1 when the monitor lets presses through, and to 2 once it is removed.
  auto monitor = ui::ApplicationEvents::addLocalMouseDownMonitor([&](QWidget* target, QPoint) {
    seenTarget = target;
    return swallow;
  });
  press();
  EXPECT_EQ(seenTarget, button);
  EXPECT_EQ(pressed, 0);
  swallow = false;
  press();
  EXPECT_EQ(pressed, 1);
  monitor.remove();
  seenTarget = nullptr;
  press();
  EXPECT_EQ(seenTarget, nullptr);
  EXPECT_EQ(pressed, 2);
}

TEST(Hover, EnterAndLeaveAreReportedOnceEach) {
  QWidget view;
  std::vector<bool> seen;
  auto* tracker = ui::HoverTracker::track(&view, [&](bool inside) { seen.push_back(inside); });
  QEvent enter(QEvent::Enter), leave(QEvent::Leave);
  QCoreApplication::sendEvent(&view, &enter);
  QCoreApplication::sendEvent(&view, &enter);  // already inside
  EXPECT_TRUE(tracker->isInside());
  QCoreApplication::sendEvent(&view, &leave);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  ui::setHandCursor(&view);
  EXPECT_EQ(view.cursor().shape(), Qt::PointingHandCursor);
}

TEST(ModalRun, ATestHookAnswersForTheDialog) {
  QDialog dialog;
  std::vector<QDialog*> asked;
  // The hook's value becomes the result of run, so nobody has to answer the dialog.
  ui::ModalRun::setHook([&](QDialog* d) -> std::optional<int> {
    asked.push_back(d);
    return QDialog::Accepted;
  });
  EXPECT_EQ(ui::ModalRun::run(&dialog), QDialog::Accepted);
  EXPECT_EQ(asked, std::vector<QDialog*>{&dialog});
  // The hook refers to a local vector and must not outlive this test.
  ui::ModalRun::setHook(nullptr);
}

TEST(FlipBook, StepsOnTheSchedulersTimer) {
  // Declared before the books, so the virtual clock is in place when their timers start and is
  // still there when they are destroyed.
  testsupport::VirtualTime time;
  QLabel label;
  std::vector<QPixmap> frames;
  for (int i = 0; i < 3; ++i) {
    QPixmap p(4, 4);
    // Each frame has its own red value, 0, 100 or 200, so the label's pixel tells which one is
    // shown.
    p.fill(QColor(i * 100, 0, 0));
    frames.push_back(p);
  }
  ui::FlipBook book(&label, frames, foundation::milliseconds(100), true);
  book.start();
  EXPECT_EQ(book.currentFrame(), 0u);
  time.advance(foundation::milliseconds(100));
  EXPECT_EQ(book.currentFrame(), 1u);
  time.advance(foundation::milliseconds(200));
  EXPECT_EQ(book.currentFrame(), 0u);  // wrapped round
  EXPECT_EQ(label.pixmap().toImage().pixelColor(0, 0), QColor(0, 0, 0));
  book.stop();
  // One second is ten intervals; a book still running would have reached frame 10 % 3 = 1, so
  // staying at 0 proves that it stopped.
  time.advance(foundation::seconds(1));
  EXPECT_EQ(book.currentFrame(), 0u);

  ui::FlipBook once(&label, frames, foundation::milliseconds(100), false);
  once.start();
  // Ten intervals pass but there are only three frames: without repeating, the book stays on the
  // last one and stops by itself.
  time.advance(foundation::seconds(1));
  EXPECT_EQ(once.currentFrame(), 2u);
  EXPECT_FALSE(once.isRunning());
}

// Gives each test a small asset directory of its own, with two languages and one image, and points
// Assets at it.
class AssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's files.
    dir_ = std::filesystem::temp_directory_path() / ("korvia-assets-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "localization");
    std::filesystem::create_directories(dir_ / "images");
    // The raw string needs the delimiter j because the text itself contains a bracket followed by
    // a quote, which would end a plain one. The stream is a temporary, so the file is closed and
    // complete when the statement ends.
    std::ofstream(dir_ / "localization" / "en.json")
        << R"j({"Hello": "Hello", "Count": "%d of %@ (%%)", "Quit": "Quit"})j";
    std::ofstream(dir_ / "localization" / "de.json") << R"({"Quit": "Beenden"})";
    QPixmap p(8, 6);
    p.fill(Qt::red);
    p.save(QString::fromStdString((dir_ / "images" / "dot one.png").string()));
    ui::Assets::setDirectory(dir_);
  }
  void TearDown() override {
    // Assets returns to the shared test directory before this one is deleted, so it never points
    // at a removed path.
    ui::Assets::setDirectory(KORVIA_TEST_ASSETS_DIR);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

// Placeholders take the arguments in order whatever their type letter, and the text goes in as
// given: %5.1f with "x" yields "x", neither padded nor rounded. A missing argument leaves an empty
// place, hence the two spaces in "3 of  (%)", and %% becomes a single percent sign. A key found in
// no language comes back as itself.
TEST_F(AssetsTest, LooksUpTextsFormatsThemAndShowsMissingKeys) {
  ui::Localization::setLanguage("en");
  EXPECT_EQ(ui::L("Hello"), "Hello");
  EXPECT_EQ(ui::L("No_Such_Key"), "No_Such_Key");
  EXPECT_EQ(ui::Localization::format("Count", {"3", "7"}), "3 of 7 (%)");
  EXPECT_EQ(ui::Localization::format("Count", {"3"}), "3 of  (%)");
  EXPECT_EQ(ui::Localization::applyFormat("%@:v%@", {"Korvia", "1.0"}), "Korvia:v1.0");
  EXPECT_EQ(ui::Localization::applyFormat("%ld min %5.1f", {"2", "x"}), "2 min x");
  ui::Localization::setLanguage("de");
  EXPECT_EQ(ui::L("Quit"), "Beenden");
  EXPECT_EQ(ui::L("Hello"), "Hello");  // falls back to English
  ui::Localization::setLanguage("en");
}

// The name is given without folder or extension and may contain a space.
TEST_F(AssetsTest, NamedImagesLoadAndMissingOnesAreNull) {
  QPixmap p = ui::Assets::imageNamed("dot one");
  EXPECT_EQ(p.size(), QSize(8, 6));
  EXPECT_TRUE(ui::Assets::imageNamed("missing").isNull());
}

TEST(StatusItem, KeepsImageAndMenuWithoutATray) {
  // Declared before the item, which hands back this same menu, so that the menu outlives it.
  QMenu menu;
  menu.addAction("Show");
  ui::StatusItem item(&menu);
  item.setImage("icon_Korvia_active", QPixmap(21, 18));
  EXPECT_EQ(item.imageName(), "icon_Korvia_active");
  EXPECT_EQ(item.menu(), &menu);
}

TEST(Glyphs, ControlNamesDrawTheirOwnPictureAndOtherNamesNone) {
  // Pairs that must not look alike: the two states of one button, and controls that stand
  // side by side.
  const std::vector<std::pair<std::string, std::string>> differ = {
      {"brs_fullscreen", "brs_cancelFullscreen"},  {"Volume-Share Audio", "brs_Vector"},
      {"PauseShareScreen", "continueShareScreen"}, {"ic_pin_on", "ic_pin_off"},
      {"ic_camera_open", "ic_camera_disable"},     {"ic_share_stop_normal", "brs_Source"},
      {"brs_clock", "ic_setting_normal"},
  };
  for (const auto& [a, b] : differ) {
    SCOPED_TRACE(a + " / " + b);
    // Both pictures share one size and colour, so only their shapes can tell them apart.
    QImage first = ui::glyph::namedStandIn(a, 16, Qt::black).toImage();
    QImage second = ui::glyph::namedStandIn(b, 16, Qt::black).toImage();
    // A null image differs from any drawn one, so without these checks a name that draws nothing
    // could pass the comparison.
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_NE(first, second);
  }
  for (const char* name : {"EditName2", "nothing_at_all"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(ui::glyph::namedStandIn(name, 16, Qt::black).isNull());
  }
}

}  // namespace
