// Every screen before a connection as a user meets it, on a real X server at 1x and 2x: the pages
// in the main window at their minimum size and maximised, the windows at their own size; each
// checked for its layout (nothing cut, nothing lying over another) and for the contrast of its
// text, under the app's palette and under a dark desktop palette.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>

#include "connect/CastMoreWindowController.h"
#include "connect/ConnectFlowWindows.h"
#include "connect/ConnectTipWindowController.h"
#include "connect/EnterPinWindowController.h"
#include "connect/HistoryDeviceViewController.h"
#include "connect/PinOrIpFailWindowController.h"
#include "connect/SearchDeviceViewController.h"
#include "connect/ShowDeviceViewController.h"
#include "connect/SuggestionPopUpList.h"
#include "connect/WelcomeViewController.h"
#include "link/store/KRHistoryStore.h"
#include "link/store/KRObjectDatabase.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Assets.h"
#include "platform/ui/FocusMark.h"
#include "session/MasterControlWarnWindowController.h"
#include "shell/KorviaGlobalUI.h"
#include "support/QtEventLoop.h"
#include "support/ScreenStates.h"
#include "support/TempFolder.h"

namespace {

using testsupport::checkScreenStates;
using testsupport::joined;

krlink::DevicePtr receiver(const std::string& name, const std::string& ip) {
  auto d = std::make_shared<krlink::Device>();
  d->mDevicename = name;
  d->mHostIp = ip;
  d->mServer_features = 0x100;
  return d;
}

// The main window with the pages before a connection, as the application makes them.
class ConnectScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
    ASSERT_TRUE(krlink::KRObjectDatabase::migrationConfigWithNewVersion(2, folder.path));
    korvia::KorviaGlobalUI::setOnlyWindow(&window);
    window.resize(960, 576);
    env.startDiscovery = [this](korvia::ShowDeviceViewController::DeviceListCallback cb) {
      deliver = std::move(cb);
    };
    env.stopDiscovery = [] {};
    env.hasNetwork = [] { return true; };
    env.networkName = [] { return std::string("Office Wi-Fi"); };
    list = std::make_unique<korvia::ShowDeviceViewController>(env, search);
    list->setSearchViewPending(true);
    list->view();
  }
  void TearDown() override {
    window.hide();
    list.reset();
    korvia::KorviaGlobalUI::setContentView(nullptr);
    korvia::KorviaGlobalUI::reset();
    krlink::KRHistoryStore::getRealmQueue()->sync([] {});
    krlink::KRObjectDatabase::setDefaultDatabase(nullptr);
  }
  void showPage(QWidget* page) {
    korvia::KorviaGlobalUI::setContentView(page);
    QApplication::processEvents();
  }
  void threeReceivers() {
    ASSERT_TRUE(deliver);
    deliver({receiver("Meeting Room 4", "10.0.0.24"), receiver("Board Room", "10.0.0.31"),
             receiver("Atrium Display", "10.0.0.12")},
            0);
  }

  testsupport::TempFolder folder{"connect-screens-shot"};
  QMainWindow window;
  korvia::SearchDeviceViewController search;
  korvia::ShowDeviceViewController::Environment env;
  korvia::ShowDeviceViewController::DeviceListCallback deliver;
  std::unique_ptr<korvia::ShowDeviceViewController> list;
};

TEST_F(ConnectScreens, WelcomePage) {
  korvia::WelcomeViewController welcome;
  welcome.setNetworkStatusSource([] {
    return korvia::WelcomeViewController::NetworkStatus{true, "Office Wi-Fi"};
  });
  showPage(welcome.view());
  welcome.getStartedButtonWrapper()->show();
  auto problems = checkScreenStates(&window, "welcome-page");
  EXPECT_TRUE(problems.empty()) << joined(problems);
  korvia::KorviaGlobalUI::setContentView(nullptr);
}

TEST_F(ConnectScreens, ReceiverListAndItsConnectingCard) {
  threeReceivers();
  showPage(list->view());
  auto problems = checkScreenStates(&window, "receiver-list");
  EXPECT_TRUE(problems.empty()) << joined(problems);

  list->showConnectionLost("Board Room 4");
  problems = checkScreenStates(&window, "receiver-list-connection-lost");
  EXPECT_TRUE(problems.empty()) << joined(problems);
  // ... with its share ended by the receiver's silence, said first.
  list->showSharingEndedNotice();
  problems = checkScreenStates(&window, "receiver-list-share-ended");
  EXPECT_TRUE(problems.empty()) << joined(problems);
  list->hideConnectionLost();

  list->showConnectingOverlay("showDev_ByIpConnect");
  problems = checkScreenStates(&window, "connecting-card");
  EXPECT_TRUE(problems.empty()) << joined(problems);
  EXPECT_FALSE(list->connectButton(0)->isVisible()) << "the card replaces the list";
  list->hideConnectingOverlay();
}

// Names as any host on the network may announce them: each row stays one line of plain text
// inside the window, with its Connect button on the screen; a receiver without a name is
// titled by its address.
TEST_F(ConnectScreens, ReceiverListWithHostileNames) {
  ASSERT_TRUE(deliver);
  const std::string rich = "<b>Bold</b><font size=7 color=red>BIG</font>";
  const std::string long10k(10000, 'W');
  deliver({receiver(rich, "10.0.0.21"), receiver(long10k.substr(0, 128), "10.0.0.22"),
           receiver("Meeting\nRoom\r\n4", "10.0.0.23"),
           receiver("Tab\tBell\a Esc\x1b[31m", "10.0.0.24"),
           receiver("\xe2\x80\xae"
                    "Room 5"
                    "\xe2\x80\xac",
                    "10.0.0.25"),
           receiver("", "10.0.0.26"), receiver(" ", "10.0.0.27")},
          0);
  showPage(list->view());
  QImage picture;
  auto problems = checkScreenStates(&window, "receiver-list-hostile-names", {.picture = &picture});
  EXPECT_TRUE(problems.empty()) << joined(problems);

  ASSERT_EQ(list->rowCount(), 7);
  // Maximised (as the pictures left it), then at the smallest size.
  for (bool smallest : {false, true}) {
    if (smallest) {
      window.resize(window.minimumSizeHint());
      QApplication::processEvents();
    }
    const QRect inWindow = window.rect();
    for (int i = 0; i < list->rowCount(); ++i) {
      SCOPED_TRACE(std::string(smallest ? "smallest, row " : "maximised, row ") +
                   std::to_string(i));
      QWidget* row = list->rowView(i);
      QPushButton* button = list->connectButton(i);
      const QRect buttonArea(button->mapTo(&window, QPoint(0, 0)), button->size());
      EXPECT_TRUE(inWindow.contains(buttonArea)) << "Connect at " << buttonArea.x();
      EXPECT_LE(row->width(), window.width());
      auto* name = row->findChild<QLabel*>("deviceName");
      ASSERT_TRUE(name);
      EXPECT_EQ(name->textFormat(), Qt::PlainText);
      EXPECT_FALSE(name->text().contains(QLatin1Char('\n')));
      EXPECT_FALSE(name->text().isEmpty()) << "a row without a title";
      for (QChar c : name->text()) {
        EXPECT_FALSE(c.category() == QChar::Other_Control) << "U+" << std::hex << int(c.unicode());
        EXPECT_FALSE(c.unicode() >= 0x202A && c.unicode() <= 0x202E);
      }
      // One line: the name is no taller than its font needs for one line.
      EXPECT_LE(name->height(), name->fontMetrics().height() + 2);
    }
  }
  // The list is in display order; find rows by their address (a nameless one's is its title,
  // with no second line).
  auto titleOf = [&](const char* address) -> QString {
    for (int i = 0; i < list->rowCount(); ++i) {
      auto* ip = list->rowView(i)->findChild<QLabel*>("deviceIp");
      auto* name = list->rowView(i)->findChild<QLabel*>("deviceName");
      if (ip->text() == QLatin1String(address)) return name->text();
      if (ip->text().isEmpty() && name->text() == QLatin1String(address)) return name->text();
    }
    return {};
  };
  EXPECT_EQ(titleOf("10.0.0.21"), QString::fromStdString(rich));
  EXPECT_EQ(titleOf("10.0.0.23"), "Meeting Room 4");
  EXPECT_EQ(titleOf("10.0.0.25"), "Room 5");
  EXPECT_EQ(titleOf("10.0.0.26"), "10.0.0.26");
  EXPECT_EQ(titleOf("10.0.0.27"), "10.0.0.27");
  // What the user sees: no big red text on the page (the markup is not read).
  int red = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      QColor c = picture.pixelColor(x, y);
      if (c.red() > 180 && c.green() < 80 && c.blue() < 80) ++red;
    }
  }
  EXPECT_EQ(red, 0);
}

// The address fields with the keyboard's focus: the ring around the field keeps clear of the
// placeholder's first letter and of the Connect button beside it.
TEST_F(ConnectScreens, AddressFieldsWithTheFocusRing) {
  threeReceivers();
  struct Page {
    const char* name;
    std::function<void()> show;
    std::function<QLineEdit*()> field;
    std::function<QWidget*()> button;
  };
  const Page pages[] = {
      {"receiver-list-field-focused", [&] { showPage(list->view()); },
       [&] { return list->view()->findChild<QLineEdit*>("showDeviceIpOrPinEdit"); },
       [&] { return list->view()->findChild<QWidget*>("showDevice_ipOrPinButton"); }},
      {"ip-pin-field-focused", [&] { list->showSearchPage("screenshot"); },
       [&] { return search.view()->findChild<QLineEdit*>("searchDeviceIpOrPinEdit"); },
       [&] { return search.view()->findChild<QWidget*>("searchDev_ipOrPinButton"); }},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.name);
    page.show();
    window.show();
    window.activateWindow();
    QLineEdit* field = page.field();
    QWidget* button = page.button();
    ASSERT_TRUE(field && button);
    field->clear();
    field->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    auto problems = checkScreenStates(&window, page.name);
    EXPECT_TRUE(problems.empty()) << joined(problems);
    QWidget* ring = ui::focusRingOf(field);
    ASSERT_TRUE(ring && ring->isVisible());
    // The ring's stroke is 2 points inside its frame; the placeholder starts at the cursor.
    const int ringInnerEdge = ring->mapTo(&window, QPoint(0, 0)).x() + 3;
    const int textStart =
        field->mapTo(&window, field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center()).x();
    EXPECT_GE(textStart - ringInnerEdge, 6) << "the placeholder touches the ring";
    const QRect ringArea(ring->mapTo(&window, QPoint(0, 0)), ring->size());
    const QRect buttonArea(button->mapTo(&window, QPoint(0, 0)), button->size());
    EXPECT_FALSE(ringArea.intersects(buttonArea)) << "the ring runs over the Connect button";
  }
}

TEST_F(ConnectScreens, IpPinPageAndItsSuggestions) {
  list->showSearchPage("screenshot");
  auto problems = checkScreenStates(&window, "ip-pin-page");
  EXPECT_TRUE(problems.empty()) << joined(problems);

  const std::pair<const char*, const char*> typed[] = {
      {"10.0.0.24", "Meeting Room 4"}, {"10.0.0.31", " "}, {"10.0.1.7", "Lecture Hall 2"}};
  double at = foundation::wallSeconds();
  for (auto& [ip, name] : typed)
    krlink::KRHistoryStore::realm_insertOrUpdate_connectByIp({ip, name, at -= 60});
  krlink::KRHistoryStore::getRealmQueue()->sync([] {});
  search.search_becomeFirstResponderOperator();
  search.search_TextFieldMouseDownOperator({});
  ASSERT_TRUE(search.searchDevice_autoComplete()->isShown());
  problems = checkScreenStates(&window, "ip-pin-suggestions");
  EXPECT_TRUE(problems.empty()) << joined(problems);
  // The list hangs under the search box in every state: it follows the box when the window is
  // resized (here: back from maximised to the smallest size).
  window.resize(window.minimumSizeHint());
  QApplication::processEvents();
  QWidget* box = search.briskoSearchContainer();
  QWidget* popUp = search.searchDevice_autoComplete()->frame();
  QPoint boxBottomLeft = box->mapTo(search.view(), QPoint(0, box->height()));
  EXPECT_EQ(popUp->geometry().left(), boxBottomLeft.x());
  EXPECT_EQ(popUp->geometry().top(), boxBottomLeft.y() + 4);
  EXPECT_EQ(popUp->width(), box->width());
  search.searchDevice_autoComplete()->close();

  // A connection lost a moment ago: the word stays on the page the user lands on.
  list->showConnectionLost("Board Room 4");
  list->showSearchPage("screenshot");
  problems = checkScreenStates(&window, "ip-pin-connection-lost");
  EXPECT_TRUE(problems.empty()) << joined(problems);
  list->showSharingEndedNotice();
  list->showSearchPage("screenshot");
  problems = checkScreenStates(&window, "ip-pin-share-ended");
  EXPECT_TRUE(problems.empty()) << joined(problems);
  list->hideConnectionLost();
  // A connection ended by a move to another network: the longer word on the same line.
  list->showConnectionNotice(
      ui::Localization::format("ShowDevice_NetworkLeftFormat", {"Board Room 4"}));
  list->showSearchPage("screenshot");
  problems = checkScreenStates(&window, "ip-pin-network-left");
  EXPECT_TRUE(problems.empty()) << joined(problems);
  list->hideConnectionLost();

  search.showNetwork(false, "");
  problems = checkScreenStates(&window, "ip-pin-no-network");
  EXPECT_TRUE(problems.empty()) << joined(problems);
  // Without a network name in the bar the history link still stands by the gear.
  QWidget* link = search.searchDev_historyButton();
  QWidget* bar = link->parentWidget();
  EXPECT_GT(link->geometry().center().x(), bar->width() * 3 / 4);
}

TEST_F(ConnectScreens, HistoryPageWithEntriesAndEmpty) {
  list->showDevice_historyListAboveButtonClickAction();
  auto problems = checkScreenStates(&window, "history-page-empty");
  EXPECT_TRUE(problems.empty()) << joined(problems);

  for (int i = 1; i <= 3; ++i) {
    krlink::KRHistoryStore::realm_insertOrUpdate({"10.0.0." + std::to_string(40 + i),
                                                  "Lecture Hall " + std::to_string(i),
                                                  foundation::wallSeconds() - 3600.0 * i * 30, i});
  }
  krlink::KRHistoryStore::realm_insertOrUpdate(
      {"10.0.0.12", "Atrium Display", foundation::wallSeconds() - 600, 2});
  krlink::KRHistoryStore::getRealmQueue()->sync([] {});
  threeReceivers();
  list->showDevice_historyListAboveButtonClickAction();
  ASSERT_TRUE(list->historyPage());
  EXPECT_EQ(list->historyPage()->stateLabel(0)->text(), "Online");
  problems = checkScreenStates(&window, "history-page");
  EXPECT_TRUE(problems.empty()) << joined(problems);
}

TEST_F(ConnectScreens, TheConnectWindows) {
  struct Shot {
    const char* name;
    std::function<ui::WindowController&()> show;
  };
  const Shot shots[] = {
      {"password-window",
       []() -> ui::WindowController& {
         auto& w = korvia::EnterPinWindowController::sharedInteractionTipWindow();
         w.setReceiverName("Meeting Room 4");
         w.enterPin_inputEmptyTip()->show();
         return w;
       }},
      {"connection-tip",
       []() -> ui::WindowController& {
         auto& w = korvia::ConnectTipWindowController::sharedConnectTipWindow();
         w.configure(ui::Localization::format("ConnectTip_TipLabelFormat", {"Board Room 4"}),
                     ui::L("CancelButton"), "showDev_ByIpConnect");
         w.startSpinner();
         return w;
       }},
      {"failure-window",
       []() -> ui::WindowController& {
         auto& w = korvia::PinOrIpFailWindowController::sharedInteractionTipWindow();
         w.setReEnterIdentifier("pinCheckFail");
         w.pinOripFail_tips()->setText(QString::fromStdString(
             ui::L("PinOripFail_WrongPassword") + "\n" +
             ui::Localization::format("PinOripFail_AttemptsLeftFormat", {"3"})));
         return w;
       }},
      {"multi-receiver-picker",
       []() -> ui::WindowController& {
         auto& w = korvia::CastMoreWindowController::sharedCastMoreWindow();
         w.setNeedReloadUi(true);
         w.deviceListDelivered(
             {receiver("Board Room", "10.0.0.31"), receiver("Atrium Display", "10.0.0.12"),
              receiver("Lecture Hall", "10.0.0.40")},
             0);
         w.showWindow();
         w.toggleSelectionForRow(1);
         return w;
       }},
  };
  window.show();
  for (const auto& shot : shots) {
    SCOPED_TRACE(shot.name);
    ui::WindowController& controller = shot.show();
    auto problems =
        checkScreenStates(controller.window(), shot.name, {.states = testsupport::States::AsShown});
    EXPECT_TRUE(problems.empty()) << joined(problems);
    controller.close();
  }
}

// The flow's messages as the flow writes them, for every reason, attempt count and lock-out time
// left: each wraps without a word alone on its last line (the wrong password's "minute.", the
// lock-out's "seconds.") whatever number it says.
TEST_F(ConnectScreens, TheFlowsMessagesWrapWellWhateverNumberTheySay) {
  auto& warn = session::MasterControlWarnWindowController::sharedInteractionTipWindow();
  korvia::ConnectFlowWindows::Page hooks;
  // Where the application shows a warning: the shared warn window.
  hooks.showWarning = [&warn](QWidget*, const std::string& text, const std::string& button,
                              const std::string& identifier) {
    warn.setMessage(text);
    warn.setButton(button, identifier);
  };
  korvia::ConnectFlowWindows windows("showDev", hooks);
  // The dialog fits its new text with a resize the X server answers in its own time; under load
  // an answer to an earlier resize can come after the latest one. The layout is judged once the
  // window has the size it fixed for this text.
  auto problemsOf = [](QWidget* window) {
    QApplication::processEvents();
    const bool fitted = testsupport::runQtLoopUntil(
        [window] {
          return window->size() == window->minimumSize() && window->size() == window->maximumSize();
        },
        60000);
    QApplication::processEvents();
    auto problems = testsupport::layoutProblems(window);
    if (!fitted) problems.push_back("the window never took the size it fixed for its text");
    return problems;
  };

  warn.showWindow();
  for (int left = 1; left <= 60; ++left) {
    windows.showLockoutWarning(left);
    for (const auto& problem : problemsOf(warn.window()))
      ADD_FAILURE() << left << " s: " << problem;
  }
  windows.showLockoutWarning(32);
  auto shown =
      checkScreenStates(warn.window(), "lockout-warning", {.states = testsupport::States::AsShown});
  EXPECT_TRUE(shown.empty()) << joined(shown);
  warn.close();

  auto& fail = korvia::PinOrIpFailWindowController::sharedInteractionTipWindow();
  for (auto reason : {korvia::ConnectFailure::Malformed, korvia::ConnectFailure::Unreachable,
                      korvia::ConnectFailure::NoAnswer, korvia::ConnectFailure::Refused,
                      korvia::ConnectFailure::WrongPassword}) {
    for (int64_t left = 0; left <= 4; ++left) {
      windows.showFailureWindow("pinCheckFail");
      windows.showFailureReason(reason, left);
      for (const auto& problem : problemsOf(fail.window()))
        ADD_FAILURE() << int(reason) << ", " << left << " left: " << problem;
    }
  }
  fail.close();
}

}  // namespace

int main(int argc, char** argv) { return testsupport::screenshotMain(argc, argv); }
