/*
 * Checks the settings panel at three levels: the placement arithmetic, the panel opened from a
 * real window, and its controls on their own. The fixture shows a host window with two buttons,
 * and the tests open the panel from one of them, press or call its rows, and read the defaults,
 * notifications and recorded actions. The panel is one shared object, so teardown dismisses it and
 * clears the actions. A second show closes an open panel, so a test that wants it reopened must
 * close it first.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <any>
#include <vector>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Theme.h"
#include "shell/BriskoSettingsControls.h"
#include "shell/BriskoSettingsPanelController.h"
#include "shell/ModifyDeviceNameWindowController.h"
#include "support/VirtualTime.h"

namespace {

using korvia::BriskoSettingsPanelController;
using Panel = BriskoSettingsPanelController;

TEST(SettingsPanelPlacement, AboveTheAnchorRightAlignedAndKeptInsideTheVisibleFrame) {
  // Without limits, x is the anchor's right edge plus 4 minus the width, and y is its top minus 16
  // minus the height. For "middle" that is 732 + 4 - 351 = 385 and 600 - 16 - 314 = 270.
  const QSize size(351, 314);
  const QRect screen(0, 0, 1440, 900);
  // A margin of 8 is kept inside the visible frame. Near the top, 100 - 16 - 314 = -230 becomes 8;
  // near the right edge, 1452 + 4 - 351 = 1105 is cut to 1081; near the left edge, -315 becomes 8.
  struct Case {
    const char* what;
    QRect anchor;
    // In the 200 by 200 frame the limits conflict: x stays at the left margin 8, and y is 200 -
    // 314 - 8 = -122. An empty frame is a case apart, because that rule would give y = -322 where
    // 8 is expected.
    QRect visible;
    QPoint origin;
  } cases[] = {
      {"middle", {700, 600, 32, 32}, screen, {732 - 351 + 4, 600 - 16 - 314}},
      {"near the top: pushed down to 8", {700, 100, 32, 32}, screen, {385, 8}},
      {"near the right edge", {1420, 600, 32, 32}, screen, {1440 - 351 - 8, 270}},
      {"near the left edge", {0, 600, 32, 32}, screen, {8, 270}},
      {"second screen", {2000, 600, 32, 32}, {1440, 0, 1920, 1080}, {2000 + 32 - 351 + 4, 270}},
      {"visible frame too small: left and bottom win",
       {10, 10, 32, 32},
       {0, 0, 200, 200},
       {8, -122}},
      {"no screen", {700, 600, 32, 32}, {}, {8, 8}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Panel::panelOrigin(c.anchor, size, c.visible), c.origin) << c.what;
}

class SettingsPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults = foundation::UserDefaults::inMemory();
    foundation::UserDefaults::setStandard(defaults);
    // Leaves room above the anchor, whose top is asked to be at 400 + 340 = 740, so that the exact
    // edges checked below are not shifted by the limits.
    host.setGeometry(100, 400, 600, 400);
    // Both buttons are children of the host, which deletes them.
    anchor = new QPushButton("gear", &host);
    anchor->setGeometry(540, 340, 32, 32);
    other = new QPushButton("other", &host);
    other->setGeometry(10, 10, 100, 30);
    host.show();
    // The first action is About and the second is the log export. Each only records its name, so
    // the order of calls can be compared.
    Panel::setActions({[this](QWidget*) { calls.push_back("about"); },
                       [this](QWidget*) { calls.push_back("logs"); }});
  }
  void TearDown() override {
    panel().dismissPanel();
    // The actions capture this fixture and the shared panel outlives it, so they must be cleared
    // here.
    Panel::setActions({});
    korvia::ModifyDeviceNameWindowController::resetShared();
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  }
  Panel& panel() { return Panel::sharedPanel(); }
  // Sends the press and release to the native window, not to the widget, so Qt finds the receiver
  // under the point as it does for real input. The target's window must have been shown, since
  // windowHandle() is null until a native window exists.
  void pressAt(QWidget* target, QPoint local = {5, 5}) {
    QWidget* window = target->window();
    QPoint inWindow = target->mapTo(window, local);
    QPointF global = window->mapToGlobal(inWindow);
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(inWindow), global, Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window->windowHandle(), &down);
    // On a release, Qt reports only the buttons still held, hence NoButton here.
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(inWindow), global, Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window->windowHandle(), &up);
  }

  testsupport::VirtualTime time;
  std::shared_ptr<foundation::UserDefaults> defaults;
  QWidget host;
  QPushButton* anchor = nullptr;
  QPushButton* other = nullptr;
  std::vector<std::string> calls;
};

TEST_F(SettingsPanelTest, ASecondShowClosesAndAClickOutsideClosesToo) {
  panel().showAttachedToView(anchor);
  ASSERT_TRUE(panel().isVisible());
  EXPECT_EQ(panel().window()->parentWidget(), &host);
  QRect a(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
  // QRect::bottom() is top + height - 1, so a gap of 16 puts the panel's last row at a.top() - 17.
  // The right edges share that convention on both sides, so only the 4 remains.
  EXPECT_EQ(panel().window()->geometry().bottom(), a.top() - 16 - 1);
  EXPECT_EQ(panel().window()->geometry().right(), a.right() + 4);

  panel().showAttachedToView(other);  // any anchor: closes
  EXPECT_FALSE(panel().isVisible());

  panel().showAttachedToView(anchor);
  ASSERT_TRUE(panel().isVisible());
  int clicks = 0;
  QObject::connect(other, &QPushButton::clicked, [&] { ++clicks; });
  pressAt(other);
  EXPECT_FALSE(panel().isVisible());
  EXPECT_EQ(clicks, 1) << "the click still reaches its target";

  // Neither a null anchor nor a widget without a shown window may open the panel.
  panel().showAttachedToView(nullptr);
  QWidget loose;  // not shown: no window to stand over
  panel().showAttachedToView(&loose);
  EXPECT_FALSE(panel().isVisible());
}

TEST_F(SettingsPanelTest, ValuesAreReadAfreshOnEveryShowing) {
  // An empty name falls back to the user's name, and "TRUE" is not the exact "true", so the choice
  // shown is "Notify Me".
  defaults->setString("KorviaMacClientName", "");
  defaults->setString("KorviaMacClientAutoAccept", "TRUE");
  panel().showAttachedToView(anchor);
  EXPECT_EQ(panel().deviceNameValueLabel()->text().toStdString(),
            foundation::ProcessInfo::userName());
  EXPECT_TRUE(panel().castAudioToggle()->isOn()) << "absent audio setting counts as on";
  EXPECT_EQ(panel().mirroringDropdownTrigger()->titleLabel()->text(),
            QString::fromStdString(ui::Localization::string("Notify Me")));
  // Without this the next show would count as the second one and close the panel.
  panel().dismissPanel();

  defaults->setString("KorviaMacClientName", "Board Room Mac");
  defaults->setString("KorviaMacClientAutoAccept", "true");
  defaults->setBool("KorviaMacShareAudioEnabled", false);
  panel().showAttachedToView(anchor);
  EXPECT_EQ(panel().deviceNameValueLabel()->text(), "Board Room Mac");
  EXPECT_FALSE(panel().castAudioToggle()->isOn());
  EXPECT_EQ(panel().mirroringDropdownTrigger()->titleLabel()->text(),
            QString::fromStdString(ui::Localization::string("BriskoSettings_AutoAlways")));
}

TEST_F(SettingsPanelTest, EachRowWritesItsSettingAndPostsItsNotification) {
  auto& center = foundation::NotificationCenter::defaultCenter();
  int requestChanges = 0;
  std::vector<bool> audio;
  // The handles are declared after the counters their handlers write to, so they are destroyed
  // first.
  auto o1 = center.addObserver(Panel::kCastRequestSetChange,
                               [&](const foundation::Notification&) { ++requestChanges; });
  auto o2 = center.addObserver(Panel::kShareAudioChanged, [&](const foundation::Notification& n) {
    // The assertion leaves only this handler, which is enough to keep the next line from following
    // a null pointer.
    ASSERT_NE(n.objectAs<bool>(), nullptr);
    audio.push_back(*n.objectAs<bool>());
  });
  panel().showAttachedToView(anchor);

  // The switch: a press flips it and writes both keys.
  pressAt(panel().castAudioToggle());
  EXPECT_FALSE(defaults->boolForKey("KorviaMacShareAudioEnabled"));
  // Presence is asserted separately, so the false below must be a stored value and not the reading
  // of a missing key.
  ASSERT_TRUE(defaults->hasKey("BriskoSettingsCastAudioEnabled"));
  EXPECT_FALSE(defaults->boolForKey("BriskoSettingsCastAudioEnabled"));
  EXPECT_EQ(audio, std::vector<bool>{false});

  // The drop-down: opens below the trigger with "Notify Me" selected; picking the other choice
  // stores "true"; picking the stored one again still posts.
  panel().showMirroringDropdownMenu();
  // The menu object stays usable after a pick; window() is null while the list is closed.
  auto* menu = panel().mirroringDropdownMenu();
  ASSERT_TRUE(menu->window());
  EXPECT_TRUE(menu->item(0)->selected());
  EXPECT_FALSE(menu->item(1)->checkmarkVisible());
  pressAt(menu->item(1));
  EXPECT_EQ(defaults->stringForKey("KorviaMacClientAutoAccept"), "true");
  EXPECT_EQ(requestChanges, 1);
  EXPECT_FALSE(menu->window()) << "a pick closes the list";
  EXPECT_TRUE(panel().isVisible()) << "a click in the list leaves the panel open";
  panel().mirroringAutoTapped();
  EXPECT_EQ(requestChanges, 2);

  // Get logs and About close the panel first.
  panel().getLogsTapped();
  EXPECT_FALSE(panel().isVisible());
  // Needed because getting the logs has just closed the panel.
  panel().showAttachedToView(anchor);
  panel().aboutTapped();
  EXPECT_FALSE(panel().isVisible());
  EXPECT_EQ(calls, (std::vector<std::string>{"logs", "about"}));

  // The name row opens the name dialog with the current name; the panel stays open.
  defaults->setString("KorviaMacClientName", "Lab");
  panel().showAttachedToView(anchor);
  panel().deviceNameTapped();
  auto& dialog = korvia::ModifyDeviceNameWindowController::sharedInteractionTipWindow();
  EXPECT_TRUE(dialog.window()->isVisible());
  EXPECT_EQ(dialog.modifyDeviceName_editBox()->text(), "Lab");
  EXPECT_TRUE(panel().isVisible());
}

TEST_F(SettingsPanelTest, TheNameRowOffersTheNameSelectedAndShowsTheNewNameAtOnce) {
  // No receiver link here (an earlier test's application may have left its check behind).
  korvia::ModifyDeviceNameWindowController::setConnectionCheck(nullptr);
  defaults->setString("KorviaMacClientName", "Lab");
  panel().showAttachedToView(anchor);
  panel().deviceNameTapped();
  auto& dialog = korvia::ModifyDeviceNameWindowController::sharedInteractionTipWindow();
  auto* field = dialog.modifyDeviceName_editBox();
  EXPECT_EQ(field->selectedText(), "Lab") << "typing should replace the name";
  // insert() replaces the selected text, so "Lab" becomes "Studio"; with nothing selected the old
  // name would remain beside it.
  field->insert("Studio");
  EXPECT_EQ(field->text(), "Studio");
  dialog.modifyDeviceName_confirmButton()->click();
  // The panel was not shown again in between, so the label must be updated while it is open.
  EXPECT_EQ(panel().deviceNameValueLabel()->text(), "Studio");
}

TEST_F(SettingsPanelTest, EscapeClosesTheOpenListFirstThenThePanel) {
  panel().showAttachedToView(anchor);
  panel().showMirroringDropdownMenu();
  auto* list = panel().mirroringDropdownMenu();
  ASSERT_TRUE(list && list->window() && list->window()->isVisible());
  // The panel never takes the focus: the key arrives at the window it was opened from.
  QTest::keyClick(host.windowHandle(), Qt::Key_Escape);
  // A list window that is gone and one that is merely hidden both count as closed.
  EXPECT_FALSE(list->window() && list->window()->isVisible());
  EXPECT_TRUE(panel().isVisible());
  QTest::keyClick(host.windowHandle(), Qt::Key_Escape);
  EXPECT_FALSE(panel().isVisible());
}

TEST(SettingsControls, ToggleAndDropdownBehaviour) {
  korvia::BriskoSettingsToggleView toggle;
  int actions = 0;
  toggle.setAction([&] { ++actions; });
  // Compared as a difference, since creating the toggle may already have requested repaints.
  int before = toggle.repaintRequests();
  toggle.setOn(false);  // unchanged: no redraw
  EXPECT_EQ(toggle.repaintRequests(), before);
  EXPECT_EQ(toggle.trackColor(), ui::theme::color(ui::theme::Role::TextDisabled));
  // One click flips the switch and runs the action once.
  QTest::mouseClick(&toggle, Qt::LeftButton);
  EXPECT_TRUE(toggle.isOn());
  EXPECT_EQ(actions, 1);
  EXPECT_EQ(toggle.trackColor(), ui::theme::color(ui::theme::Role::Accent));
  EXPECT_EQ(toggle.sizeHint(), QSize(44, 24));

  QWidget parent;
  // The items are declared after their parent and so destroyed before it; otherwise the parent
  // would try to delete objects on the stack.
  korvia::BriskoSettingsDropdownItemView selected(QRect(0, 0, 120, 28), "A", true, &parent);
  korvia::BriskoSettingsDropdownItemView plain(QRect(0, 28, 120, 28), "B", false, &parent);
  using ui::theme::Role;
  const QColor accent = ui::theme::color(Role::Accent), surface = ui::theme::color(Role::Surface),
               hover = ui::theme::color(Role::SurfaceAlt);
  EXPECT_EQ(selected.backgroundColor(), accent);
  EXPECT_EQ(plain.backgroundColor(), surface);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(&plain, &enter);
  // Hovering changes only the unselected item; the selected one keeps its accent colour.
  QCoreApplication::sendEvent(&selected, &enter);
  EXPECT_EQ(plain.backgroundColor(), hover);
  EXPECT_EQ(selected.backgroundColor(), accent);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&plain, &leave);
  EXPECT_EQ(plain.backgroundColor(), surface);
  // The title label never takes the click: the item does.
  int picks = 0;
  plain.setOnSelect([&] { ++picks; });
  // The click below is sent straight to the item, so it can't show whether the label would get in
  // the way. This attribute check covers that.
  EXPECT_TRUE(plain.titleLabel()->testAttribute(Qt::WA_TransparentForMouseEvents));
  QTest::mouseClick(&plain, Qt::LeftButton, {}, QPoint(20, 14));
  EXPECT_EQ(picks, 1);
}

TEST_F(SettingsPanelTest, AClickOnTheTriggerClosesAnOpenListWithoutReopeningIt) {
  panel().showAttachedToView(anchor);
  panel().showMirroringDropdownMenu();
  auto* menu = panel().mirroringDropdownMenu();
  ASSERT_TRUE(menu->window());
  // The trigger lies outside the list, so the press closes the list and the same click then
  // reaches the trigger. It must not open the list again.
  pressAt(panel().mirroringDropdownTrigger());
  EXPECT_FALSE(menu->window());
  EXPECT_TRUE(panel().isVisible());
}

}  // namespace
