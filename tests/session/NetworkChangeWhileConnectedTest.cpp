// A change of this computer's network while it is connected, as the list page follows it: the
// real pages and connect flow, the real connected screen with the real sharing, the fake
// receiver on loopback, and a fake NetworkManager on a private system bus whose Wi-Fi name
// the application's watch follows. NetworkManager restarting on the same network (its name
// leaves the bus and comes back) keeps the connection and its page; a move to another network
// ends the connection, which the receiver sees, and the page where the user lands says why.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>

#include "connect/SearchDeviceViewController.h"
#include "connect/ShowDeviceViewController.h"
#include "link/NetInterfaces.h"
#include "link/channel/KorviaAppObjects.h"
#include "link/store/KRHistoryStore.h"
#include "link/store/KRObjectDatabase.h"
#include "platform/net/WirelessNetworkName.h"
#include "platform/ui/Assets.h"
#include "platform/ui/PeerText.h"
#include "services/LocalNetworkAccess.h"
#include "session/SharePanelFixture.h"
#include "shell/KorviaGlobalUI.h"
#include "support/TempFolder.h"
#include "support/dbusfake/PrivateDBus.h"

namespace networkchange {

using foundation::RunLoop;
using korvia::ConnectState;
using korvia::KorviaGlobalUI;

net::InterfaceSnapshot onWifi(const std::string& address) {
  net::NetInterface lo;
  lo.name = "lo";
  lo.address = "127.0.0.1";
  lo.netmask = "255.0.0.0";
  lo.up = lo.running = lo.loopback = true;
  net::NetInterface wlan;
  wlan.name = "wlan0";
  wlan.address = address;
  wlan.netmask = "255.255.255.0";
  wlan.hardwareAddress = "02:00:00:00:51:01";
  wlan.up = wlan.running = wlan.broadcastCapable = true;
  return net::InterfaceSnapshot({lo, wlan});
}

class NetworkChangeWhileConnected : public sessiontest::SharePanelFixture {
 protected:
  NetworkChangeWhileConnected() : SharePanelFixture("127.0.51.2", "127.0.51.1") {}

  void SetUp() override {
    SharePanelFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(krlink::KRObjectDatabase::migrationConfigWithNewVersion(2, folder_.path));
    defaults_->setString("KorviaMacClientName", "Test Mac");
    korvia::setLocalNetworkAccessGranted(true);
    // No moderator mode: the direct-cast heartbeat keeps the connection.
    krlink::KorviaGlobal::setTovyAtvVersion(0);
    direct_ = std::make_unique<fakerx::FakeDirectCast>(host_, 0);
    direct_->setAnswerHeartbeats(true);
    ASSERT_TRUE(direct_->start());
    command_->setReply("getServerInfo", {{R"({"name":"Board Room","feature":"100"})"}});

    ASSERT_TRUE(buses_.ready());
    ASSERT_TRUE(buses_.startNetworkManager({"--ssid", "Office"}));
    // A stalled launch: the system bus answers only once the pages follow the network.
    std::optional<testsupport::HeldBus> held;
    if (stalledLaunch_) held.emplace(buses_.system);
    // As the application's Wi-Fi monitoring does.
    watch_.start([](const net::WirelessNetworkWatch::Reading& now) {
      foundation::NotificationCenter::defaultCenter().post(
          krlink::KorviaGlobal::kWifiNetworkDidChangeNotification, {},
          {{"interface", now.interface}});
    });
    if (!stalledLaunch_) watch_.waitForFirstReading();
    krlink::KorviaGlobal::setWifiSsidSource([this] { return watch_.name(); });

    factory_ = std::make_unique<session::ConnectSucceedScreenFactory>([this] {
      session::SharingEnvironment env;
      env.sleepLock = std::make_shared<NoSleepLock>();
      env.makeCastManager = [this](const krlink::DevicePtr& d) {
        return cast::CastManager::create(d, pipelineEnvironment());
      };
      sharing_ = std::make_shared<session::SharingController>(env, nullptr);
      session::SessionServices services;
      services.sharing = sharing_;
      services.preview = std::make_shared<sessiontest::RecordingPreview>();
      services.roomDevices = std::make_shared<sessiontest::RecordingRoomDevices>();
      services.diagnosis = std::make_shared<sessiontest::RecordingDiagnosis>();
      services.directCastPort = direct_->port();
      return services;
    });

    window_ = std::make_unique<QMainWindow>();
    KorviaGlobalUI::setOnlyWindow(window_.get());
    window_->resize(960, 576);
    korvia::ShowDeviceViewController::Environment env;
    env.startDiscovery = [this](korvia::ShowDeviceViewController::DeviceListCallback cb) {
      ++discoveryStarts_;
      deliver_ = std::move(cb);
    };
    env.stopDiscovery = [] {};
    env.hasNetwork = [this] { return krlink::KorviaGlobal::isConnectWIFI(interfaces_); };
    env.networkName = [this] { return krlink::KorviaGlobal::getCurrentSSID(interfaces_); };
    env.networkInterfaces = [this] { return interfaces_; };
    env.flow.commandPort = command_->port();
    env.flow.screenFactory = factory_.get();
    env.flow.mineIPAddress = [] { return std::optional<std::string>("127.0.51.1"); };
    env.flow.isSameSubnet = [](const std::string&, const std::string&) { return true; };
    list_ = std::make_unique<korvia::ShowDeviceViewController>(env, search_);
    list_->view();
    list_->startNetworkPathMonitor();
    // Added after the page's monitor, so its delivery on the main queue comes after the
    // monitor's.
    announcements_ = foundation::NotificationCenter::defaultCenter().addObserver(
        krlink::KorviaGlobal::kWifiNetworkDidChangeNotification,
        [this](const foundation::Notification&) { ++announced_; },
        &foundation::DispatchQueue::main());
    if (held) {
      EXPECT_TRUE(held->stopped()) << "the launch waited for the stopped system bus";
    }
  }

  void TearDown() override {
    if (list_ && list_->connectFlow().state() == ConnectState::Connected) {
      list_->connectFlow().connectedScreen()->cast_disConnectOperator();
    }
    announcements_.remove();
    list_.reset();
    KorviaGlobalUI::setContentView(nullptr);
    KorviaGlobalUI::reset();
    window_.reset();
    krlink::KorviaAppObjects::closeDirectCastSocket();
    SharePanelFixture::TearDown();
    watch_.stop();
    krlink::KRHistoryStore::getRealmQueue()->sync([] {});
    krlink::KRObjectDatabase::setDefaultDatabase(nullptr);
  }

  session::ConnectSucceedViewController* screen() {
    return dynamic_cast<session::ConnectSucceedViewController*>(
        list_->connectFlow().connectedScreen());
  }
  session::ConnectSucceedCastActiveBriskoUI& sharingPanel() { return screen()->castActiveUI(); }
  std::string sharingBadge() {
    return sharingPanel().castActiveSharingBadgeLabel()->text().toStdString();
  }

  // The receiver as discovery lists it, and its row's Connect.
  void connectFromTheList() {
    auto board = std::make_shared<krlink::Device>();
    board->mDevicename = kName;
    board->mHostIp = host_;
    board->mServer_features = 0x100;
    ASSERT_TRUE(deliver_);
    deliver_({board}, 0);
    ASSERT_EQ(KorviaGlobalUI::contentView(), list_->view());
    ASSERT_EQ(list_->rowCount(), 1);
    list_->connectButton(0)->click();
    ASSERT_TRUE(RunLoop::runUntil(
        [&] { return list_->connectFlow().state() == ConnectState::Connected; }, kRealWait));
    ASSERT_NE(screen(), nullptr);
    ASSERT_EQ(KorviaGlobalUI::contentView(), screen()->view());
    auto* heartbeat = screen()->session().directCast();
    ASSERT_NE(heartbeat, nullptr);
    ASSERT_TRUE(RunLoop::runUntil([&] { return direct_->connectedClients() == 1; }, kRealWait));
    ASSERT_TRUE(tickUntil(5, [&] { return heartbeat->hasAnswered(); }));
  }

  // Shares until the first picture is out and the panel says so.
  void shareLive() {
    sharing_->startSharing();
    ASSERT_TRUE(RunLoop::runUntil([&] { return captureUp(); }, kRealWait));
    push(120);
    ASSERT_TRUE(RunLoop::runUntil([&] { return sharingBadge() == sharing(); }, kRealWait))
        << sharingBadge();
  }

  // A change NetworkManager announces, taken by the page 0.3 s after it reached the main queue.
  void announced(const std::function<bool()>& change) {
    const int expected = announced_ + 1;
    ASSERT_TRUE(change());
    ASSERT_TRUE(RunLoop::runUntil([&] { return announced_ >= expected; }, kRealWait));
    time.advanceSeconds(korvia::NetworkChangeMonitor::kDebounceSeconds);
    settle();
  }

  // A virtual second at a time (the timers' ticks, a picture while the capture runs), each
  // followed by the real work it started, until `done` holds or the seconds are used up.
  bool tickUntil(int seconds, const std::function<bool()>& done) {
    runFor(seconds, done);
    return done();
  }
  // Heartbeats of this many ticks, each answered before the next.
  bool heartbeatsAnswered(int ticks) {
    for (int i = 0; i < ticks; ++i) {
      const int answered = direct_->answeredHeartbeats();
      time.advanceSeconds(1);
      picture();
      if (!RunLoop::runUntil([&] { return direct_->answeredHeartbeats() > answered; }, kRealWait)) {
        return false;
      }
    }
    return true;
  }

  int goodbyes() {
    int n = 0;
    for (const auto& c : command_->commands()) n += c.keyword == "sayByebye";
    return n;
  }
  bool receiverConnected() {
    return command_->connectedClients() == 1 && direct_->connectedClients() == 1;
  }

  static std::string leftNetwork() {
    return ui::Localization::format("ShowDevice_NetworkLeftFormat",
                                    {ui::peerNameInSentence(kName)});
  }

  testsupport::TempFolder folder_{"network-change"};
  testsupport::PrivateBuses buses_;
  net::WirelessNetworkWatch watch_;
  net::InterfaceSnapshot interfaces_ = onWifi("192.168.5.20");
  std::unique_ptr<session::ConnectSucceedScreenFactory> factory_;
  std::unique_ptr<QMainWindow> window_;
  korvia::SearchDeviceViewController search_;
  std::unique_ptr<korvia::ShowDeviceViewController> list_;
  korvia::ShowDeviceViewController::DeviceListCallback deliver_;
  foundation::Observation announcements_;
  int discoveryStarts_ = 0;
  int announced_ = 0;
  bool stalledLaunch_ = false;
};

// NetworkManager restarts (two real changes: the name goes, then comes back) while connected,
// then while sharing: nothing ends, the page stays, the heartbeats go on and the receiver sees
// no close; a share goes on, and its end later leaves the connected page where it is. Then a
// move to another Wi-Fi network and address: the connection (and a share with it) ends, the
// receiver sees its channels close, and the IP/PIN page says so with the new network's name.
TEST_F(NetworkChangeWhileConnected, ARestartKeepsTheConnectionAndAMoveEndsItWithAWord) {
  for (bool sharingNow : {false, true}) {
    SCOPED_TRACE(sharingNow ? "while sharing" : "connected, not sharing");
    connectFromTheList();
    if (HasFatalFailure()) return;
    if (sharingNow) shareLive();
    if (HasFatalFailure()) return;
    QWidget* connectedPage = screen()->view();
    const int starts = discoveryStarts_;
    const size_t pictures = rx_->video().pictureCount();
    const int byes = goodbyes();
    size_t teardowns = rx_->count("TEARDOWN");

    announced([&] {
      buses_.stopNetworkManager();
      return true;
    });
    if (HasFatalFailure()) return;
    EXPECT_EQ(krlink::KorviaGlobal::getCurrentSSID(interfaces_), "Wi-Fi");
    EXPECT_EQ(KorviaGlobalUI::contentView(), connectedPage) << "NetworkManager gone";
    announced([&] { return buses_.startNetworkManager({"--ssid", "Office"}); });
    if (HasFatalFailure()) return;
    EXPECT_EQ(krlink::KorviaGlobal::getCurrentSSID(interfaces_), "Office");
    EXPECT_TRUE(heartbeatsAnswered(3)) << "the heartbeats stopped";
    EXPECT_EQ(list_->connectFlow().state(), ConnectState::Connected);
    EXPECT_EQ(KorviaGlobalUI::contentView(), connectedPage);
    EXPECT_EQ(discoveryStarts_, starts) << "the list was searched again behind the connection";
    EXPECT_TRUE(receiverConnected());
    EXPECT_EQ(goodbyes(), byes);
    if (sharingNow) {
      EXPECT_EQ(sharingBadge(), sharing());
      EXPECT_TRUE(rx_->video().waitFor([&] { return rx_->video().pictureCount() > pictures; }))
          << "no picture reached the receiver after the restart";
      EXPECT_EQ(rx_->count("TEARDOWN"), teardowns);
      sharing_->stopSharing();
      EXPECT_TRUE(
          tickUntil(2, [&] { return !sharingPanel().connectSucceed_isCastActiveUIVisible(); }));
      EXPECT_EQ(KorviaGlobalUI::contentView(), connectedPage) << "the page went at the share's end";
      EXPECT_TRUE(receiverConnected());
      shareLive();
      if (HasFatalFailure()) return;
      teardowns = rx_->count("TEARDOWN");
    }

    // Another Wi-Fi network, another address: seen by the watch and by the interfaces' poll.
    interfaces_ = onWifi("10.20.0.7");
    announced([&] { return buses_.setWifiName("Café"); });
    if (HasFatalFailure()) return;
    // The poll's report of the new address may have come within the announcement's 0.3 s and
    // put the handling 0.3 s after itself.
    time.advanceSeconds(korvia::NetworkChangeMonitor::kPollSeconds);
    EXPECT_EQ(list_->connectFlow().state(), ConnectState::Idle);
    EXPECT_TRUE(tickUntil(5, [&] {
      return command_->connectedClients() == 0 && direct_->connectedClients() == 0;
    })) << "the receiver still holds the connection";
    EXPECT_EQ(goodbyes(), byes + 1);
    EXPECT_FALSE(krlink::KorviaGlobal::getIsCasting());
    if (sharingNow) {
      EXPECT_GT(rx_->count("TEARDOWN"), teardowns);
    }
    EXPECT_EQ(KorviaGlobalUI::contentView(), search_.view());
    EXPECT_EQ(search_.searchDev_currentNetTip()->text(),
              ui::LQ("SearchDevice_CurrentNetTip") + QString::fromUtf8("Café"));
    QLabel* word = search_.searchDev_connectionLostLabel();
    ASSERT_NE(word, nullptr);
    EXPECT_TRUE(word->isVisibleTo(search_.view()));
    EXPECT_EQ(word->text().toStdString(), leftNetwork());
    // Discovery on the new network finds the receiver: now the list may offer it, and the word
    // goes along.
    auto board = std::make_shared<krlink::Device>();
    board->mDevicename = kName;
    board->mHostIp = host_;
    deliver_({board}, 0);
    EXPECT_EQ(KorviaGlobalUI::contentView(), list_->view());
    EXPECT_TRUE(list_->connectionLostLabel()->isVisibleTo(list_->view()));
    EXPECT_EQ(list_->connectionLostLabel()->text().toStdString(), leftNetwork());

    // Back on the first network for the next round.
    list_->hideConnectionLost();
    interfaces_ = onWifi("192.168.5.20");
    announced([&] { return buses_.setWifiName("Office"); });
    if (HasFatalFailure()) return;
    runFor(2, [] { return false; });
  }
}

// The system bus stops answering as the application starts, so the pages follow the network
// before the Wi-Fi network's name is known. The name read once the bus answers is the network
// the connection is then made on: a move to another Wi-Fi network ends the connection, with the
// same address too, and the page says why.
class NetworkChangeAfterAStalledLaunch : public NetworkChangeWhileConnected {
 protected:
  NetworkChangeAfterAStalledLaunch() { stalledLaunch_ = true; }
};

TEST_F(NetworkChangeAfterAStalledLaunch, AMoveToAnotherWifiNetworkEndsTheConnection) {
  ASSERT_TRUE(
      RunLoop::runUntil([&] { return watch_.name() == std::optional<std::string>("Office"); },
                        std::chrono::seconds(60)));
  // The name read once the bus answers reaches the pages as any change of it does (hang guard
  // only).
  RunLoop::runUntil([&] { return announced_ >= 1; }, kRealWait);
  time.advanceSeconds(korvia::NetworkChangeMonitor::kDebounceSeconds);
  settle();
  connectFromTheList();
  if (HasFatalFailure()) return;
  const int byes = goodbyes();

  announced([&] { return buses_.setWifiName("Café"); });
  if (HasFatalFailure()) return;
  EXPECT_EQ(list_->connectFlow().state(), ConnectState::Idle)
      << "the connection outlived the move to another Wi-Fi network";
  EXPECT_TRUE(tickUntil(5, [&] {
    return command_->connectedClients() == 0 && direct_->connectedClients() == 0;
  })) << "the receiver still holds the connection";
  EXPECT_EQ(goodbyes(), byes + 1);
  EXPECT_EQ(KorviaGlobalUI::contentView(), search_.view());
  QLabel* word = search_.searchDev_connectionLostLabel();
  ASSERT_NE(word, nullptr);
  EXPECT_EQ(word->text().toStdString(), leftNetwork());
}

}  // namespace networkchange
