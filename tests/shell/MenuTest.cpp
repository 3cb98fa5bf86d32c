#include <gmock/gmock.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <algorithm>
#include <csignal>

#include "app/QuitOnSignal.h"
#include "platform/input/InputPermission.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Theme.h"
#include "shell/BriskoSettingsControls.h"
#include "shell/BriskoSettingsPanelController.h"
#include "support/LayoutCheck.h"
#include "support/ScreenGrab.h"
#include "tests/shell/ShellFixture.h"

namespace {

using testsupport::ShellFixture;

class Menus : public ShellFixture {
 protected:
  QAction* item(const std::string& outlet) { return delegate->menuItem(outlet); }
  bool checked(const std::string& outlet) { return item(outlet)->isChecked(); }
  // The title as shown, without its access-key mark.
  std::string title(const std::string& outlet) {
    return item(outlet)->text().remove('&').toStdString();
  }
};

TEST_F(Menus, TheKeyboardReachesEveryMenuItemAndQuitShowsItsShortcut) {
  ASSERT_TRUE(launch());
  QMenuBar* bar = delegate->window()->menuBar();
  // Every item of every menu has an access key of its own within its menu.
  std::vector<QList<QAction*>> menus{bar->actions()};
  for (QAction* top : bar->actions()) {
    ASSERT_NE(top->menu(), nullptr);
    menus.push_back(top->menu()->actions());
    for (QAction* a : top->menu()->actions())
      if (a->menu()) menus.push_back(a->menu()->actions());
  }
  for (const auto& actions : menus) {
    std::vector<QKeySequence> keys;
    for (QAction* a : actions) {
      if (a->isSeparator()) continue;
      QKeySequence key = QKeySequence::mnemonic(a->text());
      EXPECT_FALSE(key.isEmpty()) << a->text().toStdString();
      EXPECT_EQ(std::count(keys.begin(), keys.end(), key), 0) << a->text().toStdString();
      keys.push_back(key);
    }
  }
  // F10 opens the menu bar (of the active window, once the first-run prompt is answered).
  dialog().close();
  delegate->window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(delegate->window()));
  EXPECT_EQ(bar->activeAction(), nullptr);
  QTest::keyClick(delegate->window(), Qt::Key_F10);
  EXPECT_EQ(bar->activeAction(), bar->actions().first());
  bar->setActiveAction(nullptr);
  // Quit's shortcut, in the main menu and in the status item's context menu alike.
  QAction* statusQuit = delegate->statusMenu()->actions().last();
  for (QAction* quit : {item("quit"), statusQuit}) {
    EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q)) << quit->text().toStdString();
    EXPECT_TRUE(quit->isShortcutVisibleInContextMenu()) << quit->text().toStdString();
  }
}

TEST_F(Menus, TitlesComeFromTheStringsTable) {
  ASSERT_TRUE(launch());
  const std::pair<const char*, const char*> titles[] = {
      {"about", "KorviaMenuItem_About"},
      {"deviceName", "KorviaMenuItem_DeviceName"},
      {"castRequest", "KorviaMenuItem_CastRequest"},
      {"castRequest_subMenuAutoAccept", "KorviaMenuSubItem_AutoAccept"},
      {"castRequest_subMenuNeedAuth", "KorviaMenuSubItem_NeedAuth"},
      {"allowBackControl", "KorviaMenuItem_AllowBackControl"},
      {"maintainAspectRatio", "KorviaMenuItem_MaintainAspectRatio"},
      {"touchBack", "KorviaMenuItem_TouchBack"},
      {"help", "KorviaMenuItem_Help"},
      {"helpSubItem", "KorviaMenuItem_Help"},
      {"reportIssue", "KorviaMenuItem_ReportIssue"},
      {"getLogs", "KorviaMenuItem_Log"},
  };
  for (auto& [outlet, key] : titles) {
    ASSERT_NE(item(outlet), nullptr) << outlet;
    EXPECT_EQ(title(outlet), ui::L(key)) << outlet;
  }
  EXPECT_EQ(title("quit"), ui::L("Quit") + " Korvia");
}

TEST_F(Menus, StatusMenuShowsNameVersionShowAndQuit) {
  ASSERT_TRUE(launch());
  auto actions = delegate->statusMenu()->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text().toStdString(), "Korvia:v" + foundation::ProcessInfo::appVersion());
  EXPECT_FALSE(actions[0]->isEnabled());
  EXPECT_EQ(actions[1]->text().toStdString(), ui::L("Show"));
  EXPECT_EQ(actions[2]->text().toStdString(), ui::L("Quit"));
  EXPECT_EQ(actions[2]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  delegate->window()->hide();
  actions[1]->trigger();
  EXPECT_TRUE(delegate->window()->isVisible());
}

// A dark desktop palette (a dark platform theme) turns neither the menu bar nor any menu dark
// while the pages stay light: menus draw the app's light look with dark text.
TEST_F(Menus, MenusKeepTheLightLookUnderADarkDesktopPalette) {
  testsupport::ScopedAppPalette desktop(testsupport::darkDesktopPalette());
  ASSERT_TRUE(launch());
  QMenuBar* bar = delegate->window()->menuBar();
  std::vector<std::pair<std::string, QWidget*>> menus{{"menu bar", bar},
                                                      {"status menu", delegate->statusMenu()}};
  for (QAction* top : bar->actions()) menus.emplace_back(top->text().toStdString(), top->menu());
  for (auto& [name, widget] : menus) {
    SCOPED_TRACE(name);
    widget->ensurePolished();
    widget->adjustSize();
    QImage image = widget->grab().toImage();
    ASSERT_FALSE(image.isNull());
    QColor paper = image.pixelColor(image.width() - 3, image.height() / 2);
    EXPECT_GT(qGray(paper.rgb()), 200) << "background " << paper.name().toStdString();
    // Dark text on it (a menu of disabled items only shows them greyed).
    const QList<QAction*> actions = widget->actions();
    bool enabled = std::any_of(actions.begin(), actions.end(),
                               [](QAction* a) { return a->isEnabled() && !a->isSeparator(); });
    if (enabled) {
      EXPECT_GT(testsupport::darkPixels(image), 20) << "dark text on it";
    }
    EXPECT_GE(ui::theme::contrastRatio(widget->palette().color(widget->foregroundRole()), paper),
              4.5);
  }
}

// A log-out, a service stop, Control-C or a closed terminal quit the way the Quit menu does.
TEST_F(Menus, TerminationSignalsTakeTheQuitMenusWay) {
  ASSERT_TRUE(launch());
  services.casting = true;
  int expected = 0;
  for (int sig : korvia::QuitOnSignal::kSignals) {
    SCOPED_TRACE(sig);
    korvia::QuitOnSignal quit([this](int) { delegate->terminateSelf(); });
    ASSERT_TRUE(quit.installed());
    ASSERT_EQ(::raise(sig), 0);
    ++expected;
    for (int i = 0; i < 500 && terminations < expected; ++i)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(terminations, expected);
  }
  // The first quit put the default audio output back; the quit runs once.
  EXPECT_EQ(std::count_if(services.calls.begin(), services.calls.end(),
                          [](const std::string& c) { return c.starts_with("restoreAudioOutput"); }),
            1);
}

// The stored mirroring-request mode at start-up: what is checked, what is stored, the flag.
TEST_F(Menus, CastRequestItemsFollowTheStoredModeAtStartUp) {
  struct Case {
    std::optional<std::string> stored;
    bool autoChecked, askChecked;
    std::optional<std::string> after;
    std::vector<bool> flags;
  };
  const Case cases[] = {
      {std::nullopt, true, false, "true", {true}},
      {"true", true, false, "true", {true}},
      {"false", false, true, "false", {false}},
      {"maybe", false, false, "maybe", {}},  // neither item changes, nothing stored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(absent)"));
    defaults = foundation::UserDefaults::inMemory();
    foundation::UserDefaults::setStandard(defaults);
    defaults->setString("KorviaMacClientName", "x");
    if (c.stored) defaults->setString("KorviaMacClientAutoAccept", *c.stored);
    services.autoAcceptFlags.clear();
    ASSERT_TRUE(launch());
    EXPECT_EQ(checked("castRequest_subMenuAutoAccept"), c.autoChecked);
    EXPECT_EQ(checked("castRequest_subMenuNeedAuth"), c.askChecked);
    EXPECT_EQ(defaults->stringForKey("KorviaMacClientAutoAccept"), c.after);
    EXPECT_EQ(services.autoAcceptFlags, c.flags);
    delegate.reset();
  }
}

// The menu and the settings name the answer to a receiver's sharing request alike, so the user
// finds the setting under one name with the same two choices, and the settings' trigger shows its
// choice whole in its fixed width.
TEST_F(Menus, TheMenuAndTheSettingsNameTheSharingRequestAnswerAlike) {
  ASSERT_TRUE(launch());
  dialog().close();
  auto& panel = korvia::BriskoSettingsPanelController::sharedPanel();
  panel.showAttachedToView(delegate->window()->menuBar());
  ASSERT_TRUE(panel.isVisible());
  auto* row = panel.window()->findChild<QWidget*>("row_BriskoSettings_Mirroring");
  ASSERT_NE(row, nullptr);
  std::vector<std::string> rowTexts;
  for (QLabel* l : row->findChildren<QLabel*>()) rowTexts.push_back(l->text().toStdString());
  EXPECT_THAT(rowTexts, ::testing::Contains(title("castRequest")));

  QLabel* shown = panel.mirroringDropdownTrigger()->titleLabel();
  for (auto [stored, outlet] : {std::pair{"true", "castRequest_subMenuAutoAccept"},
                                std::pair{"false", "castRequest_subMenuNeedAuth"}}) {
    SCOPED_TRACE(stored);
    defaults->setString("KorviaMacClientAutoAccept", stored);
    panel.refreshPanelValues();
    EXPECT_EQ(shown->text().toStdString(), title(outlet));
    EXPECT_LE(shown->fontMetrics().horizontalAdvance(shown->text()), shown->contentsRect().width())
        << "cut in the trigger";
  }
  panel.showMirroringDropdownMenu();
  auto* list = panel.mirroringDropdownMenu();
  ASSERT_NE(list->item(1), nullptr);
  EXPECT_EQ(list->item(0)->titleLabel()->text().toStdString(),
            title("castRequest_subMenuNeedAuth"));
  EXPECT_EQ(list->item(1)->titleLabel()->text().toStdString(),
            title("castRequest_subMenuAutoAccept"));
  panel.dismissPanel();
}

TEST_F(Menus, ChoosingARequestModeStoresItAndPostsNothing) {
  ASSERT_TRUE(launch());
  std::vector<std::string> posted;
  auto all = foundation::NotificationCenter::defaultCenter().addObserver(
      "", [&](const foundation::Notification& n) { posted.push_back(n.name); });
  item("castRequest_subMenuNeedAuth")->trigger();
  EXPECT_FALSE(checked("castRequest_subMenuAutoAccept"));
  EXPECT_TRUE(checked("castRequest_subMenuNeedAuth"));
  EXPECT_EQ(defaults->stringForKey("KorviaMacClientAutoAccept"), "false");
  // Choosing the checked item again keeps it checked.
  item("castRequest_subMenuNeedAuth")->trigger();
  EXPECT_TRUE(checked("castRequest_subMenuNeedAuth"));
  item("castRequest_subMenuAutoAccept")->trigger();
  EXPECT_TRUE(checked("castRequest_subMenuAutoAccept"));
  EXPECT_FALSE(checked("castRequest_subMenuNeedAuth"));
  EXPECT_EQ(defaults->stringForKey("KorviaMacClientAutoAccept"), "true");
  EXPECT_EQ(services.autoAcceptFlags, (std::vector<bool>{true, false, false, true}));
  EXPECT_TRUE(posted.empty());
  // Another screen changes the mode and says so.
  defaults->setString("KorviaMacClientAutoAccept", "false");
  foundation::NotificationCenter::defaultCenter().post("castRequestSetChange");
  EXPECT_TRUE(checked("castRequest_subMenuNeedAuth"));
  defaults->setString("KorviaMacClientAutoAccept", "maybe");
  foundation::NotificationCenter::defaultCenter().post("castRequestSetChange");
  EXPECT_TRUE(checked("castRequest_subMenuNeedAuth"));
  EXPECT_FALSE(checked("castRequest_subMenuAutoAccept"));
}

TEST_F(Menus, KeepAspectTogglesTwiceBackToWhereItWasAndTellsARunningCast) {
  defaults->setInteger("kKeepScreenRatioKey", 1);
  ASSERT_TRUE(launch());
  EXPECT_FALSE(checked("maintainAspectRatio"));  // checked exactly when the value is 0
  int aspectPosts = 0;
  auto obs = foundation::NotificationCenter::defaultCenter().addObserver(
      "changeAspectAtCasting", [&](const foundation::Notification&) { ++aspectPosts; });
  item("maintainAspectRatio")->trigger();
  EXPECT_TRUE(checked("maintainAspectRatio"));
  EXPECT_EQ(defaults->integerForKey("kKeepScreenRatioKey"), 0);
  EXPECT_EQ(aspectPosts, 0);
  services.casting = true;
  item("maintainAspectRatio")->trigger();
  EXPECT_FALSE(checked("maintainAspectRatio"));
  EXPECT_EQ(defaults->integerForKey("kKeepScreenRatioKey"), 1);
  EXPECT_EQ(aspectPosts, 1);
  item("maintainAspectRatio")->trigger();
  EXPECT_EQ(aspectPosts, 2);
  EXPECT_EQ(services.keepAspectFlags, (std::vector<bool>{true, false, true}));
  // Another screen stores a value and says so; start-up and notifications leave the flag.
  defaults->setInteger("kKeepScreenRatioKey", 1);
  foundation::NotificationCenter::defaultCenter().post("maintainAspectRatioSetChange");
  EXPECT_FALSE(checked("maintainAspectRatio"));
  EXPECT_EQ(services.keepAspectFlags.size(), 3u);
}

TEST_F(Menus, TouchBackStoresTheOtherValueWhateverWasStored) {
  struct Case {
    std::optional<std::string> stored;
    bool checkedBefore;
    std::string after;
  };
  const Case cases[] = {
      {std::nullopt, false, "1"},
      {"1", true, "0"},
      {"0", false, "1"},
      {"yes", false, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(absent)"));
    defaults = foundation::UserDefaults::inMemory();
    foundation::UserDefaults::setStandard(defaults);
    defaults->setString("KorviaMacClientName", "x");
    if (c.stored) defaults->setString("kTouchBackKey", *c.stored);
    ASSERT_TRUE(launch());  // the fake services do not seed the value
    EXPECT_EQ(checked("touchBack"), c.checkedBefore);
    item("touchBack")->trigger();
    EXPECT_EQ(defaults->stringForKey("kTouchBackKey"), c.after);
    EXPECT_EQ(checked("touchBack"), !c.checkedBefore);
    delegate.reset();
  }
}

TEST_F(Menus, TouchBackCheckMarkFollowsTheNotification) {
  ASSERT_TRUE(launch());
  defaults->setString("kTouchBackKey", "1");
  foundation::NotificationCenter::defaultCenter().post("touchBackSetChange");
  EXPECT_TRUE(checked("touchBack"));
  defaults->setString("kTouchBackKey", "0");
  foundation::NotificationCenter::defaultCenter().post("touchBackSetChange");
  EXPECT_FALSE(checked("touchBack"));
}

// Allow Remote Control is the user's grant that lets receivers control this computer: off until
// given (touch back on or not), given or taken back here, and its mark follows the grant
// wherever it changes (the permission window's Allow, a page menu).
TEST_F(Menus, AllowRemoteControlGivesAndTakesBackTheUsersGrant) {
  // An X11 session, whatever the session running the tests is (on Wayland the portal asks).
  setenv("XDG_SESSION_TYPE", "x11", 1);
  unsetenv("WAYLAND_DISPLAY");
  defaults->setString("kTouchBackKey", "1");
  ASSERT_TRUE(launch());
  ASSERT_TRUE(item("allowBackControl")->isCheckable());
  EXPECT_TRUE(item("allowBackControl")->isEnabled());
  EXPECT_FALSE(checked("allowBackControl")) << "not given on a first run";
  EXPECT_TRUE(checked("touchBack"));
  item("allowBackControl")->trigger();
  EXPECT_TRUE(input::InputPermission::isProcessTrusted());
  EXPECT_TRUE(checked("allowBackControl"));
  EXPECT_TRUE(checked("touchBack")) << "touch back is a setting of its own";
  item("allowBackControl")->trigger();
  EXPECT_FALSE(input::InputPermission::isProcessTrusted());
  EXPECT_FALSE(checked("allowBackControl"));
  item("touchBack")->trigger();
  EXPECT_EQ(defaults->stringForKey("kTouchBackKey"), "0");
  EXPECT_FALSE(checked("allowBackControl"));
  input::InputPermission::setProcessTrusted(true);  // Allow in the permission window
  EXPECT_TRUE(checked("allowBackControl"));
}

// Help and Report an Issue have nothing to open: they show, disabled, instead of doing nothing.
TEST_F(Menus, HelpItemsWithNothingBehindThemAreDisabled) {
  ASSERT_TRUE(launch());
  EXPECT_FALSE(item("helpSubItem")->isEnabled());
  EXPECT_FALSE(item("reportIssue")->isEnabled());
  for (const char* outlet :
       {"about", "deviceName", "maintainAspectRatio", "touchBack", "getLogs", "quit"})
    EXPECT_TRUE(item(outlet)->isEnabled()) << outlet;
}

TEST_F(Menus, DeviceNameItemOpensTheDialogWithTheStoredName) {
  defaults->setString("KorviaMacClientName", "Board Room");
  ASSERT_TRUE(launch());
  item("deviceName")->trigger();
  ASSERT_NE(ui::findWindow("ModifyDeviceNameWindowController"), nullptr);
  EXPECT_EQ(dialog().modifyDeviceName_editBox()->text().toStdString(), "Board Room");
  dialog().close();
  defaults->removeObject("KorviaMacClientName");
  item("deviceName")->trigger();
  EXPECT_EQ(dialog().modifyDeviceName_editBox()->text().toStdString(), "");
}

TEST_F(Menus, ItemsOfOtherSubsystemsReachTheirServices) {
  defaults->setString("KorviaMacClientName", "x");
  ASSERT_TRUE(launch());
  services.calls.clear();
  item("about")->trigger();
  item("getLogs")->trigger();
  item("allowBackControl")->trigger();
  item("helpSubItem")->trigger();
  item("reportIssue")->trigger();
  EXPECT_EQ(services.calls, (std::vector<std::string>{"showAbout", "exportLogs"}));
}

}  // namespace
