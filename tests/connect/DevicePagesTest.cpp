// The pages before a connection: display order, which page a discovery result shows, and
// connecting from a list row and from the IP/PIN page through the one connect flow.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <functional>
#include <map>

#include "connect/AutomaticConnection.h"
#include "connect/CastMoreWindowController.h"
#include "connect/ConnectTipWindowController.h"
#include "connect/DeviceListRules.h"
#include "connect/HistoryDeviceViewController.h"
#include "connect/PasswordProtector.h"
#include "connect/SearchDeviceViewController.h"
#include "connect/ShowDeviceViewController.h"
#include "connect/SuggestionPopUpList.h"
#include "connect/WelcomeViewController.h"
#include "link/CastMoreListManager.h"
#include "link/DataManage.h"
#include "link/KRPinnedDeviceManager.h"
#include "link/KorviaGlobal.h"
#include "link/NetInterfaces.h"
#include "link/ReceiverConnection.h"
#include "link/channel/KRCommandText.h"
#include "link/channel/KRGlobalSocket.h"
#include "link/store/KRHistoryStore.h"
#include "link/store/KRObjectDatabase.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/WirelessNetworkName.h"
#include "platform/ui/Assets.h"
#include "platform/ui/FlipBook.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Theme.h"
#include "services/LocalNetworkAccess.h"
#include "shell/BusyIndicator.h"
#include "shell/KorviaGlobalUI.h"
#include "support/KeyboardReach.h"
#include "support/TempFolder.h"
#include "support/VirtualTime.h"
#include "support/channelfake/ExchangeAtRest.h"
#include "support/channelfake/FakeCommandChannel.h"
#include "support/dbusfake/PrivateDBus.h"

using namespace korvia;
using devicelist::Page;
using foundation::RunLoop;
using krlink::DevicePtr;

namespace {

DevicePtr device(const std::string& name, const std::string& ip, int64_t features = 0x100) {
  auto d = std::make_shared<krlink::Device>();
  d->mDevicename = name;
  d->mHostIp = ip;
  d->mServer_features = features;
  return d;
}

std::vector<std::string> names(const std::vector<DevicePtr>& list) {
  std::vector<std::string> out;
  for (const auto& d : list)
    out.push_back(d->mDevicename.empty() ? "<" + d->mHostIp + ">" : d->mDevicename);
  return out;
}

TEST(DeviceListRulesTest, DisplayOrder) {
  const double now = 1'000'000;
  std::map<std::string, krlink::HistoryDeviceList> history = {
      {"10.0.0.1", {"10.0.0.1", "A", now - 100, 1}},    // recent
      {"10.0.0.2", {"10.0.0.2", "B", now - 50, 1}},     // recent, newer
      {"10.0.0.3", {"10.0.0.3", "C", now - 86400, 2}},  // exactly a day: older
      {"10.0.0.4", {"10.0.0.4", "D", now - 90000, 7}},  // older, more connections
      {"10.0.0.5", {"10.0.0.5", "E", now + 500, 1}},    // in the future: recent
      {"10.0.0.6", {"10.0.0.6", "F", now - 100, 1}},    // same time as A: by name
  };
  auto lookup = [&](const std::string& ip) -> std::optional<krlink::HistoryDeviceList> {
    auto it = history.find(ip);
    if (it == history.end()) return std::nullopt;
    return it->second;
  };
  auto cmp = [](const std::string& a, const std::string& b) { return a.compare(b); };
  std::vector<DevicePtr> list = {device("Zulu", "10.0.0.9"),    device("", "10.0.0.8"),
                                 device("Fox", "10.0.0.6"),     device("Alpha", "10.0.0.1"),
                                 device("Charlie", "10.0.0.3"), device("Delta", "10.0.0.4"),
                                 device("", "10.0.0.7"),        device("Bravo", "10.0.0.2"),
                                 device("Echo", "10.0.0.5"),    device("Mike", "10.0.0.10")};
  auto sorted = devicelist::sortedDeviceListForDisplay(list, lookup, now, cmp);
  EXPECT_EQ(names(sorted),
            (std::vector<std::string>{"Echo", "Bravo", "Alpha", "Fox", "Delta", "Charlie", "Mike",
                                      "Zulu", "<10.0.0.7>", "<10.0.0.8>"}));
  // One receiver comes as it is.
  std::vector<DevicePtr> one = {device("", "10.0.0.8")};
  EXPECT_EQ(devicelist::sortedDeviceListForDisplay(one, lookup, now, cmp), one);
  // Same input in another delivered order: the same display (a total order).
  std::reverse(list.begin(), list.end());
  EXPECT_EQ(names(devicelist::sortedDeviceListForDisplay(list, lookup, now, cmp)), names(sorted));
}

TEST(DeviceListRulesTest, WhichPageAResultShows) {
  struct Case {
    const char* name;
    bool empty;
    int status;
    Page current;
    bool network;
    bool pending;
    Page show;
    bool change, stop, end;
  };
  std::vector<Case> cases = {
      {"list while IP/PIN shows", false, 0, Page::IpPin, true, false, Page::List, true, false,
       false},
      {"list on the list", false, 0, Page::List, true, false, Page::List, false, false, false},
      {"list after the welcome hand-over", false, 0, Page::History, true, true, Page::List, true,
       false, false},
      {"list while on history", false, 0, Page::History, true, false, Page::History, false, false,
       false},
      {"empty with a network on the list", true, 2, Page::List, true, false, Page::IpPin, true,
       false, false},
      {"empty with a network on IP/PIN", true, 2, Page::IpPin, true, false, Page::IpPin, false,
       false, false},
      {"empty without a network", true, 1, Page::IpPin, false, false, Page::IpPin, true, true,
       false},
      {"no network while connected", true, 1, Page::Connected, false, false, Page::IpPin, true,
       true, true},
  };
  for (const auto& c : cases) {
    auto a = devicelist::actionForResult(c.empty, c.status, c.current, c.network, c.pending);
    EXPECT_EQ(a.show, c.show) << c.name;
    EXPECT_EQ(a.changePage, c.change) << c.name;
    EXPECT_EQ(a.stopDiscovery, c.stop) << c.name;
    EXPECT_EQ(a.endConnection, c.end) << c.name;
  }
}

struct PageScreen : ConnectedScreen {
  QWidget* view() override {
    if (!widget) widget = std::make_unique<QWidget>();
    return widget.get();
  }
  void setConnectSucceedDelegate(ConnectSucceedOperator* d) override { delegate = d; }
  void cast_disConnectOperator() override { ++disconnects; }
  std::unique_ptr<QWidget> widget;
  ConnectSucceedOperator* delegate = nullptr;
  int disconnects = 0;
};

struct PageScreenFactory : ConnectedScreenFactory {
  std::unique_ptr<ConnectedScreen> makeConnectSucceedViewController(
      std::shared_ptr<krlink::ReceiverConnection> connection) override {
    lastConnection = connection;
    auto s = std::make_unique<PageScreen>();
    last = s.get();
    return s;
  }
  PageScreen* last = nullptr;
  std::shared_ptr<krlink::ReceiverConnection> lastConnection;
};

constexpr const char* kRoom = "127.0.11.20";

class DevicePages : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults = foundation::UserDefaults::inMemory();
    foundation::UserDefaults::setStandard(defaults);
    ASSERT_TRUE(krlink::KRObjectDatabase::migrationConfigWithNewVersion(2, folder.path));
    krlink::KRGlobalSocket::sharedInstance().reset();
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    setLocalNetworkAccessGranted(true);
    fake = std::make_unique<fakerx::FakeCommandChannel>(
        kRoom, 0, std::string(krlink::channel::commandtext::kDefaultAuthWord));
    ASSERT_TRUE(fake->start());
    fake->setReply("getServerInfo", {{R"({"name":"Room 20","feature":"100"})"}});

    window = std::make_unique<QMainWindow>();
    KorviaGlobalUI::setOnlyWindow(window.get());
    window->resize(960, 576);
    ShowDeviceViewController::Environment env;
    env.startDiscovery = [this](ShowDeviceViewController::DeviceListCallback cb) {
      ++starts;
      deliver = std::move(cb);
    };
    env.stopDiscovery = [this] { ++stops; };
    env.hasNetwork = [this] { return network; };
    env.networkName = [] { return std::string("Ethernet"); };
    env.flow.commandPort = fake->port();
    env.flow.screenFactory = &factory;
    env.flow.mineIPAddress = [] { return std::optional<std::string>("127.0.11.77"); };
    env.firstDelivery = [this](const std::vector<DevicePtr>&) { ++firstDeliveries; };
    list = std::make_unique<ShowDeviceViewController>(env, search);
    // As the application does when the welcome page hands over.
    list->setSearchViewPending(true);
    list->view();
    KorviaGlobalUI::setContentView(search.view());
  }
  void TearDown() override {
    list.reset();
    KorviaGlobalUI::setContentView(nullptr);
    KorviaGlobalUI::reset();
    window.reset();
    krlink::KRGlobalSocket::sharedInstance().reset();
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    foundation::DispatchQueue::main().drain();
    fake->stop();
    krlink::KRHistoryStore::getRealmQueue()->sync([] {});
    krlink::KRObjectDatabase::setDefaultDatabase(nullptr);
    foundation::UserDefaults::setStandard(nullptr);
  }
  // A list page's environment whose discovery the test counts and delivers to.
  ShowDeviceViewController::Environment countedDiscovery() {
    ShowDeviceViewController::Environment env;
    env.startDiscovery = [this](ShowDeviceViewController::DeviceListCallback cb) {
      ++starts;
      deliver = std::move(cb);
    };
    env.stopDiscovery = [this] { ++stops; };
    return env;
  }
  // The list page again, with an ARP table of the test's own.
  void remakeList(const std::filesystem::path& arp) {
    list.reset();
    ShowDeviceViewController::Environment env = countedDiscovery();
    env.hasNetwork = [] { return true; };
    env.networkName = [] { return std::string("Ethernet"); };
    env.flow.commandPort = fake->port();
    env.flow.screenFactory = &factory;
    env.flow.mineIPAddress = [] { return std::optional<std::string>("127.0.11.77"); };
    env.arpTable = arp;
    list = std::make_unique<ShowDeviceViewController>(env, search);
    list->view();
  }
  // Steps of virtual time (re-dial delays) until `done`, each taken once the real work of the
  // last one (refusals, the fake's answers) has settled; a bounded number of steps.
  bool driveUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 100 && !done(); ++i) {
      fakerx::runUntilSettled([] { return fakerx::exchangeAtRest({}); }, done,
                              std::chrono::seconds(5));
      time.advanceSeconds(0.25);
    }
    return done();
  }
  std::vector<DevicePtr> threeReceivers() {
    return {device("Room 20", kRoom), device("Board Room", "127.0.11.30"),
            device("Atrium", "127.0.11.40")};
  }

  testsupport::VirtualTime time;
  testsupport::TempFolder folder{"pages"};
  std::shared_ptr<foundation::UserDefaults> defaults;
  std::unique_ptr<fakerx::FakeCommandChannel> fake;
  std::unique_ptr<QMainWindow> window;
  PageScreenFactory factory;
  SearchDeviceViewController search;
  std::unique_ptr<ShowDeviceViewController> list;
  ShowDeviceViewController::DeviceListCallback deliver;
  bool network = true;
  int starts = 0, stops = 0, firstDeliveries = 0;
};

TEST_F(DevicePages, ResultsMoveBetweenTheListAndTheIpPinPage) {
  ASSERT_EQ(starts, 1);
  ASSERT_TRUE(deliver);
  deliver(threeReceivers(), 0);
  EXPECT_EQ(KorviaGlobalUI::contentView(), list->view());
  EXPECT_EQ(list->rowCount(), 3);
  EXPECT_EQ(names(list->deviceList()),
            (std::vector<std::string>{"Atrium", "Board Room", "Room 20"}));
  EXPECT_TRUE(list->foundCountLabel()->text().contains("3"));
  EXPECT_EQ(firstDeliveries, 1);

  deliver({}, 2);  // empty with a network: the IP/PIN page, discovery goes on
  EXPECT_EQ(KorviaGlobalUI::contentView(), search.view());
  EXPECT_EQ(list->rowCount(), 0);
  EXPECT_TRUE(list->isSearching());
  EXPECT_FALSE(search.searchDev_currentNetTip()->isHidden());

  deliver(threeReceivers(), 0);
  EXPECT_EQ(KorviaGlobalUI::contentView(), list->view());
  network = false;
  deliver({}, 1);  // no network: the IP/PIN page in its no-network look, discovery stops
  EXPECT_EQ(KorviaGlobalUI::contentView(), search.view());
  EXPECT_TRUE(search.searchDev_currentNetTip()->isHidden());
  EXPECT_FALSE(list->isSearching());
  EXPECT_EQ(firstDeliveries, 1);
}

// Discovery reports the whole list every few seconds, and a flood of spoofed replies makes that
// list long: a report with the same receivers must not rebuild the rows, and a receiver's history
// row is read once, not at every report.
TEST_F(DevicePages, ReportsUpdateRowsInPlaceAndReadEachHistoryRowOnce) {
  std::map<std::string, int> lookups;
  list.reset();
  ShowDeviceViewController::Environment env;
  env.startDiscovery = [this](ShowDeviceViewController::DeviceListCallback cb) {
    ++starts;
    deliver = std::move(cb);
  };
  env.stopDiscovery = [this] { ++stops; };
  env.hasNetwork = [] { return true; };
  env.networkName = [] { return std::string("Ethernet"); };
  env.flow.commandPort = fake->port();
  env.flow.screenFactory = &factory;
  env.historyLookup = [&lookups](const std::string& ip) {
    ++lookups[ip];
    return std::optional<krlink::HistoryDeviceList>();
  };
  list = std::make_unique<ShowDeviceViewController>(env, search);
  list->view();
  ASSERT_TRUE(deliver);

  deliver(threeReceivers(), 0);
  ASSERT_EQ(list->rowCount(), 3);
  std::vector<BriskoDeviceCardRowView*> rows;
  for (int i = 0; i < 3; ++i) rows.push_back(list->rowView(i));
  for (int report = 0; report < 10; ++report) deliver(threeReceivers(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list->rowView(i), rows[i]) << "row " << i << " rebuilt";
  EXPECT_EQ(lookups,
            (std::map<std::string, int>{{kRoom, 1}, {"127.0.11.30", 1}, {"127.0.11.40", 1}}));

  // A renamed receiver keeps its row; its name changes in place. A new one gets a row of its
  // own, and one history look-up.
  auto changed = threeReceivers();
  changed[1]->mDevicename = "Boardroom";
  changed.push_back(device("Zenith", "127.0.11.50"));
  deliver(changed, 0);
  ASSERT_EQ(list->rowCount(), 4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list->rowView(i), rows[i]);
  EXPECT_EQ(names(list->deviceList()),
            (std::vector<std::string>{"Atrium", "Boardroom", "Room 20", "Zenith"}));
  QStringList shown;
  for (auto* label : list->rowView(1)->findChildren<QLabel*>()) shown << label->text();
  EXPECT_TRUE(shown.contains("Boardroom")) << shown.join(", ").toStdString();
  EXPECT_FALSE(shown.contains("Board Room"));
  EXPECT_EQ(lookups["127.0.11.50"], 1);
  EXPECT_EQ(lookups["127.0.11.30"], 1);

  // Fewer receivers: the surplus rows go, the others stay.
  deliver(threeReceivers(), 0);
  EXPECT_EQ(list->rowCount(), 3);
  EXPECT_EQ(list->rowView(0), rows[0]);
  EXPECT_TRUE(list->foundCountLabel()->text().contains("3"));
}

// A long list (a flood of spoofed replies fills it to the discovery table's cap) gets its rows a
// few at a time, with the window's turn in between, instead of all in one go.
TEST_F(DevicePages, ALongListGetsItsRowsAFewAtATime) {
  std::vector<DevicePtr> many;
  for (int i = 0; i < 40; ++i) {
    many.push_back(device("Room " + std::to_string(100 + i), "127.0.12." + std::to_string(i + 1)));
  }
  deliver(many, 0);
  EXPECT_TRUE(list->foundCountLabel()->text().contains("40"));
  std::vector<int> counts{list->rowCount()};
  for (int turn = 0; turn < 4; ++turn) {
    time.advance(foundation::milliseconds(1));
    counts.push_back(list->rowCount());
  }
  EXPECT_EQ(counts, (std::vector<int>{16, 32, 40, 40, 40}));
  // Each row shows the receiver at its place in the list.
  QStringList shown;
  for (auto* label : list->rowView(39)->findChildren<QLabel*>()) shown << label->text();
  EXPECT_TRUE(shown.contains("Room 139")) << shown.join(", ").toStdString();
}

// Every text button on the two pages leaves room either side of its title in the font it is
// drawn with (the history button's title once touched its right edge).
TEST_F(DevicePages, TextButtonsFitTheirTitles) {
  deliver(threeReceivers(), 0);
  window->show();
  for (QWidget* page : {list->view(), search.view()}) {
    KorviaGlobalUI::setContentView(page);
    QApplication::processEvents();
    for (QPushButton* b : page->findChildren<QPushButton*>()) {
      if (b->text().isEmpty()) continue;
      SCOPED_TRACE(b->text().toStdString() + " " + ui::identifier(b));
      b->ensurePolished();
      const int title = QFontMetrics(b->font()).horizontalAdvance(b->text());
      EXPECT_GE(b->width(), title + 2 * 8);
    }
  }
  window->hide();
}

TEST_F(DevicePages, ARowConnectsThroughTheFlowWithTheOverlayAndBack) {
  deliver(threeReceivers(), 0);
  int row = 2;  // "Room 20" sorts last
  ASSERT_EQ(list->deviceList()[static_cast<size_t>(row)]->mHostIp, kRoom);
  list->connectButton(row)->click();
  EXPECT_FALSE(list->connectingOverlay()->isHidden());
  ASSERT_TRUE(
      RunLoop::runUntil([&] { return list->connectFlow().state() == ConnectState::Connected; },
                        std::chrono::seconds(5)));
  EXPECT_TRUE(list->connectingOverlay()->isHidden());
  ASSERT_TRUE(factory.last);
  EXPECT_EQ(KorviaGlobalUI::contentView(), factory.last->widget.get());
  EXPECT_FALSE(list->isSearching()) << "a connection stops discovery";

  // The way back: the list again (it had receivers), discovery restarted.
  int before = starts;
  factory.last->delegate->disConnectOperator();
  EXPECT_EQ(starts, before + 1);
  EXPECT_EQ(KorviaGlobalUI::contentView(), search.view()) << "the list emptied at the stop";
  deliver(threeReceivers(), 0);
  EXPECT_EQ(KorviaGlobalUI::contentView(), list->view());
}

// The screen gets the connection the flow made for the receiver; when the link gave up on it the
// list page says the connection was lost (whatever page discovery would show), an ordinary end
// says nothing.
class DevicePagesAfterTheEnd : public DevicePages {
 protected:
  void connectAndEnd(krlink::SessionEvent end) {
    deliver(threeReceivers(), 0);
    EXPECT_TRUE(list->connectionLostLabel()->isHidden());
    list->connectButton(2)->click();
    ASSERT_TRUE(
        RunLoop::runUntil([&] { return list->connectFlow().state() == ConnectState::Connected; },
                          std::chrono::seconds(5)));
    ASSERT_TRUE(factory.lastConnection);
    EXPECT_EQ(factory.lastConnection->receiver(),
              krlink::DataManage::sharedDataManage().curConnectDevice());
    EXPECT_EQ(factory.lastConnection->receiver()->mHostIp, kRoom);
    factory.lastConnection->apply(krlink::SessionEvent::LinkDown);
    factory.lastConnection->apply(end);
    factory.last->delegate->disConnectOperator();
    EXPECT_FALSE(krlink::DataManage::sharedDataManage().curConnectDevice());
  }
};

TEST_F(DevicePagesAfterTheEnd, AConnectionGivenUpIsSaidLostOnTheListPage) {
  connectAndEnd(krlink::SessionEvent::GivenUp);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(list->connectionLostLabel()->isHidden());
  EXPECT_EQ(list->connectionLostLabel()->text().toStdString(),
            "The connection to Room 20 was lost.");
  // The receiver is gone from discovery too; the list still says what happened.
  EXPECT_EQ(KorviaGlobalUI::contentView(), list->view());

  // Half a second later discovery finds the list empty (the lost receiver has left it) and the
  // search page takes over: the word goes with the user to the page where they land, and it
  // stays there, read or not, until dismissed.
  time.advanceSeconds(0.5);
  deliver({}, 0);
  ASSERT_EQ(KorviaGlobalUI::contentView(), search.view());
  auto* onSearch = search.searchDev_connectionLostLabel();
  ASSERT_TRUE(onSearch);
  EXPECT_TRUE(onSearch->isVisibleTo(search.view()));
  EXPECT_EQ(onSearch->text().toStdString(), "The connection to Room 20 was lost.");
  for (int second = 0; second < 30; ++second) {
    time.advanceSeconds(1);
    deliver(second % 2 ? threeReceivers() : std::vector<DevicePtr>{}, 0);
  }
  EXPECT_TRUE(onSearch->isVisibleTo(search.view()));
  EXPECT_TRUE(list->connectionLostLabel()->isVisibleTo(list->view()));
  // Dismissed on the page where it is read, it is gone from both.
  QWidget* shown = KorviaGlobalUI::contentView();
  QPushButton* dismiss = shown == search.view() ? search.searchDev_connectionLostDismissButton()
                                                : list->connectionLostDismissButton();
  ASSERT_TRUE(dismiss);
  dismiss->click();
  EXPECT_FALSE(onSearch->isVisibleTo(search.view()));
  EXPECT_TRUE(list->connectionLostLabel()->isHidden());
}

// The receiver ending the connection (while this computer shared to it or not) is kept on the
// pages too: the warning over them may be gone before it is read.
TEST_F(DevicePagesAfterTheEnd, TheReceiversOwnEndIsKeptOnThePageWhereTheUserLands) {
  connectAndEnd(krlink::SessionEvent::EndedByReceiver);
  if (HasFatalFailure()) return;
  list->connectFlow().receiverEndedConnection("Room 20");
  EXPECT_EQ(list->connectionLostLabel()->text().toStdString(),
            "Room 20 disconnected this computer.");
  EXPECT_FALSE(list->connectionLostLabel()->isHidden());
  deliver({}, 0);
  ASSERT_EQ(KorviaGlobalUI::contentView(), search.view());
  EXPECT_TRUE(search.searchDev_connectionLostLabel()->isVisibleTo(search.view()));
  EXPECT_EQ(search.searchDev_connectionLostLabel()->text().toStdString(),
            "Room 20 disconnected this computer.");
}

TEST_F(DevicePagesAfterTheEnd, AConnectionEndedHereSaysNothing) {
  connectAndEnd(krlink::SessionEvent::EndedHere);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(list->connectionLostLabel()->isHidden());
}

TEST_F(DevicePages, TheOverlaysCancelEndsTheAttempt) {
  fake->setSilent("getServerInfo");
  deliver(threeReceivers(), 0);
  list->connectButton(2)->click();
  ASSERT_TRUE(RunLoop::runUntil(
      [&] { return list->connectFlow().state() == ConnectState::AwaitingServerInfo; },
      std::chrono::seconds(5)));
  EXPECT_FALSE(list->connectingOverlay()->isHidden());
  // It names the receiver and shows that it works.
  ASSERT_TRUE(list->connectFlow().chosenDevice());
  const std::string name = list->connectFlow().chosenDevice()->mDevicename;
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(list->connectingSubtitleLabel()->text().toStdString(), name);
  auto* busy = list->connectingBusyIndicator();
  EXPECT_TRUE(busy->isAnimating());
  list->connectingCancelButton()->click();
  EXPECT_TRUE(list->connectingOverlay()->isHidden());
  EXPECT_FALSE(busy->isAnimating());
  EXPECT_EQ(list->connectFlow().state(), ConnectState::Idle);
  time.advanceSeconds(5);
  EXPECT_FALSE(krlink::DataManage::sharedDataManage().curConnectDevice());
  EXPECT_EQ(KorviaGlobalUI::contentView(), list->view());
}

TEST_F(DevicePages, TheIpPinPageConnectsATypedAddressThroughTheSameFlow) {
  deliver({}, 2);
  search.searchDev_ipOrPinEdit()->setText(kRoom);
  search.search_EnterKeyIsUpOperator(36);
  auto& tip = ConnectTipWindowController::sharedConnectTipWindow();
  EXPECT_TRUE(tip.window()->isVisible()) << "this page shows the tip window";
  EXPECT_EQ(tip.connectTip_tipLabel()->text().toStdString(),
            std::string("Connecting to ") + kRoom + "…")
      << "a typed address is named by the address";
  EXPECT_TRUE(tip.connectTip_tipCircularIndicator()->isAnimating());
  ASSERT_TRUE(
      RunLoop::runUntil([&] { return list->connectFlow().state() == ConnectState::Connected; },
                        std::chrono::seconds(5)));
  EXPECT_FALSE(ConnectTipWindowController::sharedConnectTipWindow().window()->isVisible());
  EXPECT_EQ(KorviaGlobalUI::contentView(), factory.last->widget.get());
  krlink::KRHistoryStore::getRealmQueue()->sync([] {});
  EXPECT_TRUE(krlink::KRHistoryStore::realm_selectByIp_connectByIp(kRoom));
}

TEST_F(DevicePages, HoverEmphasisesOneRowAtATime) {
  deliver(threeReceivers(), 0);
  list->rowView(0)->notifyHoverState(true);
  EXPECT_EQ(list->hoveredRow(), 0);
  EXPECT_TRUE(list->connectButton(0)->property("emphasised").toBool());
  list->rowView(1)->notifyHoverState(true);
  EXPECT_EQ(list->hoveredRow(), 1);
  EXPECT_FALSE(list->connectButton(0)->property("emphasised").toBool());
  EXPECT_TRUE(list->rowView(1)->briskoHovered());
  list->rowView(1)->notifyHoverState(false);
  EXPECT_EQ(list->hoveredRow(), -1);
  EXPECT_FALSE(list->connectButton(1)->property("emphasised").toBool());
}

}  // namespace

namespace {

net::InterfaceSnapshot interfacesWith(std::vector<std::pair<std::string, std::string>> list) {
  std::vector<net::NetInterface> out;
  for (auto& [name, address] : list) {
    net::NetInterface i;
    i.name = name;
    i.address = address;
    i.netmask = "255.255.255.0";
    i.up = i.running = true;
    i.broadcastCapable = true;
    out.push_back(i);
  }
  return net::InterfaceSnapshot(out);
}

TEST(NetworkChangeTest, SnapshotsAndTheDecisionTable) {
  auto wired = NetworkChangeMonitor::snapshotOf(interfacesWith({{"eth1", "192.168.5.20"}}));
  EXPECT_TRUE(wired.wifiConnected);
  EXPECT_TRUE(wired.wiredConnected);
  EXPECT_EQ(wired.primaryIP, "192.168.5.20");
  auto wireless = NetworkChangeMonitor::snapshotOf(interfacesWith({{"wlan0", "192.168.5.20"}}));
  EXPECT_FALSE(wireless.wiredConnected);
  auto none = NetworkChangeMonitor::snapshotOf(interfacesWith({}));
  EXPECT_FALSE(none.wifiConnected);
  auto moved = NetworkChangeMonitor::snapshotOf(interfacesWith({{"eth1", "192.168.5.21"}}));

  using Place = ConnectionPlace;
  struct Case {
    const char* name;
    std::optional<NetworkSnapshot> stored;
    NetworkSnapshot now;
    bool casting;
    Place connection;
    NetworkReaction expected;
  };
  std::vector<Case> cases = {
      {"no change", wired, wired, false, Place::None, NetworkReaction::Jitter},
      {"address alone changed", wired, moved, false, Place::None, NetworkReaction::NetworkPresent},
      {"wired to wireless", wired, wireless, false, Place::None, NetworkReaction::NetworkPresent},
      {"network gone", wired, none, false, Place::None, NetworkReaction::NoNetwork},
      {"change while casting", wired, none, true, Place::None, NetworkReaction::IgnoredCasting},
      {"nothing stored", std::nullopt, wired, false, Place::None, NetworkReaction::NetworkPresent},
      // Connected: a page never lists the receiver behind a live connection.
      {"connected, same network", wired, moved, false, Place::SameNetwork,
       NetworkReaction::ConnectionKept},
      {"sharing, same network", wired, moved, true, Place::SameNetwork,
       NetworkReaction::ConnectionKept},
      {"connected, another network", wired, moved, false, Place::OtherNetwork,
       NetworkReaction::ConnectionLeftBehind},
      {"sharing, another network", wired, moved, true, Place::OtherNetwork,
       NetworkReaction::ConnectionLeftBehind},
      {"connected, network gone", wired, none, false, Place::OtherNetwork,
       NetworkReaction::NoNetwork},
      {"sharing, network gone", wired, none, true, Place::OtherNetwork,
       NetworkReaction::IgnoredCasting},
      {"connected, no change", wired, wired, false, Place::OtherNetwork, NetworkReaction::Jitter},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NetworkChangeMonitor::decide(c.stored, c.now, c.casting, c.connection), c.expected)
        << c.name;
  }
}

// Whether a connection still stands after a change: the address, the interface and its
// link-layer address, and the Wi-Fi network's name where NetworkManager gives one.
TEST(NetworkChangeTest, TheSameNetworkIsTheAddressTheLinkAndTheWifiNetwork) {
  auto place = [](std::string address, std::string interface, std::string hardware,
                  std::optional<std::string> name) {
    return NetworkPlace{std::move(address), std::move(interface), std::move(hardware),
                        std::move(name)};
  };
  const NetworkPlace office = place("192.168.5.20", "wlan0", "02:00:00:00:00:01", "Office");
  struct Case {
    const char* name;
    NetworkPlace now;
    bool same;
  };
  const Case cases[] = {
      {"nothing changed", office, true},
      {"NetworkManager gone: no name", place("192.168.5.20", "wlan0", "02:00:00:00:00:01", {}),
       true},
      {"another Wi-Fi network, same address",
       place("192.168.5.20", "wlan0", "02:00:00:00:00:01", "Café"), false},
      {"another address", place("192.168.5.21", "wlan0", "02:00:00:00:00:01", "Office"), false},
      {"the address on another interface",
       place("192.168.5.20", "wlan1", "02:00:00:00:00:02", "Office"), false},
      {"another link-layer address", place("192.168.5.20", "wlan0", "02:00:00:00:00:09", "Office"),
       false},
      {"no network", NetworkPlace{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NetworkChangeMonitor::sameNetwork(office, c.now), c.same) << c.name;
  }
  EXPECT_TRUE(NetworkChangeMonitor::sameNetwork(place("10.0.0.5", "eth0", "", {}),
                                                place("10.0.0.5", "eth0", "", {})));

  // The name belongs to the Wi-Fi link: a wired address takes none.
  krlink::KorviaGlobal::setWifiSsidSource([] { return std::optional<std::string>("Office"); });
  EXPECT_EQ(NetworkChangeMonitor::placeOf(interfacesWith({{"wlan0", "192.168.5.20"}})).wifiName,
            std::optional<std::string>("Office"));
  const NetworkPlace wired = NetworkChangeMonitor::placeOf(interfacesWith({{"eth1", "10.0.0.5"}}));
  EXPECT_EQ(wired.address, "10.0.0.5");
  EXPECT_EQ(wired.interface, "eth1");
  EXPECT_FALSE(wired.wifiName);
  krlink::KorviaGlobal::setWifiSsidSource(nullptr);
}

// The Wi-Fi network's name as NetworkManager (a fake on a private bus) reports it is what the
// list page and the IP/PIN page's network tip show; without NetworkManager they say Wi-Fi.
TEST_F(DevicePages, ThePagesShowTheWifiNetworksName) {
  krlink::NetInterfaces::setSourceForTesting([] {
    return interfacesWith({{"wlan0", "192.168.5.20"}});
  });
  struct Row {
    bool networkManager;
    std::string shown;
  };
  for (const Row& row : {Row{true, "Office 5G"}, Row{false, "Wi-Fi"}}) {
    SCOPED_TRACE(row.shown);
    testsupport::PrivateBuses buses;
    ASSERT_TRUE(buses.ready());
    if (row.networkManager) {
      ASSERT_TRUE(buses.startNetworkManager({"--ssid", "Office 5G"}));
    }
    net::WirelessNetworkWatch watch;
    watch.start();
    watch.waitForFirstReading();
    krlink::KorviaGlobal::setWifiSsidSource([&watch] { return watch.name(); });
    list.reset();
    ShowDeviceViewController::Environment env;
    env.startDiscovery = [this](ShowDeviceViewController::DeviceListCallback cb) {
      deliver = std::move(cb);
    };
    env.stopDiscovery = [] {};
    list = std::make_unique<ShowDeviceViewController>(env, search);
    list->view();
    deliver(threeReceivers(), 0);
    EXPECT_EQ(KorviaGlobalUI::contentView(), list->view());
    EXPECT_EQ(list->networkLabel()->text().toStdString(), row.shown);
    EXPECT_FALSE(list->networkLabel()->isHidden());
    deliver({}, 2);  // nothing found with a network: the IP/PIN page names the network
    EXPECT_EQ(search.searchDev_currentNetTip()->text(),
              ui::LQ("SearchDevice_CurrentNetTip") + QString::fromStdString(row.shown));
    list.reset();
    krlink::KorviaGlobal::setWifiSsidSource(nullptr);
  }
  krlink::NetInterfaces::setSourceForTesting(nullptr);
}

// A change of the Wi-Fi network that NetworkManager announces, with the interfaces as they were
// (the network's name, the association, NetworkManager leaving and another one starting), is a
// network change for the pages: 0.3 s after it the IP/PIN page names the network now, discovery
// starts again, and the list page names it too once receivers are found.
TEST_F(DevicePages, AChangeOfTheWifiNetworkReachesThePages) {
  krlink::NetInterfaces::setSourceForTesting([] {
    return interfacesWith({{"wlan0", "192.168.5.20"}});
  });
  testsupport::PrivateBuses buses;
  ASSERT_TRUE(buses.ready());
  ASSERT_TRUE(buses.startNetworkManager({"--ssid", "Office 5G"}));
  // As the application's Wi-Fi monitoring does.
  net::WirelessNetworkWatch watch;
  watch.start([](const net::WirelessNetworkWatch::Reading& now) {
    foundation::NotificationCenter::defaultCenter().post(
        krlink::KorviaGlobal::kWifiNetworkDidChangeNotification, {},
        {{"interface", now.interface}});
  });
  watch.waitForFirstReading();
  krlink::KorviaGlobal::setWifiSsidSource([&watch] { return watch.name(); });

  list.reset();
  ShowDeviceViewController::Environment env = countedDiscovery();
  env.isCasting = [] { return false; };
  list = std::make_unique<ShowDeviceViewController>(env, search);
  list->view();
  list->startNetworkPathMonitor();
  // Added after the page's monitor, so its delivery on the main queue comes after the monitor's.
  int announced = 0;
  auto counting = foundation::NotificationCenter::defaultCenter().addObserver(
      krlink::KorviaGlobal::kWifiNetworkDidChangeNotification,
      [&](const foundation::Notification&) { ++announced; }, &foundation::DispatchQueue::main());
  deliver(threeReceivers(), 0);
  EXPECT_EQ(list->networkLabel()->text().toStdString(), "Office 5G");

  struct Step {
    const char* what;
    std::function<bool()> change;
    std::string shown;
  };
  const Step steps[] = {
      {"renamed", [&] { return buses.setWifiName("Home"); }, "Home"},
      {"disassociated", [&] { return buses.setWifiAssociated(false); }, "Wi-Fi"},
      {"associated again", [&] { return buses.setWifiAssociated(true); }, "Home"},
      {"NetworkManager gone",
       [&] {
         buses.stopNetworkManager();
         return true;
       },
       "Wi-Fi"},
      {"a new NetworkManager",
       [&] {
         return buses.startNetworkManager({"--ssid", "Café"});
       },
       "Café"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const int startsBefore = starts;
    const int expected = announced + 1;
    ASSERT_TRUE(step.change());
    ASSERT_TRUE(RunLoop::runUntil([&] { return announced == expected; }, std::chrono::seconds(5)));
    time.advanceSeconds(0.29);
    EXPECT_EQ(starts, startsBefore);
    time.advanceSeconds(0.01);
    EXPECT_EQ(starts, startsBefore + 1);
    EXPECT_EQ(KorviaGlobalUI::contentView(), search.view());
    EXPECT_EQ(search.searchDev_currentNetTip()->text(),
              ui::LQ("SearchDevice_CurrentNetTip") + QString::fromStdString(step.shown));
    deliver(threeReceivers(), 0);
    EXPECT_EQ(KorviaGlobalUI::contentView(), list->view());
    EXPECT_EQ(list->networkLabel()->text().toStdString(), step.shown);
  }
  list.reset();
  krlink::KorviaGlobal::setWifiSsidSource(nullptr);
  krlink::NetInterfaces::setSourceForTesting(nullptr);
}

TEST_F(DevicePages, NetworkChangesAreDebouncedAndMoveThePages) {
  net::InterfaceSnapshot current = interfacesWith({{"eth1", "192.168.5.20"}});
  bool casting = false;
  list.reset();
  ShowDeviceViewController::Environment env;
  env.startDiscovery = [this](ShowDeviceViewController::DeviceListCallback cb) {
    ++starts;
    deliver = std::move(cb);
  };
  env.stopDiscovery = [this] { ++stops; };
  env.hasNetwork = [this] { return network; };
  env.networkName = [] { return std::string("Ethernet"); };
  env.networkInterfaces = [&] { return current; };
  env.isCasting = [&] { return casting; };
  list = std::make_unique<ShowDeviceViewController>(env, search);
  list->view();
  list->startNetworkPathMonitor();
  deliver(threeReceivers(), 0);
  KorviaGlobalUI::setContentView(list->view());
  int startsBefore = starts;

  // A burst of reports: one handling 0.3 s after the last, and nothing changed: jitter.
  for (int i = 0; i < 3; ++i) {
    list->networkMonitor()->scheduleHandleNetworkChange();
    time.advanceSeconds(0.2);
  }
  time.advanceSeconds(0.5);
  EXPECT_EQ(starts, startsBefore);
  EXPECT_EQ(KorviaGlobalUI::contentView(), list->view());

  // A new address: seen by the next poll, handled 0.3 s later: IP/PIN page, discovery again.
  // (1.1 s have passed since the monitor started; its next reading is at 2.0 s.)
  current = interfacesWith({{"eth1", "192.168.5.21"}});
  time.advanceSeconds(0.9);
  time.advanceSeconds(0.29);
  EXPECT_EQ(starts, startsBefore);
  time.advanceSeconds(0.01);
  EXPECT_EQ(starts, startsBefore + 1);
  EXPECT_EQ(KorviaGlobalUI::contentView(), search.view());
  EXPECT_FALSE(search.briskoSearchContainer()->isHidden());

  // The network goes: the no-network look, the search bar hidden, discovery stopped.
  current = interfacesWith({});
  time.advanceSeconds(1.3);
  EXPECT_FALSE(list->isSearching());
  EXPECT_TRUE(search.searchDev_currentNetTip()->isHidden());
  EXPECT_TRUE(search.briskoSearchContainer()->isHidden());

  // While casting a change is taken in but not acted on, also not later.
  casting = true;
  current = interfacesWith({{"eth1", "192.168.5.21"}});
  time.advanceSeconds(1.3);
  casting = false;
  list->networkMonitor()->scheduleHandleNetworkChange();
  time.advanceSeconds(0.3);
  EXPECT_FALSE(list->isSearching());
}

}  // namespace

namespace {

TEST_F(DevicePages, APinnedReceiverIsDialledThroughItsStages) {
  // Stage 1's stored address answers nobody; the ARP table gives the hardware address's new
  // address, where the receiver now is.
  testsupport::TempFolder arpFolder{"arp"};
  auto arp = arpFolder.path / "arp";
  std::ofstream(arp) << "IP address       HW type     Flags       HW address            Mask     "
                        "Device\n"
                     << kRoom
                     << "      0x1         0x2         aa:bb:cc:dd:ee:01     *        eth1\n";
  krlink::KRPinnedDeviceManager::shared().savePinnedDeviceWithIP("127.0.11.5", "aa:bb:cc:dd:ee:01",
                                                                 "Room 20");
  remakeList(arp);
  auto& automatic = list->automaticConnection();
  deliver({device("Other", "127.0.11.44")}, 0);  // the first delivery starts it
  EXPECT_TRUE(automatic.isPinnedAutoConnecting());
  EXPECT_EQ(automatic.stage(), AutomaticConnection::Stage::StoredAddress);
  ASSERT_TRUE(driveUntil([&] { return list->connectFlow().state() == ConnectState::Connected; }));
  EXPECT_EQ(list->connectFlow().chosenDevice()->mHostIp, kRoom);
  EXPECT_FALSE(automatic.isPinnedAutoConnecting());
  // Later deliveries never start it again.
  deliver({device("Other", "127.0.11.44")}, 0);
  EXPECT_FALSE(automatic.isPinnedAutoConnecting());
  krlink::KRPinnedDeviceManager::shared().clearPinnedDevice();
}

TEST_F(DevicePages, AUserAttemptEndsTheAutomaticSequence) {
  testsupport::TempFolder arpFolder{"arp"};
  krlink::KRPinnedDeviceManager::shared().savePinnedDeviceWithIP("127.0.11.5", "", "Gone");
  remakeList(arpFolder.path / "none");
  deliver({device("Other", "127.0.11.44")}, 0);
  ASSERT_TRUE(list->automaticConnection().isPinnedAutoConnecting());
  search.searchDev_ipOrPinEdit()->setText(kRoom);
  search.packIpOrPinConnect();
  EXPECT_FALSE(list->automaticConnection().isPinnedAutoConnecting());
  ASSERT_TRUE(
      RunLoop::runUntil([&] { return list->connectFlow().state() == ConnectState::Connected; },
                        std::chrono::seconds(5)));
  krlink::KRPinnedDeviceManager::shared().clearPinnedDevice();
}

TEST_F(DevicePages, TheOnlyReceiverAtDotOneConnectsByItself) {
  fakerx::FakeCommandChannel gateway("127.0.11.1", fake->port(),
                                     std::string(krlink::channel::commandtext::kDefaultAuthWord));
  ASSERT_TRUE(gateway.start());
  gateway.setReply("getServerInfo", {{R"({"name":"Gateway","feature":"100"})"}});
  testsupport::TempFolder arpFolder{"arp"};
  remakeList(arpFolder.path / "none");
  deliver({device("Gateway", "127.0.11.1")}, 0);
  ASSERT_TRUE(
      RunLoop::runUntil([&] { return list->connectFlow().state() == ConnectState::Connected; },
                        std::chrono::seconds(5)));
  EXPECT_EQ(list->connectFlow().chosenDevice()->mHostIp, "127.0.11.1");
  krlink::KRGlobalSocket::sharedInstance().reset();
  gateway.stop();
}

}  // namespace

namespace {

TEST(HistoryPageRulesTest, TheFiveNewestNotFoundNow) {
  std::vector<krlink::HistoryDeviceList> all;
  for (int i = 1; i <= 7; ++i) {
    all.push_back({"10.0.0." + std::to_string(i), "R" + std::to_string(i), 1000.0 * i, 1});
  }
  auto rows = HistoryDeviceViewController::rowsToShow(all, {"10.0.0.6"});
  std::vector<std::string> shown;
  for (auto& r : rows) shown.push_back(r.deviceName);
  // The five newest not found now, newest first.
  EXPECT_EQ(shown, (std::vector<std::string>{"R7", "R5", "R4", "R3", "R2"}));
}

TEST_F(DevicePages, HistoryPageShowsTheSeededRowsAndGoesBack) {
  for (int i = 1; i <= 3; ++i) {
    krlink::KRHistoryStore::realm_insertOrUpdate(
        {"10.1.0." + std::to_string(i), "Seen " + std::to_string(i), 1000.0 * i, i});
  }
  deliver(threeReceivers(), 0);
  int startsBefore = starts;
  list->showDevice_historyListAboveButtonClickAction();
  auto* history = list->historyPage();
  ASSERT_TRUE(history);
  EXPECT_EQ(KorviaGlobalUI::contentView(), history->view());
  // Discovery goes on, so the entries can say which receivers are there now.
  EXPECT_TRUE(list->isSearching());
  ASSERT_EQ(history->shownRows().size(), 3u);
  EXPECT_EQ(history->shownRows().front().deviceName, "Seen 3") << "newest first";
  EXPECT_FALSE(history->emptyLabel()->isVisibleTo(history->view()));

  history->backButton()->click();
  EXPECT_EQ(KorviaGlobalUI::contentView(), list->view());
  EXPECT_EQ(starts, startsBefore) << "discovery never stopped, so it is not started again";
  EXPECT_FALSE(history->isSearching());
}

// The history page reads like the list page at any size: a title bar with the way back and the
// page's title at the top, the entries under it across the page, the bottom bar with the network
// and the gear along the bottom edge; no empty section of found receivers.
TEST_F(DevicePages, HistoryPageHasATitleBarTheEntriesAndTheBottomBar) {
  for (int i = 1; i <= 2; ++i) {
    krlink::KRHistoryStore::realm_insertOrUpdate(
        {"10.1.0." + std::to_string(i), "Seen " + std::to_string(i), 1000.0 * i, i});
  }
  deliver(threeReceivers(), 0);
  list->showDevice_historyListAboveButtonClickAction();
  auto* history = list->historyPage();
  ASSERT_TRUE(history);
  QWidget* page = history->view();
  window->show();
  for (QSize size : {QSize(960, 576), QSize(1600, 1000)}) {
    SCOPED_TRACE(size.width());
    window->resize(size);
    QCoreApplication::processEvents();
    auto rect = [&](QWidget* w) { return QRect(w->mapTo(page, QPoint(0, 0)), w->size()); };
    ASSERT_TRUE(history->titleBar() && history->bottomBar() && history->settingsButton());
    QRect title = rect(history->titleBar()), rows = rect(history->historyBox()),
          bar = rect(history->bottomBar());
    EXPECT_TRUE(title.contains(rect(history->backButton()))) << "back stands in the title bar";
    EXPECT_TRUE(title.contains(rect(history->titleLabel())));
    EXPECT_EQ(history->titleLabel()->text(), ui::LQ("ShowDevice_HistoryAboveButton"));
    EXPECT_LT(title.top(), 20);
    EXPECT_GE(rows.top(), title.bottom());
    EXPECT_LT(rows.bottom(), bar.top());
    EXPECT_EQ(bar.bottom(), page->height() - 1);
    EXPECT_EQ(bar.width(), page->width());
    EXPECT_EQ(rows.width(), page->width() - 32) << "the entries run across the page";
    EXPECT_TRUE(rect(history->rowView(0)).width() >= rows.width() - 1);
    EXPECT_TRUE(history->settingsButton()->isVisibleTo(page));
    EXPECT_TRUE(bar.contains(rect(history->settingsButton())));
  }
  for (auto* label : page->findChildren<QLabel*>())
    EXPECT_NE(label->text(), ui::LQ("ShowDevice_ListTittle"));
}

// An entry discovery sees now says "Online" (also the receiver just used), and follows the
// deliveries; a click on an entry connects to it through the connect flow.
TEST_F(DevicePages, HistoryEntriesSayOnlineAndAClickConnects) {
  krlink::KRHistoryStore::realm_insertOrUpdate({"10.1.0.9", "Gone Room", 1000.0, 1});
  krlink::KRHistoryStore::realm_insertOrUpdate({kRoom, "Room 20", 2000.0, 3});
  deliver(threeReceivers(), 0);
  list->showDevice_historyListAboveButtonClickAction();
  auto* history = list->historyPage();
  ASSERT_TRUE(history);
  ASSERT_EQ(history->shownRows().size(), 2u);
  ASSERT_EQ(history->shownRows()[0].deviceIp, kRoom);
  EXPECT_EQ(history->stateLabel(0)->text(), "Online");
  EXPECT_EQ(history->stateLabel(1)->text(), "Offline");
  deliver({device("Atrium", "127.0.11.40")}, 0);
  EXPECT_EQ(history->stateLabel(0)->text(), "Offline");
  EXPECT_EQ(KorviaGlobalUI::contentView(), history->view()) << "a delivery leaves the page";
  deliver(threeReceivers(), 0);
  EXPECT_EQ(history->stateLabel(0)->text(), "Online");

  QTest::mouseClick(history->rowView(0), Qt::LeftButton);
  EXPECT_EQ(KorviaGlobalUI::contentView(), list->view());
  ASSERT_TRUE(
      RunLoop::runUntil([&] { return list->connectFlow().state() == ConnectState::Connected; },
                        std::chrono::seconds(5)));
  EXPECT_EQ(list->connectFlow().chosenDevice()->mHostIp, kRoom);
}

TEST_F(DevicePages, TheIpPinPageOpensTheHistoryToo) {
  deliver({}, 2);
  ASSERT_TRUE(search.searchDev_historyButton());
  search.searchDev_historyButton()->click();
  ASSERT_TRUE(list->historyPage());
  EXPECT_EQ(KorviaGlobalUI::contentView(), list->historyPage()->view());
}

TEST_F(DevicePages, EscapeOnTheHistoryPageGoesBack) {
  deliver(threeReceivers(), 0);
  list->showDevice_historyListAboveButtonClickAction();
  auto* history = list->historyPage();
  ASSERT_TRUE(history);
  ASSERT_EQ(KorviaGlobalUI::contentView(), history->view());
  // Wherever the focus stands on the page, the key reaches it there.
  QTest::keyClick(history->backButton(), Qt::Key_Escape);
  EXPECT_EQ(KorviaGlobalUI::contentView(), list->view());
}

}  // namespace

namespace {

TEST_F(DevicePages, IpPinPageAnimationNetworkLinesAndAPin) {
  // The searching animation steps every 0.25 s on the scheduler.
  search.startAnimation();
  auto* flip = search.flipBook();
  ASSERT_TRUE(flip);
  size_t first = flip->currentFrame();
  time.advanceSeconds(0.25);
  EXPECT_NE(flip->currentFrame(), first);
  search.stopAnimation();
  EXPECT_FALSE(flip->isRunning());

  search.showNetwork(false, "");
  EXPECT_TRUE(search.searchDev_currentNetTip()->isHidden());
  EXPECT_EQ(search.searchDev_netTipTitle()->palette().color(QPalette::WindowText),
            ui::theme::color(ui::theme::Role::Danger));
  search.showNetwork(true, "Ethernet");
  EXPECT_FALSE(search.searchDev_currentNetTip()->isHidden());
  EXPECT_TRUE(search.searchDev_currentNetTip()->text().endsWith("Ethernet"));

  // A 6-digit PIN typed on this page: this machine is 127.0.11.77, so 999999 - (11*256+20)
  // is the receiver at 127.0.11.20.
  search.searchDev_ipOrPinEdit()->setText(QString::number(999999 - (11 * 256 + 20)));
  search.packIpOrPinConnect();
  ASSERT_TRUE(
      RunLoop::runUntil([&] { return list->connectFlow().state() == ConnectState::Connected; },
                        std::chrono::seconds(5)));
  EXPECT_EQ(list->connectFlow().loginType(), LoginType::Pin);
}

TEST_F(DevicePages, SuggestionsFollowTheHistoryTheTextAndTheLockOut) {
  const krlink::ConnectByIpDeviceList rows[] = {
      {"10.2.0.1", "Room", 100}, {"10.2.0.2", " ", 300}, {"10.3.0.9", "", 200}, {kRoom, "Lab", 50}};
  for (const auto& row : rows) krlink::KRHistoryStore::realm_insertOrUpdate_connectByIp(row);
  krlink::KRHistoryStore::getRealmQueue()->sync([] {});
  using Titles = std::vector<std::string>;
  const Titles all = {"10.2.0.2", "10.3.0.9", "10.2.0.1  (Room)", std::string(kRoom) + "  (Lab)"};
  auto& protector = PasswordProtector::sharedProtector();
  auto lockOut = [&] {
    for (int i = 0; i < protector.maxAttempts(); ++i) protector.recordFailedAttempt();
    ASSERT_TRUE(protector.isLocked());
  };
  SuggestionPopUpList* popUp = nullptr;
  auto shownTitles = [&] {
    std::vector<std::string> out;
    if (!popUp->isShown()) return out;
    for (int i = 0; i < popUp->listView()->count(); ++i)
      out.push_back(popUp->listView()->item(i)->text().toStdString());
    return out;
  };

  // The list page's field offers the same, and its pick passes the same lock-out.
  deliver(threeReceivers(), 0);
  popUp = list->showDevice_autoComplete();
  ASSERT_TRUE(popUp);
  list->ipOrPinEdit()->becameFirstResponder();
  list->ipOrPinEdit()->mouseDownAt({});
  time.advanceSeconds(TextFieldExpand::kMouseDownDelay);
  EXPECT_EQ(shownTitles(), all);
  lockOut();
  int before = fake->acceptedConnections();
  popUp->select(3);
  EXPECT_EQ(list->connectFlow().state(), ConnectState::Idle);
  protector.resetFailedAttempts();
  EXPECT_EQ(fake->acceptedConnections(), before);

  deliver({}, 2);
  EXPECT_FALSE(popUp->isShown()) << "leaving the page closes its suggestions";
  auto* field = search.searchDev_ipOrPinEdit();
  popUp = search.searchDevice_autoComplete();
  ASSERT_TRUE(popUp);
  auto click = [&] {
    field->mouseDownAt({});
    time.advanceSeconds(TextFieldExpand::kMouseDownDelay);
  };
  auto type = [&](const char* text) {
    field->setText(text);
    search.controlTextDidChange();
  };

  // Only the first click after the field takes the focus opens them, newest first.
  click();
  EXPECT_TRUE(shownTitles().empty());
  field->becameFirstResponder();
  click();
  EXPECT_EQ(shownTitles(), all);
  popUp->close();
  click();
  EXPECT_TRUE(shownTitles().empty());

  // Typing narrows them by prefix; nothing matching closes the list; an empty field offers all.
  type("10.2");
  EXPECT_EQ(shownTitles(), (Titles{"10.2.0.2", "10.2.0.1  (Room)"}));
  type("10.4");
  EXPECT_TRUE(shownTitles().empty());
  type("");
  EXPECT_EQ(shownTitles(), all);
  // Escape in the field closes them; typing offers them again.
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_TRUE(shownTitles().empty());
  type("");
  EXPECT_EQ(shownTitles(), all);

  // A pick goes through the lock-out like every other entry: refused while it lasts.
  lockOut();
  int accepted = fake->acceptedConnections();
  popUp->select(3);
  EXPECT_FALSE(popUp->isShown());
  EXPECT_EQ(list->connectFlow().state(), ConnectState::Idle);
  protector.resetFailedAttempts();
  EXPECT_EQ(fake->acceptedConnections(), accepted);

  // Unlocked, the same pick connects by address through the flow.
  type("");
  popUp->select(3);
  EXPECT_EQ(field->text().toStdString(), kRoom);
  ASSERT_TRUE(
      RunLoop::runUntil([&] { return list->connectFlow().state() == ConnectState::Connected; },
                        std::chrono::seconds(5)));
  EXPECT_EQ(list->connectFlow().loginType(), LoginType::Ip);
  EXPECT_EQ(fake->acceptedConnections(), accepted + 1);
}

}  // namespace

namespace {

struct ConfirmRecorder : CastMoreWinOperator {
  int confirms = 0;
  void castMoreConfirmBtnClickAction() override { ++confirms; }
};

TEST(CastMorePickerTest, TicksConfirmFocusAndTheList) {
  auto& picker = CastMoreWindowController::sharedCastMoreWindow();
  auto& castMore = krlink::CastMoreListManager::getInstance();
  castMore.clearDevsList();
  krlink::DataManage::sharedDataManage().setCurConnectDevice(device("Connected", "10.9.0.1"));
  CastMoreWindowController::DeviceListCallback deliver;
  picker.setDiscovery([&](CastMoreWindowController::DeviceListCallback cb) { deliver = cb; },
                      [] {});
  picker.startSearchDevices();
  ASSERT_TRUE(deliver);
  picker.setNeedReloadUi(true);
  deliver({device("Connected", "10.9.0.1"), device("East", "10.9.0.2"), device("West", "10.9.0.3")},
          0);
  ASSERT_EQ(picker.devsListArray().size(), 2u) << "the connected receiver is left out";
  int reloads = picker.reloads();
  deliver({device("West", "10.9.0.3"), device("East renamed", "10.9.0.2")}, 0);
  EXPECT_EQ(picker.reloads(), reloads) << "same addresses: nothing changes";

  ConfirmRecorder rec;
  picker.setDelegate(&rec);
  picker.showWindow();
  EXPECT_TRUE(picker.isShown());
  picker.selectButton(1)->click();  // West
  picker.toggleSelectionForRow(0);
  picker.toggleSelectionForRow(0);  // East ticked and unticked again
  picker.toggleSelectionForRow(7);  // outside: nothing
  EXPECT_EQ(picker.tempSelectedIpArray(), std::vector<std::string>{"10.9.0.3"});
  // A click anywhere on a row ticks it (here on its name), a second one unticks it.
  QWidget* eastRow = picker.selectButton(0)->parentWidget();
  QWidget* nameArea = eastRow->childAt(30, eastRow->height() / 2);
  ASSERT_TRUE(nameArea);
  QTest::mouseClick(nameArea, Qt::LeftButton, {}, nameArea->rect().center());
  EXPECT_EQ(picker.tempSelectedIpArray(), (std::vector<std::string>{"10.9.0.3", "10.9.0.2"}));
  QTest::mouseClick(eastRow, Qt::LeftButton, {}, QPoint(eastRow->width() / 2, 10));
  EXPECT_EQ(picker.tempSelectedIpArray(), std::vector<std::string>{"10.9.0.3"});
  picker.confirmBtn()->click();
  EXPECT_EQ(rec.confirms, 1);
  EXPECT_FALSE(picker.isShown());
  picker.updateListForConfirmClick();
  EXPECT_EQ(castMore.getCastMoreIpList(), std::vector<std::string>{"10.9.0.3"});

  // Unconfirmed ticks are dropped at the next showing.
  picker.showWindow();
  picker.toggleSelectionForRow(0);
  picker.closePicker();
  picker.showWindow();
  EXPECT_EQ(picker.tempSelectedIpArray(), std::vector<std::string>{"10.9.0.3"});

  // Focus loss closes it unless the pointer is on the main window's cast-more button.
  QRect main(100, 50, 960, 640);
  EXPECT_TRUE(CastMoreWindowController::pointerOnCastMoreButton({100 + 630, 50 + 600}, main));
  picker.afterResignPack({100 + 630, 50 + 600}, main);
  EXPECT_TRUE(picker.window()->isVisible());
  picker.afterResignPack({10, 10}, main);
  EXPECT_FALSE(picker.window()->isVisible());

  picker.setDelegate(nullptr);
  castMore.clearDevsList();
  krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
  CastMoreWindowController::resetShared();
}

}  // namespace

namespace {

TEST_F(DevicePages, TabReachesTheGearOfTheListAndOfTheAddressPage) {
  deliver(threeReceivers(), 0);
  auto* listGear = ui::findButton(list->view(), "showViewSetButton");
  ASSERT_NE(listGear, nullptr);
  ASSERT_TRUE(testsupport::reachesByTab(listGear));
  EXPECT_TRUE(testsupport::showsFocusMark(listGear));
  deliver({}, 2);
  auto* searchGear = ui::findButton(search.view(), "searchViewSetButton");
  ASSERT_NE(searchGear, nullptr);
  ASSERT_TRUE(testsupport::reachesByTab(searchGear));
  EXPECT_TRUE(testsupport::showsFocusMark(searchGear));
}

}  // namespace

namespace {

// Every page: Tab walks each control, from the first on, in the order they stand on screen, and
// each control shows the focus mark while it has the focus.
TEST_F(DevicePages, TabWalksEveryControlOfEachPageInVisualOrderAndMarksIt) {
  WelcomeViewController welcome;
  struct PageCase {
    const char* name;
    std::function<QWidget*()> show;  // the page's window, showing the page
    size_t fewestControls;
  };
  std::vector<PageCase> pages = {
      {"welcome",
       [&] {
         welcome.view()->resize(960, 576);
         return welcome.view();
       },
       1},
      {"list",
       [&] {
         deliver(threeReceivers(), 0);
         return window.get();
       },
       8},
      {"ip or pin",
       [&] {
         deliver({}, 2);
         return window.get();
       },
       4},
      {"history",
       [&] {
         deliver(threeReceivers(), 0);
         list->showDevice_historyListAboveButtonClickAction();
         return window.get();
       },
       2},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.name);
    QWidget* shown = page.show();
    shown->show();
    shown->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown));
    EXPECT_TRUE(testsupport::tabWalksInVisualOrderWithMarks(shown, page.fewestControls));
    if (shown != window.get()) shown->hide();
  }
}

}  // namespace
