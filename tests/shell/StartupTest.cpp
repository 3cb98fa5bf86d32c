/*
 * Drives the application's start, its running state and its quit through ShellFixture, whose
 * services object records the calls made to it and whose clock moves only as far as a test
 * advances it. A typical test sets what the services or the stored defaults answer, calls
 * launch(), clears services.calls, and then acts through the delegate, a menu action or the
 * notification centre. The outcome is read back from the recorded calls, KorviaGlobalUI and the
 * defaults. Some of that state is shared by the whole process, so tests that replace a shared
 * object put it back or reset it before they end.
 */
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QWindow>
#include <filesystem>

#include "cast/remote/RemoteControlEnvironment.h"
#include "connect/CastMoreWindowController.h"
#include "connect/SearchDeviceViewController.h"
#include "connect/ShowDeviceViewController.h"
#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "platform/input/InputPermission.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/StatusItem.h"
#include "shell/GetPermissionWindowController.h"
#include "shell/IgnoreMouseView.h"
#include "shell/SingleInstanceLock.h"
#include "tests/shell/ShellFixture.h"

namespace {

using korvia::KorviaGlobalUI;
using testsupport::ShellFixture;
using Strings = std::vector<std::string>;

// Adds nothing of its own and only gives the tests their suite name; launch(), delegate, services,
// defaults, time, audio and terminations are inherited.
class Startup : public ShellFixture {};

// Looks at direct children only, so an overlay nested deeper is not counted. Each cast that
// succeeds adds 1: a page with a button and one overlay gives 1.
int overlaysIn(QWidget* content) {
  int n = 0;
  for (QObject* child : content->children())
    n += dynamic_cast<korvia::IgnoreMouseView*>(child) != nullptr;
  return n;
}

// Checks the order of the service calls and, through the probe, how much of the interface existed
// when each call was made.
TEST_F(Startup, StepsRunInTheirOrderWithTheWindowMenusAndPagesInBetween) {
  std::map<std::string, std::string> seen;
  // Runs while the application is still being built, so anything it looks at may not exist yet and
  // is tested before use.
  services.probe = [&](const std::string& call) {
    std::string state;
    state += KorviaGlobalUI::getOnlyWindow() ? "window " : "";
    state += KorviaGlobalUI::statusItem() ? "status " : "";
    // The chain stops at the first missing part, and isViewLoaded() comes before view(), so the
    // probe does not ask for the view of a page that has not been loaded.
    state += delegate && delegate->welcomeViewController() &&
                     delegate->welcomeViewController()->isViewLoaded() &&
                     KorviaGlobalUI::contentView() == delegate->welcomeViewController()->view()
                 ? "welcome "
                 : "";
    state += ui::findWindow("ModifyDeviceNameWindowController") ? "nameDialog" : "";
    // The key is the call with its argument, as in "setLanguage en-GB". A call made twice would
    // keep only its last snapshot.
    seen[call] = state;
  };
  ASSERT_TRUE(launch());
  const Strings expected = {
      "acquireSingleCopy",
      "resetPrivacyDecisions com.korvia.Korvia",
      "startLocationService",
      "ignoreSigpipe",
      "migrateDatabase 2",
      "initKeepAspectValue",
      "initTouchBackValue",
      "initLogTool",
      "logMachineDescription",
      "removeLeftoverAudioDevices",
      "cpuBrand",
      "setMacCpuChipBrand Intel",
      "beginKeepAwakeActivity Korvia cast screen",
      "setLaunchFlags",
      "createQueues",
      "startWifiMonitoring",
      "clearPreviewAudioFormat",
      "startStreamReceiver",
      "startSlideShowWatch",
      "checkForUpdates",
      "probeLocalNetwork",
      "preferredLanguage",
      "setLanguage en-GB",
      "startRoomDevices",
  };
  // Compares the whole list, so an added, dropped or moved step fails here, and so does a changed
  // argument. A deliberate change to the start sequence has to be made in the list above as well.
  EXPECT_EQ(services.calls, expected);
  // The main window exists before the queues; menus and the status item before the pages; the
  // welcome page and the name prompt before the long-running services start.
  EXPECT_EQ(seen["setLaunchFlags"], "");
  // The words pile up in the order the probe tests them and carry a trailing space, except
  // nameDialog, so the expected strings need that space too.
  EXPECT_EQ(seen["createQueues"], "window ");
  EXPECT_EQ(seen["startWifiMonitoring"], "window status ");
  EXPECT_EQ(seen["clearPreviewAudioFormat"], "window status welcome nameDialog");
  // The location tip is checked one second later, once.
  services.calls.clear();
  // 0.9 s stays short of the one-second check and 0.2 s more brings the clock to 1.1 s, just past
  // it. The further 5 s would expose a timer that repeats.
  time.advanceSeconds(0.9);
  EXPECT_TRUE(services.calls.empty());
  time.advanceSeconds(0.2);
  EXPECT_EQ(services.calls, Strings{"locationAuthorized"});
  time.advanceSeconds(5);
  EXPECT_EQ(services.calls, Strings{"locationAuthorized"});
}

TEST_F(Startup, MainWindowShowsTheWelcomePageWithItsTitle) {
  ASSERT_TRUE(launch());
  QMainWindow* window = KorviaGlobalUI::getOnlyWindow();
  ASSERT_EQ(window, delegate->window());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle().toStdString(), ui::L("Welcome_WindowTitle"));
  // Measures the central widget and not the window, so whatever the window lays out around its
  // content does not affect the figure.
  EXPECT_EQ(window->centralWidget()->size(), QSize(960, 576));
}

// The welcome page hands over after two seconds, so 3 s is enough for its timer to have fired
// while another page is showing.
TEST_F(Startup, TheWelcomeTimerLeavesAPageThatReplacedTheWelcomePage) {
  ASSERT_TRUE(launch());
  QWidget other;
  KorviaGlobalUI::setContentView(&other);
  time.advanceSeconds(3);
  EXPECT_EQ(KorviaGlobalUI::contentView(), &other);
  // The other page lives on this function's stack, so the welcome page goes back in before it is
  // destroyed and the content view is not left on a dead widget.
  KorviaGlobalUI::setContentView(delegate->welcomeViewController()->view());
}

// Covers a recognised brand of each kind and the fallback: the AMD text names neither Apple nor
// Intel and gives "unknow", as does an empty text. That spelling is the value the code really
// passes on.
TEST_F(Startup, CpuBrandFollowsWhatTheMachineReports) {
  const std::pair<std::string, std::string> cases[] = {
      {"Apple M2 Pro", "Apple"},
      {"Intel(R) Core(TM) i7", "Intel"},
      {"AMD Ryzen 7 5800X", "unknow"},
      {"", "unknow"},
  };
  for (auto& [text, brand] : cases) {
    services.brandText = text;
    services.calls.clear();
    // Builds and starts the delegate by hand, since each case needs a complete new start after
    // brandText has been set.
    delegate = std::make_unique<korvia::AppDelegate>(services);
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(services.brandSet, brand) << text;
    delegate.reset();
    // The name dialog is a shared instance that outlives the delegate, so it is dropped as well;
    // otherwise the next case would start with the dialog of the one before.
    korvia::ModifyDeviceNameWindowController::resetShared();
  }
}

// The single-copy check has to be the first step: when it fails, launch() returns false with no
// window made and no first-run marker written, so the copy already running is not disturbed.
TEST_F(Startup, ASecondCopyEndsAtOnceAndDoesNothingElse) {
  services.singleCopy = false;
  EXPECT_FALSE(launch());
  EXPECT_EQ(services.calls, Strings{"acquireSingleCopy"});
  EXPECT_EQ(KorviaGlobalUI::getOnlyWindow(), nullptr);
  EXPECT_FALSE(defaults->hasKey("KorviaFirstTimeInstallPkg"));
}

// Needs no application, hence a plain TEST. The process id in the file name keeps test runs going
// on at the same time from competing for one lock.
TEST(SingleInstanceLock, OnlyOneHolderAtATimeAndTheLockGoesWithIt) {
  auto file = std::filesystem::temp_directory_path() /
              ("korvia-lock-test-" + std::to_string(::getpid()) + ".lock");
  {
    korvia::SingleInstanceLock first(file);
    EXPECT_TRUE(first.acquired());
    // Two holders in the same process exclude each other too, so the lock belongs to the object
    // and not to the process.
    korvia::SingleInstanceLock second(file);
    EXPECT_FALSE(second.acquired());
  }
  // Both earlier objects are gone at the closing brace, and the lock can be taken again with no
  // explicit release.
  korvia::SingleInstanceLock again(file);
  EXPECT_TRUE(again.acquired());
  std::filesystem::remove(file);
}

TEST_F(Startup, FirstRunStoresItsMarkersAndAsksForAName) {
  ASSERT_TRUE(launch());
  EXPECT_EQ(defaults->stringForKey("KorviaFirstTimeInstallPkg"), "NotFirstTimeInstallPkg");
  // Reads storedValues() because integerForKey() would also be satisfied by a registered default
  // and so could not show that the value was written.
  EXPECT_EQ(defaults->storedValues()["rsAskFirstTime"], 1);
  EXPECT_EQ(defaults->storedValues()["axAskFirstTime"], 1);
  EXPECT_EQ(defaults->stringForKey("KorviaClientFirstTimeInstall"), "isFirstTimeInstall");
  EXPECT_EQ(defaults->stringForKey("KorviaMacClientAutoAccept"), "true");
  QWidget* prompt = ui::findWindow("ModifyDeviceNameWindowController");
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(ui::identifier(dialog().modifyDeviceName_confirmButton()), "firstNoDeviceName");
  // Modal to the main window only: it blocks that window, not every other application's.
  EXPECT_NE(dialog().level(), ui::WindowLevel::Floating);
  EXPECT_FALSE(prompt->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(prompt->windowModality(), Qt::WindowModal);
  // A widget has no window handle until its native window exists, so this is asserted before the
  // handle is dereferenced.
  ASSERT_NE(prompt->windowHandle(), nullptr);
  EXPECT_EQ(prompt->windowHandle()->transientParent(), delegate->window()->windowHandle());
  EXPECT_EQ(QApplication::activeModalWidget(), prompt);
  // Centred over the main window.
  EXPECT_NEAR(prompt->geometry().center().x(), delegate->window()->geometry().center().x(), 1);
  // The tolerance of 1 absorbs integer rounding: a rectangle 960 wide starting at 100 runs to
  // 1059, and its centre is given as 579, not 579.5.
  EXPECT_NEAR(prompt->geometry().center().y(), delegate->window()->geometry().center().y(), 1);
}

// Three starts over the same defaults: an empty output leaves the marker unset, "done" makes the
// second start repeat the reset and store the marker, and the third finds the marker and skips the
// reset.
TEST_F(Startup, APrivacyResetThatPrintsNothingIsTriedAgainNextTime) {
  services.privacyOutput = "";
  ASSERT_TRUE(launch());
  EXPECT_FALSE(defaults->hasKey("KorviaFirstTimeInstallPkg"));
  delegate.reset();
  services.calls.clear();
  services.privacyOutput = "done";
  ASSERT_TRUE(launch());
  // Index 1 because acquireSingleCopy comes first in the list.
  EXPECT_EQ(services.calls[1], "resetPrivacyDecisions com.korvia.Korvia");
  EXPECT_EQ(defaults->stringForKey("KorviaFirstTimeInstallPkg"), "NotFirstTimeInstallPkg");
  delegate.reset();
  services.calls.clear();
  ASSERT_TRUE(launch());
  // rfind with position 0 is a prefix test: it returns 0 only when the call begins with this name,
  // whatever argument follows.
  for (auto& call : services.calls) EXPECT_NE(call.rfind("resetPrivacyDecisions", 0), 0u);
}

// The defaults are filled before launch(), as an earlier run would have left them. The values
// differ from what a first run writes ("false" against "true", 0 against 1), so an overwrite would
// show.
TEST_F(Startup, LaterRunsKeepStoredValuesAndDoNotPrompt) {
  defaults->setString("KorviaFirstTimeInstallPkg", "NotFirstTimeInstallPkg");
  defaults->setString("KorviaClientFirstTimeInstall", "isFirstTimeInstall");
  defaults->setString("KorviaMacClientName", "Room PC");
  defaults->setString("KorviaMacClientAutoAccept", "false");
  defaults->setInteger("rsAskFirstTime", 0);
  ASSERT_TRUE(launch());
  EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), "initKeepAspectValue"), 0);
  // Unlike initKeepAspectValue, this step runs on first and later starts alike.
  EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), "initTouchBackValue"), 1);
  // The marker moves on by one stage: a first run leaves "isFirstTimeInstall", and the next start
  // turns it into "notFirstTimeInstall".
  EXPECT_EQ(defaults->stringForKey("KorviaClientFirstTimeInstall"), "notFirstTimeInstall");
  EXPECT_EQ(ui::findWindow("ModifyDeviceNameWindowController"), nullptr);
  EXPECT_EQ(defaults->stringForKey("KorviaMacClientAutoAccept"), "false");
  // Registered defaults answer only for what was never stored.
  EXPECT_EQ(defaults->integerForKey("rsAskFirstTime"), 0);
  EXPECT_EQ(defaults->integerForKey("axAskFirstTime"), 1);
  EXPECT_FALSE(defaults->storedValues().contains("axAskFirstTime"));
}

TEST_F(Startup, OlderSystemsSkipTheLocationServiceAndTip) {
  // The version has to be overridden before launch(), because the decision to start the location
  // service is made during the start.
  foundation::ProcessInfo::overrideOSVersion(foundation::OSVersion{13, 6, 0});
  ASSERT_TRUE(launch());
  EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), "startLocationService"), 0);
  services.calls.clear();
  // Two seconds is well past the one-second tip check, so an empty list means the check was not
  // scheduled or did nothing, rather than that it is still to come.
  time.advanceSeconds(2);
  EXPECT_TRUE(services.calls.empty());
}

TEST_F(Startup, UnauthorisedLocationShowsTheTipAfterASecond) {
  services.location = false;
  ASSERT_TRUE(launch());
  services.calls.clear();
  // Exactly one second is enough for the check to fire. The authorisation is queried first, and
  // the tip follows only because the answer is false.
  time.advanceSeconds(1);
  EXPECT_EQ(services.calls, (Strings{"locationAuthorized", "showLocationTip"}));
}

TEST_F(Startup, QuitWhileCastingRestoresTheAudioOutputAndTellsTheScreensOnce) {
  ASSERT_TRUE(launch());
  audio->set_output_device_id(42);  // the virtual device was made the default by the cast
  services.casting = true;
  // The device to go back to. It differs from 42, so the later check can tell a restored output
  // from an untouched one.
  services.savedAudioId = 7;
  int stops = 0;
  auto obs = foundation::NotificationCenter::defaultCenter().addObserver(
      "stopBeforeAppWillExit", [&](const foundation::Notification& n) {
        ++stops;
        EXPECT_FALSE(n.object.has_value());
      });
  services.calls.clear();
  // The action is found by its object name in the status menu, which makes this the status item's
  // Quit; the next test goes through the menu item "quit".
  QAction* quit = delegate->statusMenu()->findChild<QAction*>("statusQuit");
  ASSERT_NE(quit, nullptr);
  quit->trigger();
  EXPECT_EQ(audio->get_output_device_id(), 7u);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(terminations, 1);
  // The event loop's own end runs the termination step again: nothing happens twice.
  delegate->applicationWillTerminate();
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), "restoreAudioOutput 7"), 2)
      << "once by Quit and once by termination, as both restore the output";
}

// The counterpart without a cast: device 42 stays selected, yet the stop notification is still
// posted once and the application still ends.
TEST_F(Startup, QuitWhenNotCastingLeavesTheAudioOutputAlone) {
  ASSERT_TRUE(launch());
  audio->set_output_device_id(42);
  int stops = 0;
  auto obs = foundation::NotificationCenter::defaultCenter().addObserver(
      "stopBeforeAppWillExit", [&](const foundation::Notification&) { ++stops; });
  delegate->menuItem("quit")->trigger();
  EXPECT_EQ(audio->get_output_device_id(), 42u);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(terminations, 1);
}

// Quitting from the list page or from a connection: the search stops and nothing starts it
// again, not the connected screen's hand-back to the list page, not the receiver picker.
TEST_F(Startup, NoSearchStartsOnceTheShutDownHasBegun) {
  ASSERT_TRUE(launch());
  auto* list = delegate->showDeviceViewController();
  ASSERT_NE(list, nullptr);
  list->startSearchDevices();
  ASSERT_EQ(services.discoveryStarts, 1);
  // Zeroed after one real search has started, so the checks below count only what happens from the
  // quit onwards.
  services.discoveryStarts = services.discoveryStops = 0;
  // This observer asks for a search in the middle of the shut-down, so searching must already be
  // barred when the notification is posted, not just once the quit has finished.
  auto handBack = foundation::NotificationCenter::defaultCenter().addObserver(
      "stopBeforeAppWillExit", [&](const foundation::Notification&) {
        list->startSearchDevices();  // what the list page does when a connection hands back
      });
  delegate->menuItem("quit")->trigger();
  list->startSearchDevices();
  korvia::CastMoreWindowController::sharedCastMoreWindow().startSearchDevices();
  EXPECT_EQ(services.discoveryStarts, 0) << "a search started after the quit";
  // At least one, because the running search has to be stopped but stopping it more than once does
  // no harm to this check.
  EXPECT_GE(services.discoveryStops, 1);
}

TEST_F(Startup, TerminateSelfForUpdateEndsTheApplication) {
  ASSERT_TRUE(launch());
  foundation::NotificationCenter::defaultCenter().post("TerminateSelfForUpdate");
  // Read straight after post() with no turn of the event loop, so the observer has to act during
  // the post.
  EXPECT_EQ(terminations, 1);
}

// 1.9 s and 0.1 s add up to the two-second limit, which shows both that the page does not leave
// early and that it leaves on the limit itself.
TEST_F(Startup, WelcomeMovesOnOnceAfterTwoSecondsAndReopenShowsTheWindow) {
  ASSERT_TRUE(launch());
  time.advanceSeconds(1.9);
  EXPECT_EQ(KorviaGlobalUI::contentView(), delegate->welcomeViewController()->view());
  time.advanceSeconds(0.1);
  // The IP/PIN page shows until discovery lists a receiver; the list page is loaded.
  QWidget* search = delegate->searchDeviceViewController()->view();
  EXPECT_EQ(KorviaGlobalUI::contentView(), search);
  EXPECT_EQ(KorviaGlobalUI::getSearchView(), search);
  EXPECT_TRUE(delegate->showDeviceViewController()->isViewLoaded());
  delegate->window()->hide();
  EXPECT_TRUE(delegate->applicationShouldHandleReopen());
  EXPECT_TRUE(delegate->window()->isVisible());
}

TEST_F(Startup, StatusImageFollowsTheCastingFlag) {
  // The casting flag is the current connection's: one of the test's own.
  auto& data = krlink::DataManage::sharedDataManage();
  // Without a current connection of its own the test would depend on whatever an earlier one left
  // in the shared DataManage.
  data.setCurrentConnection(krlink::ReceiverConnection::make(nullptr));
  ASSERT_TRUE(launch());
  ui::StatusItem* item = KorviaGlobalUI::statusItem();
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->imageName(), "icon_Korvia_normal");
  krlink::KorviaGlobal::setIsCasting(true);
  EXPECT_EQ(item->imageName(), "icon_Korvia_normal");  // asynchronously, on the main queue
  foundation::DispatchQueue::main().drain();
  EXPECT_EQ(item->imageName(), "icon_Korvia_active");
  krlink::KorviaGlobal::setIsCasting(false);
  foundation::DispatchQueue::main().drain();
  EXPECT_EQ(item->imageName(), "icon_Korvia_normal");
  // Once the application is gone the flag no longer reaches a status item.
  delegate.reset();
  krlink::KorviaGlobal::setIsCasting(true);
  foundation::DispatchQueue::main().drain();
  // The casting state and the connection are shared by the process and would otherwise carry over
  // into later tests.
  krlink::KorviaGlobal::resetForTesting();
  data.setCurrentConnection(nullptr);
}

TEST_F(Startup, OverlayBlocksClicksAndIsAddedOnce) {
  ASSERT_TRUE(launch());
  dialog().close();  // the first-run name prompt blocks the main window while it is open
  QWidget* content = KorviaGlobalUI::contentView();
  auto* button = new QPushButton("under", content);
  button->setGeometry(0, 0, 200, 100);
  button->show();
  int pressed = 0;
  QObject::connect(button, &QPushButton::pressed, [&] { ++pressed; });
  // Sends the click to the native window and not to the button, so Qt picks the widget lying on
  // top at that point. An event sent straight to the button would bypass the overlay. The point
  // (50, 50) lies inside the 200 by 100 button.
  auto press = [&] {
    QPoint local = content->mapTo(delegate->window(), QPoint(50, 50));
    QPointF global = delegate->window()->mapToGlobal(local);
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(local), global, Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(delegate->window()->windowHandle(), &down);
    // The release reports no buttons held and completes the click, so the next press starts
    // afresh.
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(local), global, Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QCoreApplication::sendEvent(delegate->window()->windowHandle(), &up);
  };
  KorviaGlobalUI::setIgnoreWindowMouseEvent(false);  // not shown: nothing happens
  press();
  EXPECT_EQ(pressed, 1);
  KorviaGlobalUI::setIgnoreWindowMouseEvent(true);
  KorviaGlobalUI::setIgnoreWindowMouseEvent(true);
  EXPECT_EQ(overlaysIn(content), 1);
  // The overlay has to cover the whole page; a smaller one would leave clickable gaps at the
  // edges.
  EXPECT_EQ(KorviaGlobalUI::ignoreMouseView()->geometry(), content->rect());
  press();
  EXPECT_EQ(pressed, 1);
  KorviaGlobalUI::setIgnoreWindowMouseEvent(false);
  EXPECT_EQ(overlaysIn(content), 0);
  press();
  EXPECT_EQ(pressed, 2);
  // The button was parented to the welcome page, so it is removed explicitly rather than left
  // there.
  delete button;
}

}  // namespace

// A receiver that asks to control this computer before the user allowed it is named in the
// shell's shared permission window, shown on its own above everything; Allow gives the grant
// (and ticks the menu's Allow Remote Control), Don't Allow leaves it as it was, and the question
// of a share that ended is withdrawn.
TEST_F(Startup, RemoteControlAsksTheUserInTheSharedPermissionWindow) {
  // An X11 session, whatever the session running the tests is (on Wayland the portal asks).
  setenv("XDG_SESSION_TYPE", "x11", 1);
  unsetenv("WAYLAND_DISPLAY");
  ASSERT_TRUE(launch());
  auto& window = korvia::GetPermissionWindowController::sharedGetPermissionWindow();
  // Starts the window on a different question, so the presenter has to replace the title, text and
  // identifier for the checks below to pass.
  window.fill("GetPermission_Title_CaptureScreen", "getPermission_captureScreen");
  auto presenter = cast::RemoteControlEnvironment::system().showPermissionWindow;
  ASSERT_TRUE(presenter);
  cast::RemoteControlPermissionPrompt prompt;
  // The markup in the name shows whether the title treats a name supplied by the receiver as plain
  // text; as rich text the tags would vanish and part of the name turn bold.
  prompt.receiverName = "Board <b>Room</b>";
  // Refusal comes first because it must leave the allowed key absent, which could not be seen once
  // the Allow round had stored it.
  for (bool allow : {false, true}) {
    SCOPED_TRACE(allow ? "Allow" : "Don't Allow");
    presenter(prompt);
    EXPECT_TRUE(window.window()->isVisible());
    EXPECT_EQ(window.level(), ui::WindowLevel::Floating);
    EXPECT_EQ(ui::identifier(window.getPermission_openButton()), "getPermission_remoteControl");
    EXPECT_EQ(window.getPermission_title()->text(),
              ui::LQ("GetPermission_Title_RemoteControl").replace("%@", "Board <b>Room</b>"));
    EXPECT_EQ(window.getPermission_title()->textFormat(), Qt::PlainText);
    EXPECT_EQ(window.getPermission_text()->text(), ui::LQ("GetPermission_Text_RemoteControl"));
    EXPECT_EQ(window.getPermission_openButton()->text(), ui::LQ("GetPermission_AllowButton"));
    EXPECT_EQ(window.getPermission_closeButton()->text(), ui::LQ("GetPermission_DenyButton"));
    EXPECT_EQ(window.defaultButton(), window.getPermission_closeButton())
        << "a key pressed by chance does not allow it";
    if (allow)
      window.getPermission_openButton()->click();
    else
      window.getPermission_closeButton()->click();
    EXPECT_FALSE(window.window()->isVisible());
    EXPECT_EQ(defaults->hasKey(input::InputPermission::kAllowedKey), allow);
    EXPECT_EQ(delegate->menuItem("allowBackControl")->isChecked(), allow);
  }

  // The share that asked ends: its question is withdrawn, unless the window shows another one
  // by then (a second receiver's, the screen-recording prompt).
  auto withdraw = cast::RemoteControlEnvironment::system().withdrawPermissionWindow;
  ASSERT_TRUE(withdraw);
  // Takes back the grant from the Allow round, so the last check on it can show that presenting
  // and withdrawing questions grants nothing.
  input::InputPermission::setProcessTrusted(false);
  prompt.ask = 7;
  presenter(prompt);
  withdraw(7);
  EXPECT_FALSE(window.window()->isVisible());
  presenter(prompt);
  prompt.ask = 8;
  presenter(prompt);
  // The window now shows question 8, so withdrawing 7 must do nothing; only a matching number
  // closes it.
  withdraw(7);
  EXPECT_TRUE(window.window()->isVisible()) << "an ended share took a later question with it";
  withdraw(8);
  EXPECT_FALSE(window.window()->isVisible());
  prompt.ask = 9;
  presenter(prompt);
  // Here the window is refilled directly, with no new question number. Withdrawal therefore cannot
  // rely on the last number alone and must also see that the window has moved on to another
  // prompt.
  window.fill("GetPermission_Title_CaptureScreen", "getPermission_captureScreen");
  withdraw(9);
  EXPECT_TRUE(window.window()->isVisible());
  window.close();
  EXPECT_FALSE(input::InputPermission::isProcessTrusted());

  // The application gone, nothing is left to show it.
  delegate.reset();
  // The delegate takes both hooks out of the shared environment when it is destroyed. The local
  // copies still exist but are not called after this.
  EXPECT_FALSE(cast::RemoteControlEnvironment::system().showPermissionWindow);
  EXPECT_FALSE(cast::RemoteControlEnvironment::system().withdrawPermissionWindow);
  korvia::GetPermissionWindowController::resetShared();
}
