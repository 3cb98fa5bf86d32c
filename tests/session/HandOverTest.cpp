// The connect flow hands a new connection to the real connected screen, and the screen hands it
// back: a typed-address connect against the fake receiver, then each end of the connection.
#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>

#include "SessionFakes.h"
#include "connect/ConnectFlow.h"
#include "connect/ConnectFlowPresenter.h"
#include "connect/PasswordProtector.h"
#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "link/channel/KRCommandText.h"
#include "link/channel/KRGlobalSocket.h"
#include "link/channel/KorviaAppObjects.h"
#include "link/store/KRHistoryStore.h"
#include "link/store/KRObjectDatabase.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Identifiers.h"
#include "services/LocalNetworkAccess.h"
#include "session/ConnectSucceedViewController.h"
#include "session/DirectCastHeartbeat.h"
#include "support/TempFolder.h"
#include "support/VirtualTime.h"
#include "support/channelfake/FakeCommandChannel.h"
#include "support/channelfake/FakeDirectCast.h"

using foundation::RunLoop;

namespace {

// A loopback address shared by the command and direct-cast fakes. Both are created with port 0,
// and the port in use is read back after they start.
constexpr const char* kHandOverReceiver = "127.0.19.5";
// Upper limit for each single wait, not for a whole test; a wait ends as soon as its condition
// holds.
const auto kHandOverWait = std::chrono::seconds(5);

// The page side: shows the connected screen's view (which sets the screen up).
struct Presenter : korvia::ConnectFlowPresenter {
  // The tips and windows a plain connect does not need are left empty; failure and timeout windows
  // are noted by name.
  void showConnectTip(const std::string&) override {}
  void closeConnectTip() override {}
  void showFailureWindow(const std::string& id) override { failures.push_back(id); }
  void showPasswordWindow(const std::string&, std::function<void(const std::string&)>) override {}
  void showLockoutWarning(double) override {}
  void showTvRefusal(const std::string&) override {}
  void showTimeoutWindow() override { failures.push_back("timeout"); }
  void showLocalNetworkPermission() override {}
  void presentConnectedScreen(korvia::ConnectedScreen& screen, int width, int height) override {
    view = screen.view();
    size = QSize(width, height);
  }
  QWidget* view = nullptr;
  QSize size;
  std::vector<std::string> failures;
};

// Runs the real flow, screen factory and connected screen against two fake servers, one for
// commands and one for direct cast. flow_ is declared after the protector, factory and presenter
// it is given, so it is also destroyed before them.
class HandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults_ = foundation::UserDefaults::inMemory();
    foundation::UserDefaults::setStandard(defaults_);
    defaults_->setString("KorviaMacClientName", "Test Mac");
    ASSERT_TRUE(krlink::KRObjectDatabase::migrationConfigWithNewVersion(2, folder_.path));
    // The current device, the global socket and the global state are shared by the whole process,
    // so they are cleared here as well as in TearDown, whatever ran before.
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    krlink::KRGlobalSocket::sharedInstance().reset();
    krlink::KorviaGlobal::resetForTesting();
    korvia::setLocalNetworkAccessGranted(true);
    receiver_ = std::make_unique<fakerx::FakeCommandChannel>(
        kHandOverReceiver, 0, std::string(krlink::channel::commandtext::kDefaultAuthWord));
    ASSERT_TRUE(receiver_->start());
    // A presentation receiver (bit 8) without password or moderation.
    receiver_->setReply("getServerInfo",
                        {{R"({"name":"Board Room","feature":"101","versionFeature":1})"}});
    direct_ = std::make_unique<fakerx::FakeDirectCast>(kHandOverReceiver, 0);
    ASSERT_TRUE(direct_->start());
    // The services are put together when the factory asks for them, not here. The direct-cast port
    // is therefore read from a server that is already running, and every screen made in a test
    // shares the one recording object.
    factory_ = std::make_unique<session::ConnectSucceedScreenFactory>([this] {
      session::SessionServices services;
      services.sharing = sharing_;
      services.directCastPort = direct_->port();
      return services;
    });
    korvia::ConnectFlow::Environment env;
    env.commandPort = receiver_->port();
    // Fixed answers for the own address and the subnet check keep the result independent of the
    // network of the machine running the test.
    env.mineIPAddress = [] { return std::optional<std::string>("127.0.19.77"); };
    env.isSameSubnet = [](const std::string&, const std::string&) { return true; };
    env.screenFactory = factory_.get();
    // Counts the hand-backs; the test compares exact totals, so a doubled return shows up as well
    // as a missing one.
    env.returnToPages = [this] { ++returns_; };
    env.protector = &protector_;
    flow_ = std::make_unique<korvia::ConnectFlow>(env, presenter_);
  }
  void TearDown() override {
    // The flow goes first, while the sockets, the fakes and the factory it works with still exist.
    flow_.reset();
    krlink::KorviaAppObjects::closeDirectCastSocket();
    krlink::KRGlobalSocket::sharedInstance().reset();
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    // Work already queued on the main queue runs now, before the fakes stop and the globals are
    // reset underneath it.
    foundation::DispatchQueue::main().drain();
    receiver_->stop();
    direct_->stop();
    // An empty synchronous block returns once the history work queued ahead of it is done, so the
    // database is not taken away in the middle of a write.
    krlink::KRHistoryStore::getRealmQueue()->sync([] {});
    krlink::KRObjectDatabase::setDefaultDatabase(nullptr);
    krlink::KorviaGlobal::resetForTesting();
    foundation::UserDefaults::setStandard(nullptr);
  }

  // Connects as if the address had been typed, and returns with both links up. The flow reaching
  // Connected is not enough: the direct-cast client is waited for separately, so that later checks
  // on its count start from 1.
  void connect() {
    flow_->packIpOrPinConnect(kHandOverReceiver);
    ASSERT_TRUE(RunLoop::runUntil([&] { return flow_->state() == korvia::ConnectState::Connected; },
                                  kHandOverWait));
    ASSERT_TRUE(RunLoop::runUntil([&] { return direct_->connectedClients() == 1; }, kHandOverWait));
  }

  // Declared first, so the virtual clock is in place before the other members are made and
  // outlives them.
  testsupport::VirtualTime time_;
  testsupport::TempFolder folder_{"session-handover"};
  std::shared_ptr<foundation::UserDefaults> defaults_;
  korvia::PasswordProtector protector_;
  std::unique_ptr<fakerx::FakeCommandChannel> receiver_;
  std::unique_ptr<fakerx::FakeDirectCast> direct_;
  std::shared_ptr<sessiontest::RecordingSharing> sharing_ =
      std::make_shared<sessiontest::RecordingSharing>();
  std::unique_ptr<session::ConnectSucceedScreenFactory> factory_;
  Presenter presenter_;
  std::unique_ptr<korvia::ConnectFlow> flow_;
  int returns_ = 0;
};

TEST_F(HandOverTest, TheConnectedScreenTakesOverAndHandsBackOnce) {
  connect();
  EXPECT_EQ(presenter_.size, QSize(960, 576));
  ASSERT_NE(presenter_.view, nullptr);
  // The flow hands out its screen as the general type; the cast proves that the factory's real
  // controller was used and gives access to its labels and session.
  auto* screen = dynamic_cast<session::ConnectSucceedViewController*>(flow_->connectedScreen());
  ASSERT_NE(screen, nullptr);
  // The name comes from the getServerInfo reply set in SetUp, so the receiver's answer has
  // travelled through the flow to the screen.
  EXPECT_EQ(screen->connectSucceed_connectDeviceName()->text(), "Board Room");
  EXPECT_FALSE(screen->session().isSupportMasterControl());

  // The hand-back happens within the click: the return count, the idle state and the cleared
  // device are checked with no wait in between.
  ASSERT_TRUE(ui::clickButton(presenter_.view, "connectSucceed_disconnectButton"));
  EXPECT_EQ(returns_, 1);
  EXPECT_EQ(flow_->state(), korvia::ConnectState::Idle);
  EXPECT_EQ(krlink::DataManage::sharedDataManage().curConnectDevice(), nullptr);
  // The goodbye crosses a real socket, so it has to be waited for. The whole command list is
  // searched because the connect sent commands of its own before it.
  ASSERT_TRUE(RunLoop::runUntil(
      [&] {
        for (const auto& c : receiver_->commands()) {
          if (c.keyword == "sayByebye") return true;
        }
        return false;
      },
      kHandOverWait));
  // Delayed work runs on virtual time, so the clock is moved a quarter of a second by hand before
  // both servers are expected to lose their client.
  time_.advanceSeconds(0.25);
  ASSERT_TRUE(RunLoop::runUntil(
      [&] { return receiver_->connectedClients() == 0 && direct_->connectedClients() == 0; },
      kHandOverWait));

  // Quitting later reaches no old screen; a new connection replaces the old screen.
  foundation::NotificationCenter::defaultCenter().post("stopBeforeAppWillExit");
  // Still 1: the screen that was already handed back must not answer the quit notification with a
  // second return.
  EXPECT_EQ(returns_, 1);
  connect();
  // One live session and one live heartbeat after two connects mean that the first screen's
  // objects were really destroyed, not left running beside the new ones.
  EXPECT_EQ(session::ConnectedSession::liveCount(), 1);
  EXPECT_EQ(session::DirectCastHeartbeat::liveCount(), 1);
  // The same notification now finds a connected screen, which hands back once and takes the count
  // from 1 to 2.
  foundation::NotificationCenter::defaultCenter().post("stopBeforeAppWillExit");
  EXPECT_EQ(returns_, 2);
}

}  // namespace
