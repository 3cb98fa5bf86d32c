// The settings popover, the network diagnosis window, the receive-file window and the menus on a
// real X server: what the server shows is saved under the test output, and the layout and
// contrast checks run over each (also under a dark desktop palette), at 1x and 2x.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/input/InputPermission.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Theme.h"
#include "shell/BriskoSettingsControls.h"
#include "shell/BriskoSettingsPanelController.h"
#include "shell/KRNetworkDiagnosisManager.h"
#include "shell/NetworkDiagnosisWindowController.h"
#include "shell/pagemenu/KRPageMenu.h"
#include "shell/receivefile/ReceiveFileWindowController.h"
#include "support/ScreenStates.h"
#include "support/VirtualTime.h"
#include "tests/shell/ShellFixture.h"

namespace {

using korvia::BriskoSettingsPanelController;

void pumpPanels() {
  foundation::DispatchQueue::main().drain();
  QApplication::processEvents();
}

class ShellPanelsScreenshot : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  }
  void TearDown() override { foundation::UserDefaults::setStandard(nullptr); }
  testsupport::VirtualTime time_;
};

// The popover over the gear of a page: every row's title and subtitle whole (wrapped, never cut
// with an ellipsis), no empty picture column where the image set has no picture, and an opaque
// square window (no compositor here: rounded transparent corners would show black).
TEST_F(ShellPanelsScreenshot, SettingsPopover) {
  foundation::UserDefaults::standard().setString("KorviaMacClientName", "Board Room Mac");
  QWidget host;
  host.setMinimumSize(700, 560);
  host.setAutoFillBackground(true);
  auto* gear = new QPushButton("Settings", &host);
  gear->setGeometry(620, 500, 60, 32);
  host.show();
  pumpPanels();
  auto& panel = BriskoSettingsPanelController::sharedPanel();
  panel.showAttachedToView(gear);
  ASSERT_TRUE(panel.isVisible());
  QWidget* w = panel.window();
  EXPECT_FALSE(w->testAttribute(Qt::WA_TranslucentBackground));

  const struct {
    const char* title;
    const char* subtitle;
  } rows[] = {{"BriskoSettings_DeviceName", "BriskoSettings_DeviceNameSubtitle"},
              {"BriskoSettings_Mirroring", nullptr},
              {"BriskoSettings_CastAudio", "BriskoSettings_CastAudioSubtitle"},
              {"KorviaMenuItem_Log", "BriskoSettings_GetLogsSubtitle"},
              {"BriskoSettings_About", "BriskoSettings_AboutSubtitle"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.title);
    auto* row = w->findChild<QWidget*>(QString("row_") + r.title);
    ASSERT_NE(row, nullptr);
    for (const char* key : {r.title, r.subtitle}) {
      if (!key) continue;
      const QString whole = QString::fromStdString(ui::Localization::string(key));
      QLabel* text = nullptr;
      for (QLabel* l : row->findChildren<QLabel*>())
        if (l->text() == whole) text = l;
      ASSERT_NE(text, nullptr) << "shown whole: " << whole.toStdString();
      // Nothing drawn left of the text: it starts at the row's margin, as the panel's title.
      EXPECT_LE(text->mapTo(row, QPoint(0, 0)).x(), 16) << whole.toStdString();
    }
  }

  testsupport::ScreenStateOptions options;
  options.states = testsupport::States::AsShown;
  std::vector<std::string> problems =
      testsupport::checkScreenStates(w, "settings-popover", options);
  EXPECT_TRUE(problems.empty()) << testsupport::joined(problems);
  // The corners are the panel's own border, never black.
  QImage shot = w->grab().toImage();
  const QColor corner = shot.pixelColor(0, 0);
  EXPECT_GT(corner.lightness(), 150) << corner.name().toStdString();

  // The list of the two answers below its trigger.
  panel.showMirroringDropdownMenu();
  QWidget* list = panel.mirroringDropdownMenu()->window();
  ASSERT_NE(list, nullptr);
  problems = testsupport::checkScreenStates(list, "settings-popover-list", options);
  EXPECT_TRUE(problems.empty()) << testsupport::joined(problems);
  panel.dismissPanel();
}

TEST_F(ShellPanelsScreenshot, NetworkDiagnosisWindow) {
  KRNetworkDiagnosisManager manager(
      [](const net::PingClientOptions&, std::weak_ptr<net::PingClientDelegate>) {
        return std::unique_ptr<net::PingClient>();  // no ICMP: the heartbeat feeds it
      });
  manager.startMonitoringHost("127.0.0.1");
  NetworkDiagnosisWindowController window(manager);
  for (int64_t ms : {12, 18, 15, 22, 35, 48, 61, 40, 28, 19, 24, 95, 130, 44, 31, 26, 23, 38}) {
    manager.pushHeartbeatRttSample(ms);
  }
  foundation::RunLoop::runUntil([&] { return manager.recentSamples().size() == 18; },
                                std::chrono::seconds(5));
  window.refreshFromManager();
  testsupport::ScreenStateOptions options;
  options.states = testsupport::States::AsShown;
  std::vector<std::string> problems =
      testsupport::checkScreenStates(window.window(), "network-diagnosis-window", options);
  EXPECT_TRUE(problems.empty()) << testsupport::joined(problems);
  window.dismiss();
}

TEST_F(ShellPanelsScreenshot, ReceiveFileWindow) {
  korvia::ReceiveFileWindowController::resetShared();
  auto& controller = korvia::ReceiveFileWindowController::sharedReceiveFileWindow();
  controller.updateUI("Room 4", "Quarterly plan.pdf", "http://127.0.0.1:1/file");
  testsupport::ScreenStateOptions options;
  options.states = testsupport::States::AsShown;
  std::vector<std::string> problems =
      testsupport::checkScreenStates(controller.window(), "receive-file", options);
  EXPECT_TRUE(problems.empty()) << testsupport::joined(problems);
  controller.window()->hide();
  korvia::ReceiveFileWindowController::resetShared();
}

// Dark pixels in the tick's place of an item (the row's square at its left) in the menu's
// picture: a ticked item's mark is drawn there, an unticked item's box is light.
int tickPixels(const QImage& picture, QMenu* menu, QAction* action) {
  const QRect row = menu->actionGeometry(action);
  if (row.isEmpty()) return -1;  // not an item of this menu
  const double ratio = menu->width() > 0 ? double(picture.width()) / menu->width() : 1.0;
  const QRect tick(int(row.left() * ratio), int(row.top() * ratio), int(row.height() * ratio),
                   int(row.height() * ratio));
  return testsupport::darkPixels(picture, tick);
}

// The menu shown at its own size, checked and kept as "<name>"; answers its picture.
QImage shownMenu(QMenu* menu, const std::string& name) {
  QImage picture;
  testsupport::ScreenStateOptions options;
  options.states = testsupport::States::AsShown;
  options.picture = &picture;
  std::vector<std::string> problems = testsupport::checkScreenStates(menu, name, options);
  EXPECT_TRUE(problems.empty()) << name << testsupport::joined(problems);
  EXPECT_FALSE(picture.isNull()) << name;
  return picture;
}

// Which items are ticked, read from the picture ("x" ticked, "-" not), in the order given.
std::string ticksIn(const QImage& picture, QMenu* menu, const std::vector<QAction*>& items) {
  std::string ticks;
  for (QAction* item : items) {
    const int dark = tickPixels(picture, menu, item);
    ticks += dark > 8 ? "x" : dark == 0 ? "-" : "?";
  }
  return ticks;
}

// The page menu in the app's own look (its texts never take the desktop's colours), ticking
// the current choices: with none stored the start-up's Auto-Accept; then Ask First,
// and Allow Remote Control once the user gave the grant.
TEST_F(ShellPanelsScreenshot, PageMenu) {
  QWidget page;
  page.resize(400, 300);
  page.show();
  korvia::KRPageMenu menu(korvia::KRPageMenu::Screen::DeviceList, &page, {});
  ASSERT_NE(menu.menu(), nullptr);  // made on first use, with its items
  const std::vector<QAction*> choices = {menu.action("castRequest_autoAcceptMenuItemAction"),
                                         menu.action("castRequest_needAuthMenuItemAction"),
                                         menu.action("allowBackControlAction")};
  struct Case {
    const char* picture;
    const char* autoAccept;  // stored answer, null: none
    bool allowed;
    const char* ticks;
  };
  for (const Case& c : {Case{"page-menu", nullptr, false, "x--"},
                        Case{"page-menu-ask-first-allowed", "false", true, "-xx"}}) {
    SCOPED_TRACE(c.picture);
    if (c.autoAccept)
      foundation::UserDefaults::standard().setString("KorviaMacClientAutoAccept", c.autoAccept);
    foundation::UserDefaults::standard().setBool(input::InputPermission::kAllowedKey, c.allowed);
    menu.menu()->popup(page.mapToGlobal(QPoint(40, 40)));
    pumpPanels();
    ASSERT_TRUE(menu.menu()->isVisible());
    QImage picture = shownMenu(menu.menu(), c.picture);
    EXPECT_EQ(ticksIn(picture, menu.menu(), choices), c.ticks);
    // The items' text is the theme's, also under a dark desktop palette.
    EXPECT_EQ(menu.menu()->palette().color(QPalette::Window).lightness() > 128, true);
    menu.menu()->hide();
  }
}

// The application's own menu on a first run: Allow Remote Control unticked (the grant is not
// given until the user gives it) beside Touch Back ticked; ticked once the user allowed it, as
// the permission window's Allow does. Its cast-request submenu ticks the current answer.
class MainMenuScreenshot : public testsupport::ShellFixture {};

TEST_F(MainMenuScreenshot, TheKorviaMenuTicksTheCurrentChoices) {
  // An X11 session, whatever the session running the tests is (on Wayland the portal asks).
  setenv("XDG_SESSION_TYPE", "x11", 1);
  unsetenv("WAYLAND_DISPLAY");
  defaults->setString("kTouchBackKey", "1");  // as start-up seeds it
  ASSERT_TRUE(launch());
  dialog().close();  // the first-run name prompt
  QMenu* app = delegate->window()->menuBar()->actions().first()->menu();
  ASSERT_NE(app, nullptr);
  const std::vector<QAction*> items = {delegate->menuItem("allowBackControl"),
                                       delegate->menuItem("maintainAspectRatio"),
                                       delegate->menuItem("touchBack")};
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "allowed" : "first run");
    if (allowed) input::InputPermission::setProcessTrusted(true);
    app->popup(QPoint(40, 40));
    pumpPanels();
    QImage picture = shownMenu(app, allowed ? "main-menu-allowed" : "main-menu");
    EXPECT_EQ(ticksIn(picture, app, items), allowed ? "xxx" : "-xx");
    app->hide();
  }
  QMenu* castRequest = delegate->menuItem("castRequest")->menu();
  ASSERT_NE(castRequest, nullptr);
  castRequest->popup(QPoint(40, 40));
  pumpPanels();
  QImage picture = shownMenu(castRequest, "main-menu-cast-request");
  EXPECT_EQ(ticksIn(picture, castRequest,
                    {delegate->menuItem("castRequest_subMenuAutoAccept"),
                     delegate->menuItem("castRequest_subMenuNeedAuth")}),
            "x-");
  castRequest->hide();
}

}  // namespace

int main(int argc, char** argv) { return testsupport::screenshotMain(argc, argv); }
