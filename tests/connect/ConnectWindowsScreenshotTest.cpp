// Draws the connect flow's windows and the shell's prompts on a real X server (Qt's xcb
// platform under Xvfb) and reads each window back from the server, as a user would see it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QWindow>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "connect/CastMoreWindowController.h"
#include "connect/ConnectFlowWindows.h"
#include "connect/ConnectTipWindowController.h"
#include "connect/EnterPinWindowController.h"
#include "connect/PinOrIpFailWindowController.h"
#include "connect/SearchDeviceViewController.h"
#include "connect/ShowDeviceViewController.h"
#include "connect/SuggestionPopUpList.h"
#include "link/store/KRHistoryStore.h"
#include "link/store/KRObjectDatabase.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Assets.h"
#include "session/MasterControlWarnWindowController.h"
#include "shell/AboutWindowController.h"
#include "shell/GetPermissionWindowController.h"
#include "shell/KorviaGlobalUI.h"
#include "support/PrivateXvfb.h"
#include "support/ScreenGrab.h"
#include "support/ScreenStates.h"
#include "support/TempFolder.h"

// Xlib's macros (None, Bool, Status...) come after every Qt header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using testsupport::colourCount;

int darkPixels(const QImage& image) { return testsupport::darkPixels(image); }

// Shows the window, waits (bounded, real time) until the server shows it drawn, saves it.
QImage capture(QWidget* window, const std::string& name) {
  window->move(40, 40);
  window->show();
  // The picture counts as drawn above the same two limits the first test asserts later: more than
  // 8 colours and more than 150 dark pixels. A window that is mapped but still one plain colour
  // keeps the wait going.
  QImage image = testsupport::grabWhenDrawn(
      window, [](const QImage& i) { return colourCount(i) > 8 && darkPixels(i) > 150; });
  // A null picture fails nothing here: the window's state goes to stderr and the caller has to
  // judge the result. An exposed value of -1 means the widget has no native window yet.
  if (image.isNull()) {
    std::fprintf(stderr, "%s: visible %d handle %p exposed %d\n", name.c_str(), window->isVisible(),
                 static_cast<void*>(window->windowHandle()),
                 window->windowHandle() ? window->windowHandle()->isExposed() : -1);
  }
  testsupport::saveTestOutput(image, name + ".png");
  return image;
}

krlink::DevicePtr receiver(const std::string& name, const std::string& ip) {
  auto d = std::make_shared<krlink::Device>();
  d->mDevicename = name;
  d->mHostIp = ip;
  d->mServer_features = 0x100;
  return d;
}

// One table entry. The set-up is a function and not a ready window because entries can share a
// controller: both failure windows are the same object, so running all set-ups first would leave
// only the last text to photograph.
struct Shot {
  const char* name;
  std::function<QWidget*()> show;
};

// Each entry fills a shared controller and hands back its window, and capture then shows, grabs
// and saves it. The controllers outlive the loop, so an entry must set whatever it relies on.
TEST(ConnectWindowsScreenshot, EachWindowIsDrawnWithItsText) {
  foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  std::vector<Shot> shots = {
      {"password-window",
       [] {
         auto& w = korvia::EnterPinWindowController::sharedInteractionTipWindow();
         w.setReceiverName("Meeting Room 4");
         return w.window();
       }},
      {"lockout-window",
       [] {
         // The lock-out warning is the shared warn window with the lock-out text.
         auto& w = session::MasterControlWarnWindowController::sharedInteractionTipWindow();
         w.setMessage(ui::Localization::format("Master_ForbidEnterFormat", {"32 seconds"}));
         w.setButton(ui::L("ConfirmButton"), "pwd_forbidEnter");
         return w.window();
       }},
      {"connection-tip",
       [] {
         auto& w = korvia::ConnectTipWindowController::sharedConnectTipWindow();
         w.configure(ui::Localization::format("ConnectTip_TipLabelFormat", {"Board Room 4"}),
                     ui::L("CancelButton"), "showDev_ByIpConnect");
         w.startSpinner();
         return w.window();
       }},
      {"failure-window",
       [] {
         auto& w = korvia::PinOrIpFailWindowController::sharedInteractionTipWindow();
         w.setReEnterIdentifier("pinCheckFail");
         // Two lines in one label, the reason and then the attempts format filled with 3.
         w.pinOripFail_tips()->setText(QString::fromStdString(
             ui::L("PinOripFail_WrongPassword") + "\n" +
             ui::Localization::format("PinOripFail_AttemptsLeftFormat", {"3"})));
         return w.window();
       }},
      {"failure-window-no-answer",
       [] {
         auto& w = korvia::PinOrIpFailWindowController::sharedInteractionTipWindow();
         w.setReEnterIdentifier("pinCheckFail");
         w.pinOripFail_tips()->setText(QString::fromStdString(
             ui::L("PinOripFail_NoAnswer") + "\n" +
             ui::Localization::format("PinOripFail_AttemptsLeftFormat", {"2"})));
         return w.window();
       }},
      {"permission-prompt",
       [] {
         auto& w = korvia::GetPermissionWindowController::sharedGetPermissionWindow();
         w.fill("GetPermission_Title_CaptureScreen", "getPermission_captureScreen");
         return w.window();
       }},
      {"multi-receiver-picker",
       [] {
         auto& w = korvia::CastMoreWindowController::sharedCastMoreWindow();
         // The order matters: the receivers are delivered first so that there are rows, and index
         // 1 can be toggled because three were handed over.
         w.setNeedReloadUi(true);
         w.deviceListDelivered(
             {receiver("Board Room", "10.0.0.31"), receiver("Atrium Display", "10.0.0.12"),
              receiver("Lecture Hall", "10.0.0.40")},
             0);
         w.showWindow();
         w.toggleSelectionForRow(1);
         return w.window();
       }},
      {"about-window",
       [] { return korvia::AboutWindowController::sharedInteractionTipWindow().window(); }},
  };
  for (const auto& shot : shots) {
    SCOPED_TRACE(shot.name);
    QWidget* window = shot.show();
    QImage image = capture(window, shot.name);
    // Stops the whole test, not just this entry, since the checks below read pixels from the
    // picture.
    ASSERT_FALSE(image.isNull());
    // Compares the picture's pixels with the widget's logical size, so it expects one pixel for
    // each unit, a scale of 1.
    EXPECT_EQ(image.size(), window->size());
    EXPECT_GT(colourCount(image), 8) << "not blank";
    EXPECT_GT(darkPixels(image), 150) << "its text is drawn";
    // The content is the white of every tip window.
    EXPECT_EQ(image.pixelColor(3, 3), QColor(Qt::white));
    window->close();
  }
}

// One main window is walked through its pages in order, and each step builds on the state the last
// one left: the suggestions are compared with the bare page, the card with the list, and the
// history uses the receivers delivered before it.
TEST(ConnectWindowsScreenshot, ThePagesBeforeAConnection) {
  foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  // Declared ahead of the window and the controllers, so it is destroyed after them; the database
  // opened in it is let go at the end of the test.
  testsupport::TempFolder folder{"pages-shot"};
  ASSERT_TRUE(krlink::KRObjectDatabase::migrationConfigWithNewVersion(2, folder.path));
  QMainWindow window;
  korvia::KorviaGlobalUI::setOnlyWindow(&window);
  window.resize(960, 576);
  korvia::SearchDeviceViewController search;
  korvia::ShowDeviceViewController::Environment env;
  korvia::ShowDeviceViewController::DeviceListCallback deliver;
  // Stands in for network discovery: the page's callback is kept, and the test calls it when it
  // wants receivers to appear. The variable is declared before the list, so the reference stays
  // valid for the list's lifetime.
  env.startDiscovery = [&](korvia::ShowDeviceViewController::DeviceListCallback cb) {
    deliver = std::move(cb);
  };
  env.stopDiscovery = [] {};
  env.hasNetwork = [] { return true; };
  env.networkName = [] { return std::string("Ethernet"); };
  korvia::ShowDeviceViewController list(env, search);
  list.setSearchViewPending(true);
  list.view();
  korvia::KorviaGlobalUI::setContentView(search.view());
  search.startAnimation();

  // Uses expectations rather than assertions, so a bad picture is reported under its name and the
  // walk goes on. The colour limit is 40, well above the 8 that capture waits for.
  auto shoot = [&](const std::string& name) {
    QImage image = capture(&window, name);
    EXPECT_EQ(image.size(), QSize(960, 576)) << name;
    EXPECT_GT(colourCount(image), 40) << name << " is not blank";
    EXPECT_GT(darkPixels(image), 150) << name << " has its text";
    return image;
  };
  QImage ipPin = shoot("ip-pin-page");

  // The suggestions from the typed-address history, opened by the first click in the field.
  const std::pair<const char*, const char*> typed[] = {
      {"10.0.0.24", "Meeting Room 4"}, {"10.0.0.31", " "}, {"10.0.1.7", "Lecture Hall 2"}};
  double at = foundation::wallSeconds();
  // Each entry is a minute older than the one before: 60, 120 and 180 seconds ago, so the first
  // typed is the newest and no two times tie. The second has a blank for its name.
  for (auto& [ip, name] : typed)
    krlink::KRHistoryStore::realm_insertOrUpdate_connectByIp({ip, name, at -= 60});
  // An empty block run synchronously on the store's queue: it returns after the writes queued
  // before it, so the suggestions can find all three addresses.
  krlink::KRHistoryStore::getRealmQueue()->sync([] {});
  search.search_becomeFirstResponderOperator();
  search.search_TextFieldMouseDownOperator({});
  auto* popUp = search.searchDevice_autoComplete();
  ASSERT_TRUE(popUp->isShown());
  QImage suggestions = shoot("ip-pin-suggestions");
  // The geometry is relative to the frame's parent but is used below as picture coordinates, so
  // that parent has to start at the window's top left corner.
  QRect box = popUp->frame()->geometry();
  // One row for each typed address, and 8 more for the space around the rows.
  EXPECT_EQ(box.height(), 3 * korvia::SuggestionPopUpList::kRowHeight + 8);
  EXPECT_NE(suggestions.copy(box), ipPin.copy(box)) << "the list is drawn over the page";
  EXPECT_EQ(suggestions.pixelColor(box.center().x(), box.bottom() - 6), QColor(Qt::white));
  popUp->close();
  // Empty until discovery has been started, and calling an empty std::function throws.
  ASSERT_TRUE(deliver);
  deliver({receiver("Meeting Room 4", "10.0.0.24"), receiver("Board Room", "10.0.0.31"),
           receiver("Atrium Display", "10.0.0.12")},
          0);
  QImage listImage = shoot("receiver-list");
  EXPECT_EQ(list.rowCount(), 3);
  // The connecting card takes the list's place (the list does not show through).
  list.showConnectingOverlay("showDev_ByIpConnect");
  QImage overlay = shoot("connecting-overlay");
  // In Qt a widget is visible only when its ancestors are too, so this also shows that the page
  // holding the card is on the screen.
  EXPECT_TRUE(list.connectingOverlay()->isVisible());
  EXPECT_FALSE(list.connectButton(0)->isVisible()) << "the list is replaced, not covered";
  // The horizontal centre of the 960 wide window, a little above its vertical centre at 288.
  QPoint middle(480, 270);
  EXPECT_NE(overlay.pixel(middle), listImage.pixel(middle));
  list.hideConnectingOverlay();

  // The history page with three earlier connections.
  for (int i = 1; i <= 3; ++i) {
    krlink::KRHistoryStore::realm_insertOrUpdate({"10.0.0." + std::to_string(40 + i),
                                                  "Lecture Hall " + std::to_string(i),
                                                  foundation::wallSeconds() - 3600.0 * i * 30, i});
  }
  // One of them is the receiver discovery lists now: newest first, and "Online".
  krlink::KRHistoryStore::realm_insertOrUpdate(
      {"10.0.0.12", "Atrium Display", foundation::wallSeconds() - 600, 2});
  list.showDevice_historyListAboveButtonClickAction();
  ASSERT_TRUE(list.historyPage());
  EXPECT_EQ(list.historyPage()->stateLabel(0)->text(), "Online");
  shoot("history-page");
  window.hide();
  // The global UI was given the address of this local window and a page of a local controller, so
  // both are released before the locals are destroyed.
  korvia::KorviaGlobalUI::setContentView(nullptr);
  korvia::KorviaGlobalUI::reset();
  krlink::KRObjectDatabase::setDefaultDatabase(nullptr);
}

// The name a window manager shows for the window (its title bar, its task list): the X
// server's _NET_WM_NAME, else WM_NAME, read through a connection of the test's own once the
// server shows the window (its name was set before it was mapped).
std::optional<std::string> nameOnTheServer(QWidget* window) {
  // Window ids hold for the whole X server, so a second connection can ask about a window Qt made.
  // No connection gives the same empty result as no name.
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return std::nullopt;
  const auto id = static_cast<::Window>(window->winId());
  // Each call also runs Qt's events for up to 20 ms, without which the window might never finish
  // showing; that is why the waiting loop below has an empty body.
  auto viewable = [&] {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy, id, &a) && a.map_state == IsViewable;
  };
  QElapsedTimer clock;
  clock.start();
  // Bounded only so that a window that never shows fails with a word.
  while (!viewable() && clock.elapsed() < 60000) {
  }
  std::optional<std::string> name;
  for (const char* property : {"_NET_WM_NAME", "WM_NAME"}) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units, so up to 4096 bytes are read, of whatever text type the
    // property has. A property that is not set still returns Success but with format 0, so the
    // format check turns it away.
    if (XGetWindowProperty(dpy, id, XInternAtom(dpy, property, False), 0, 1024, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data && format == 8) {
      // With format 8 the count is in bytes. The copy is made before the data is freed.
      name = std::string(reinterpret_cast<char*>(data), count);
    }
    if (data) XFree(data);
    if (name) break;
  }
  XCloseDisplay(dpy);
  return name;
}

// A window whose title names a receiver is named so on the desktop too, never with the format's
// place-holder; the same window shown for another receiver takes that one's name; a tip window
// keeps the program's name whatever its title says.
TEST(ConnectWindowsScreenshot, TheDesktopShowsEachWindowsTitleFilledIn) {
  foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  // The password window opens over the main window.
  QMainWindow main;
  korvia::KorviaGlobalUI::setOnlyWindow(&main);
  main.resize(960, 576);
  main.show();
  korvia::ConnectFlowWindows flow("showDev", {});
  struct Row {
    const char* what;
    std::function<QWidget*()> show;
    std::string name;
  };
  // The order matters for the second row, which finds the password window already used for Room-7.
  // The expected names are the English texts, so the test needs the English strings loaded.
  const Row rows[] = {
      {"the password window",
       [&] {
         flow.showPasswordWindow("Room-7", [](const std::string&) {});
         return korvia::EnterPinWindowController::sharedInteractionTipWindow().window();
       },
       "Enter the password of \"Room-7\""},
      {"the password window for another receiver",
       [&] {
         flow.showPasswordWindow("Lecture Hall 2", [](const std::string&) {});
         return korvia::EnterPinWindowController::sharedInteractionTipWindow().window();
       },
       "Enter the password of \"Lecture Hall 2\""},
      {"a tip window, whose title is filled in",
       [] {
         auto& w = korvia::GetPermissionWindowController::sharedGetPermissionWindow();
         w.fill("GetPermission_Title_CaptureScreen", "getPermission_captureScreen");
         w.showWindow();
         return w.window();
       },
       foundation::ProcessInfo::bundleName()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    QWidget* window = row.show();
    // Checked first because a window that was never shown would keep the name lookup waiting for
    // its full minute.
    ASSERT_TRUE(window->isVisible());
    const auto name = nameOnTheServer(window);
    ASSERT_TRUE(name) << "the window has no name on the X server";
    EXPECT_EQ(*name, row.name);
    // The comparison above would fail too; this one says outright that the format was never filled
    // in.
    EXPECT_EQ(name->find("%@"), std::string::npos) << "a place-holder left in: " << *name;
    window->close();
  }
  korvia::KorviaGlobalUI::reset();
}

}  // namespace

// The tests create widgets without making a QApplication, so one has to exist by the time this
// call runs them.
int main(int argc, char** argv) { return testsupport::screenshotMain(argc, argv); }
