// Every screen before a connection as a user meets it, on a real X server at 1x and 2x: the pages
// in the main window at their minimum size and maximised, the windows at their own size; each
// checked for its layout (nothing cut, nothing lying over another) and for the contrast of its
// text, under the app's palette and under a dark desktop palette.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>

#include "connect/CastMoreWindowController.h"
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
#include "shell/KorviaGlobalUI.h"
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
  list->hideConnectionLost();

  list->showConnectingOverlay("showDev_ByIpConnect");
  problems = checkScreenStates(&window, "connecting-card");
  EXPECT_TRUE(problems.empty()) << joined(problems);
  EXPECT_FALSE(list->connectButton(0)->isVisible()) << "the card replaces the list";
  list->hideConnectingOverlay();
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
         w.enterPin_tipTittle()->setText(
             ui::LQ("EnterPin_TipTittle").replace("%@", "Meeting Room 4"));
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

}  // namespace

int main(int argc, char** argv) { return testsupport::screenshotMain(argc, argv); }
