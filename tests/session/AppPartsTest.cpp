// The application's connected screen carries the real file exchange, preview and room-device
// parts, and its buttons reach them. The receiver side is recorded: a fake room-device service,
// a recording preview environment and a recording file environment.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <atomic>
#include <mutex>

#include "JsonChannelRoundTrip.h"
#include "app/ConnectedScreenParts.h"
#include "app/DefaultAppServices.h"
#include "link/DataManage.h"
#include "link/DeviceFeatures.h"
#include "link/KorviaGlobal.h"
#include "link/channel/ConnectManage.h"
#include "link/channel/KorviaAppObjects.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Identifiers.h"
#include "session/ConnectSucHomeScreen.h"
#include "session/ConnectSucceedViewController.h"
#include "session/MasterControlWarnWindowController.h"
#include "session/ReceiverRulesWait.h"
#include "session/ShareSourcePanel.h"
#include "session/files/SessionFileSharing.h"
#include "support/VirtualTime.h"
#include "support/channelfake/FakeDirectCast.h"
#include "support/channelfake/FakeJsonChannel.h"
#include "support/dbusfake/PrivateDBus.h"

using foundation::RunLoop;

namespace {

constexpr const char* kPartsHost = "127.0.19.9";
const auto kPartsWait = std::chrono::seconds(5);

// The room devices of the receiver, recorded (calls come from the main thread and, for the
// last stop, from a worker).
struct FakeRoomDevices : roomdev::RoomDeviceService {
  std::mutex lock;
  std::vector<std::string> calls;
  roomdev::BYOMManagerOperator* delegate = nullptr;
  std::atomic<bool> stopped{false};
  void record(const std::string& call) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(call);
  }
  std::vector<std::string> recorded() {
    std::lock_guard<std::mutex> g(lock);
    return calls;
  }
  void setDelegate(roomdev::BYOMManagerOperator* d) override { delegate = d; }
  void startBYOM(const std::string& ip) override { record("start " + ip); }
  void stopBYOM() override {
    record("stop");
    stopped = true;
  }
  void openBYOM(bool, bool) override { record("open"); }
  void closeBYOM(bool, bool) override { record("close"); }
  void quitBYOM() override { record("quit"); }
  bool isBYOMCameraRuning() override { return false; }
  bool isBYOMMicrophoneRunning() override { return false; }
  void setupCam() override { record("setupCam"); }
  void teardownCam() override { record("teardownCam"); }
  bool isCamDrvInstalled() override { return true; }
  std::string cameraDriverTip() override { return {}; }
};

TEST(AppConnectedScreenTest, TheAppFactoryGivesEachScreenTheFilePreviewAndRoomDeviceParts) {
  korvia::DefaultAppServices app;
  auto made = app.connectedScreenFactory()->makeConnectSucceedViewController(nullptr);
  auto* screen = dynamic_cast<session::ConnectSucceedViewController*>(made.get());
  ASSERT_NE(screen, nullptr);
  const session::SessionServices& services = screen->services();
  EXPECT_NE(dynamic_cast<session::SessionFileSharing*>(services.files.get()), nullptr);
  EXPECT_NE(dynamic_cast<korvia::ConnectedPreviewParts*>(services.preview.get()), nullptr);
  EXPECT_NE(dynamic_cast<korvia::ConnectedRoomDevices*>(services.roomDevices.get()), nullptr);

  // A second connection gets its own parts.
  auto other = app.connectedScreenFactory()->makeConnectSucceedViewController(nullptr);
  auto& second = dynamic_cast<session::ConnectSucceedViewController&>(*other).services();
  EXPECT_NE(second.files, services.files);
  EXPECT_NE(second.preview, services.preview);
}

// The application's parts of a connection read the receiver of the connection they were made
// for, whichever connection is current.
TEST(AppConnectedScreenTest, TheFileExchangeReadsTheConnectionItWasMadeFor) {
  korvia::DefaultAppServices app;
  auto& data = krlink::DataManage::sharedDataManage();
  auto mine = std::make_shared<krlink::Device>();
  mine->mDevicename = "Mine";
  auto connection = krlink::ReceiverConnection::make(mine);
  data.setCurConnectDevice(std::make_shared<krlink::Device>());
  auto made = app.connectedScreenFactory()->makeConnectSucceedViewController(connection);
  auto* screen = dynamic_cast<session::ConnectSucceedViewController*>(made.get());
  ASSERT_NE(screen, nullptr);
  auto* files = dynamic_cast<session::SessionFileSharing*>(screen->services().files.get());
  ASSERT_NE(files, nullptr);
  EXPECT_EQ(files->controller().model().currentDevice(), mine);
  made.reset();
  data.setCurConnectDevice(nullptr);
}

class AppPartsScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults_ = foundation::UserDefaults::inMemory();
    foundation::UserDefaults::setStandard(defaults_);
    krlink::KorviaGlobal::resetForTesting();
    session::MasterControlWarnWindowController::resetShared();
    krlink::ConnectManage::sharedConnectManage().reset();
    direct_ = std::make_unique<fakerx::FakeDirectCast>(kPartsHost, 0);
    ASSERT_TRUE(direct_->start());

    device_ = std::make_shared<krlink::Device>();
    device_->mHostIp = kPartsHost;
    device_->mDevicename = "Room 9";
    device_->isConnect = true;
    device_->hardCodeState = 1;
    // A moderated receiver when the test brings its JSON channel.
    if (json_) {
      device_->mServer_features = krlink::DeviceFeatures::kModerator;
      device_->heart_beatPort = json_->port();
      moderated_ = true;
    }
    krlink::DataManage::sharedDataManage().setCurConnectDevice(device_);

    korvia::ConnectedScreenDeps deps;
    deps.preview.env.currentReceiver = [this] { return device_; };
    deps.preview.env.isModeratorMode = [this] { return moderated_; };
    deps.preview.env.sendText = [](const std::string&, int64_t) {};
    deps.preview.roomDevices = &rooms_;
    deps.preview.requestCast = [this](int64_t kind) { previewRequests_.push_back(kind); };
    deps.files.sendOpenFile = [](const std::string&, const std::string&) {};
    deps.files.commandChannelOpen = [] { return true; };
    deps.files.replyShareFile = [](int64_t) {};
    deps.files.shareFileStatus = [](int64_t) {};
    deps.files.requestCast = [this](int64_t kind) { fileRequests_.push_back(kind); };
    deps.files.currentDevice = [this] { return device_; };
    deps.files.serverConfig.bindAddress = kPartsHost;
    deps.files.serverConfig.port = 0;
    // Never announced from a test but to a fake daemon on a private bus.
    if (!announced_) deps.files.makePublisher = nullptr;
    factory_ = std::make_unique<session::ConnectSucceedScreenFactory>([this, deps] {
      session::SessionServices services = korvia::makeConnectedScreenServices(deps);
      services.directCastPort = direct_->port();
      return services;
    });
    made_ = factory_->makeConnectSucceedViewController(
        krlink::DataManage::sharedDataManage().currentConnection());
    screen_ = dynamic_cast<session::ConnectSucceedViewController*>(made_.get());
    ASSERT_NE(screen_, nullptr);
    view_ = screen_->view();
    ASSERT_TRUE(RunLoop::runUntil([&] { return direct_->connectedClients() == 1; }, kPartsWait));
  }

  void TearDown() override {
    if (auto* files = filesPart()) {
      if (QFileDialog* chooser = files->controller().shareFilePanel()) chooser->close();
    }
    warn().close();
    made_.reset();
    krlink::KorviaAppObjects::closeDirectCastSocket();
    krlink::ConnectManage::sharedConnectManage().reset();
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    foundation::DispatchQueue::main().drain();
    direct_->stop();
    if (json_) json_->stop();
    krlink::KorviaGlobal::resetForTesting();
    foundation::UserDefaults::setStandard(nullptr);
  }

  session::MasterControlWarnWindowController& warn() {
    return session::MasterControlWarnWindowController::sharedInteractionTipWindow();
  }
  session::SessionFileSharing* filesPart() {
    return screen_ ? dynamic_cast<session::SessionFileSharing*>(screen_->services().files.get())
                   : nullptr;
  }
  // The warning the press led to, or "" when none is on show; the warning is closed again.
  std::string press(const std::string& button) {
    EXPECT_TRUE(ui::clickButton(view_, button));
    std::string shown = warn().isVisible() ? warn().buttonIdentifier() : "";
    warn().close();
    return shown;
  }

  testsupport::VirtualTime time_;
  std::shared_ptr<foundation::UserDefaults> defaults_;
  std::unique_ptr<fakerx::FakeDirectCast> direct_;
  std::unique_ptr<fakerx::FakeJsonChannel> json_;
  std::shared_ptr<krlink::Device> device_;
  FakeRoomDevices rooms_;
  bool moderated_ = false;
  bool announced_ = false;  // the application's announcement, through Avahi
  std::vector<int64_t> previewRequests_;
  std::vector<int64_t> fileRequests_;
  std::unique_ptr<session::ConnectSucceedScreenFactory> factory_;
  std::unique_ptr<korvia::ConnectedScreen> made_;
  session::ConnectSucceedViewController* screen_ = nullptr;
  QWidget* view_ = nullptr;
};

// Connect while the system bus has stopped answering. The connected screen is made on the
// window's thread, and its set-up starts the file server and asks for the server's announcement
// through Avahi (a fake daemon on a private system bus): the page is up while the bus is still
// stopped, and the announcement follows once it answers. The disconnect withdraws it.
class ConnectWhileTheSystemBusIsStopped : public AppPartsScreenTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(buses_.ready());
    ASSERT_TRUE(buses_.startAvahi());
    announced_ = true;
    testsupport::HeldBus held(buses_.system);
    AppPartsScreenTest::SetUp();
    answeredWhileStopped_ = held.stopped();
  }
  testsupport::PrivateBuses buses_;
  bool answeredWhileStopped_ = false;
};

TEST_F(ConnectWhileTheSystemBusIsStopped, ThePageIsUpAndTheAnnouncementFollows) {
  EXPECT_TRUE(answeredWhileStopped_) << "Connect waited for the stopped system bus";
  ASSERT_NE(view_, nullptr);
  ASSERT_NE(filesPart(), nullptr);
  auto& server = filesPart()->controller().model().httpServer();
  ASSERT_TRUE(server.isRunning());
  const auto record =
      krfiles::KRFileSharePublishing::recordFor(server.port(), krfiles::localHostName());
  using Services = std::vector<std::tuple<std::string, std::string, uint16_t>>;
  // Hang guard only.
  EXPECT_TRUE(RunLoop::runUntil(
      [&] {
        return buses_.avahiServices() == Services{{record.name, record.type, record.port}};
      },
      std::chrono::seconds(60)));
  screen_->cast_disConnectOperator();
  EXPECT_TRUE(
      RunLoop::runUntil([&] { return buses_.avahiServices().empty(); }, std::chrono::seconds(60)));
}

TEST_F(AppPartsScreenTest, ThePreviewButtonRunsThePreviewDecision) {
  // The preview must not start against the fake: a running room device refuses it at the
  // last step, which shows the press got through every rule before it.
  krlink::KorviaGlobal::setByomState(1);
  struct Case {
    bool moderated;
    int32_t mirrorModel;
    bool safety;
    int32_t hardCode;
    std::string warning;
    bool moderatorAsked;  // the screen's request: the waiting card, the 11 s time-out
  };
  const std::vector<Case> cases = {
      {false, 0, false, 1, "forbid_byomExcludeReverse", false},
      {false, 1, false, 0, "IfpForbid_forbid_hardCode", false},
      {true, 0, false, 1, "cast_forbid", false},
      {true, 1, false, 1, "forbid_byomExcludeReverse", false},
      {true, 2, false, 1, "forbid_byomExcludeReverse", false},
      {true, 3, true, 1, "forbid_byomExcludeReverse", false},
      {true, 3, false, 1, "", true},
      {true, 4, false, 1, "", false},
  };
  ASSERT_NE(screen_->mirrorPermissionPanel(), nullptr);
  auto& overlay = screen_->mirrorPermissionPanel()->overlay();
  ASSERT_NE(screen_->sharingController(), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "moderated " << c.moderated << " mirrorModel "
                                    << c.mirrorModel << " safety " << c.safety);
    moderated_ = c.moderated;
    device_->mirrorModel = c.mirrorModel;
    device_->veskoSafetyVer = c.safety;
    device_->hardCodeState = c.hardCode;
    previewRequests_.clear();
    EXPECT_EQ(press("connectSucceed_ifpButton"), c.warning);
    EXPECT_EQ(overlay.state(), c.moderatorAsked ? session::MirrorPermissionOverlay::MirrorWaiting
                                                : session::MirrorPermissionOverlay::Idle);
    EXPECT_EQ(screen_->sharingController()->interactionTimerRunning(), c.moderatorAsked);
    // The screen asks the moderator itself; the preview part never does beside it.
    EXPECT_TRUE(previewRequests_.empty());
    overlay.connectSucceed_endMirrorPermissionFlow();
    screen_->sharingController()->stopModeratorRequestTimer();
  }
}

TEST_F(AppPartsScreenTest, TheFileShareButtonOpensTheChooserOrWarns) {
  // The home screen's bottom-bar button.
  QAbstractButton* button = ui::findButton(view_, "connectSucceed_briskoFileShare");
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->isHidden());

  device_->isCrossNetworkMode = true;
  EXPECT_EQ(press("connectSucceed_briskoFileShare"), "forbid_fileshare_forCross");
  EXPECT_EQ(filesPart()->controller().shareFilePanel(), nullptr);

  device_->isCrossNetworkMode = false;
  EXPECT_EQ(press("connectSucceed_briskoFileShare"), "");
  ASSERT_NE(filesPart()->controller().shareFilePanel(), nullptr);
  filesPart()->controller().shareFilePanel()->close();
}

TEST_F(AppPartsScreenTest, RoomDevicesFollowTheConnection) {
  // Set-up: the preview controls take the status, then the receiver's room devices start.
  ASSERT_NE(rooms_.delegate, nullptr);
  auto* parts = dynamic_cast<korvia::ConnectedPreviewParts*>(screen_->services().preview.get());
  ASSERT_NE(parts, nullptr);
  EXPECT_EQ(rooms_.delegate, parts->controls());
  EXPECT_EQ(rooms_.recorded(), std::vector<std::string>{std::string("start ") + kPartsHost});

  ASSERT_TRUE(ui::clickButton(view_, "connectSucceed_disconnectButton"));
  time_.advanceSeconds(0.3);
  ASSERT_TRUE(RunLoop::runUntil([&] { return rooms_.stopped.load(); }, kPartsWait));
  EXPECT_EQ(rooms_.recorded(), (std::vector<std::string>{std::string("start ") + kPartsHost,
                                                         "close", "quit", "teardownCam", "stop"}));
}

// A moderated receiver whose first state (its rules) the test holds back: its JSON channel takes
// the heartbeats and answers none until the test lets it.
class ModeratedPartsTest : public AppPartsScreenTest {
 protected:
  using Json = nlohmann::json;

  void SetUp() override {
    json_ = std::make_unique<fakerx::FakeJsonChannel>(kPartsHost, 0);
    json_->setAnswerHeartbeats(false);
    ASSERT_TRUE(json_->start());
    AppPartsScreenTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(RunLoop::runUntil([&] { return json_->connectedClients() == 1; }, kPartsWait));
    time_.advanceSeconds(1);
    ASSERT_TRUE(RunLoop::runUntil([&] { return !json_->receivedWithKey("heartbeat").empty(); },
                                  kPartsWait));
    ASSERT_TRUE(device_->stateAwaited);
    // The preview must not start against the fake: a running room device refuses it at the
    // last step, which shows the press got through every rule before it.
    krlink::KorviaGlobal::setByomState(1);
  }

  // The receiver answers the heartbeats from now on, with these rules; returns once the first
  // answer has been read. Each virtual second sends a heartbeat (or re-dials a silent channel).
  void receiverTells(const Json& state) {
    json_->setHeartbeatState(state);
    json_->setAnswerHeartbeats(true);
    for (int second = 0; second < 10 && device_->stateAwaited; ++second) {
      time_.advanceSeconds(1);
      RunLoop::runUntil([&] { return !device_->stateAwaited; }, std::chrono::seconds(2));
    }
    ASSERT_FALSE(device_->stateAwaited) << "the receiver's answer was never read";
  }

  // What the page shows and what went to the receiver: the warning, the source picker, the file
  // chooser, the moderator asked. Whatever the press did at once is done when this is asked:
  // it acts on the main thread, and its requests are on the wire behind a marker of the test's.
  std::string shown() {
    foundation::DispatchQueue::main().drain();
    EXPECT_TRUE(sessiontest::jsonChannelRoundTrip(*json_));
    std::string out;
    auto add = [&](const std::string& what) { out += (out.empty() ? "" : ", ") + what; };
    if (warn().isVisible()) add("warning " + warn().buttonIdentifier());
    if (screen_->connectSucceed_isShareSourcePanelVisible()) add("source picker");
    if (filesPart()->controller().shareFilePanel()) add("file chooser");
    for (const auto& m : json_->receivedWithKey("requestCast")) add("asks " + m.dump());
    return out;
  }
  bool shows(const std::string& expected) {
    return RunLoop::runUntil([&] { return shown() == expected; }, kPartsWait);
  }

  // What the page says of a press and the receiver's rules: the control that shows it waits,
  // the status card's line, and its Dismiss.
  std::string pageSays() {
    session::ConnectSucHomeScreen* home = screen_->homeScreen();
    std::string out;
    auto add = [&](const std::string& what) { out += (out.empty() ? "" : " | ") + what; };
    switch (home->busyControl()) {
      case session::HeldPress::Share: add("Share card busy"); break;
      case session::HeldPress::Preview: add("Mirror card busy"); break;
      case session::HeldPress::FileShare: add("file button busy"); break;
      case session::HeldPress::None: break;
    }
    if (!home->rulesWaitLine()->isHidden()) add(home->rulesWaitLine()->text().toStdString());
    if (!home->rulesWaitDismissButton()->isHidden()) add("Dismiss");
    return out;
  }
  static constexpr const char* kWaitLine = "Waiting for Room 9 to say what its moderator allows…";
  static constexpr const char* kUnansweredLine =
      "Room 9 did not answer in time, so nothing was done.";

  // Virtual seconds pass, each followed by what it set going on the main queue.
  void wait(double seconds) {
    for (double waited = 0; waited < seconds; waited += 1) {
      time_.advanceSeconds(1);
      foundation::DispatchQueue::main().drain();
    }
  }
};

// A press made before the receiver told its rules, and what it comes to once they arrive.
struct EarlyPress {
  const char* name;
  const char* button;
  const char* busy;      // the control that shows the press waiting
  nlohmann::json rules;  // the receiver's first state
  const char* outcome;   // what the press does under those rules
};
void PrintTo(const EarlyPress& press, std::ostream* out) { *out << press.name; }

class EarlyPressTest : public ModeratedPartsTest,
                       public ::testing::WithParamInterface<EarlyPress> {};

// Right after connecting, the record holds zeros where the receiver's rules go, and zero reads
// as "the moderator forbids": a press then neither refuses nor goes ahead; it waits for the
// rules, showing at once that it waits, and then does what they say, refusal included.
TEST_P(EarlyPressTest, WaitsForTheReceiversRulesAndThenFollowsThem) {
  const EarlyPress& press = GetParam();
  ASSERT_TRUE(ui::clickButton(view_, press.button));
  EXPECT_EQ(shown(), "") << "the press acted before the receiver told its rules";
  EXPECT_EQ(pageSays(), std::string(press.busy) + " | " + kWaitLine);
  receiverTells(press.rules);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(shows(press.outcome)) << shown();
  EXPECT_EQ(pageSays(), "") << "the wait outlived the rules";
}

const EarlyPress kEarlyPresses[] = {
    {"ShareCardAllowed",
     "connectSucceed_shareScreenCard",
     "Share card busy",
     {{"castMode", 1}, {"mirrorMode", 1}},
     "source picker"},
    {"ShareCardForbidden",
     "connectSucceed_shareScreenCard",
     "Share card busy",
     {{"castMode", 0}, {"mirrorMode", 1}},
     "warning cast_forbid"},
    {"ShareCardOnRequest",
     "connectSucceed_shareScreenCard",
     "Share card busy",
     {{"castMode", 2}, {"mirrorMode", 1}},
     "asks {\"requestCast\":7}"},
    {"ShareButtonForbidden",
     "connectSucceed_castButton",
     "Share card busy",
     {{"castMode", 0}, {"mirrorMode", 1}},
     "warning cast_forbid"},
    {"PreviewAllowed",
     "connectSucceed_mirrorPanelCard",
     "Mirror card busy",
     {{"castMode", 0}, {"mirrorMode", 1}},
     "warning forbid_byomExcludeReverse"},
    {"PreviewForbidden",
     "connectSucceed_mirrorPanelCard",
     "Mirror card busy",
     {{"castMode", 1}, {"mirrorMode", 0}},
     "warning cast_forbid"},
    {"PreviewOnRequest",
     "connectSucceed_ifpButton",
     "Mirror card busy",
     {{"castMode", 1}, {"mirrorMode", 3}},
     "asks {\"requestCast\":9}"},
    {"FileShareAllowed",
     "connectSucceed_briskoFileShare",
     "file button busy",
     {{"castMode", 1}, {"mirrorMode", 0}},
     "file chooser"},
    {"FileShareForbidden",
     "connectSucceed_briskoFileShare",
     "file button busy",
     {{"castMode", 0}, {"mirrorMode", 1}},
     "warning fileShare_forbid"},
};
INSTANTIATE_TEST_SUITE_P(BeforeTheFirstState, EarlyPressTest, ::testing::ValuesIn(kEarlyPresses),
                         [](const auto& info) { return std::string(info.param.name); });

// Once the rules are known a press acts at once; a press the receiver leaves unanswered for
// the whole wait is dropped, and its rules arriving later start nothing.
TEST_F(ModeratedPartsTest, APressActsAtOnceOnKnownRulesAndIsDroppedWhenTheyNeverCome) {
  ASSERT_TRUE(ui::clickButton(view_, "connectSucceed_shareScreenCard"));
  for (double waited = 0; waited < session::ReceiverRulesWait::kSeconds; waited += 1) {
    time_.advanceSeconds(1);
    foundation::DispatchQueue::main().drain();
  }
  receiverTells({{"castMode", 0}});
  if (HasFatalFailure()) return;
  EXPECT_EQ(shown(), "") << "a press dropped long ago acted";

  ASSERT_TRUE(ui::clickButton(view_, "connectSucceed_shareScreenCard"));
  EXPECT_EQ(shown(), "warning cast_forbid");
}

// A press the receiver leaves unanswered shows that it waits for the whole wait; when it is
// dropped the page says the receiver did not answer, and keeps saying so, whatever comes later,
// until the user dismisses it or presses again.
TEST_F(ModeratedPartsTest, APressTheReceiverLeavesUnansweredIsSaidDroppedUntilTheNextPress) {
  ASSERT_TRUE(ui::clickButton(view_, "connectSucceed_shareScreenCard"));
  wait(session::ReceiverRulesWait::kSeconds - 1);
  EXPECT_EQ(pageSays(), std::string("Share card busy | ") + kWaitLine);
  wait(1);
  EXPECT_EQ(pageSays(), std::string(kUnansweredLine) + " | Dismiss");
  ASSERT_TRUE(ui::clickButton(view_, "connectSucceed_rulesWaitDismiss"));
  EXPECT_EQ(pageSays(), "");

  // Dropped again; the rules that come after it start nothing and leave the word standing.
  ASSERT_TRUE(ui::clickButton(view_, "connectSucceed_mirrorPanelCard"));
  EXPECT_EQ(pageSays(), std::string("Mirror card busy | ") + kWaitLine);
  wait(session::ReceiverRulesWait::kSeconds);
  receiverTells({{"castMode", 1}, {"mirrorMode", 0}});
  if (HasFatalFailure()) return;
  EXPECT_EQ(shown(), "") << "a press dropped long ago acted";
  EXPECT_EQ(pageSays(), std::string(kUnansweredLine) + " | Dismiss");

  // The next press acts on the rules now known, and the word goes.
  ASSERT_TRUE(ui::clickButton(view_, "connectSucceed_shareScreenCard"));
  EXPECT_EQ(shown(), "source picker");
  EXPECT_EQ(pageSays(), "");
}

// While a press waits, another moderated press takes its place: the page shows the latest as
// the one waiting, and only it acts once the rules come.
TEST_F(ModeratedPartsTest, OnlyTheLatestOfTwoPressesWaitsAndActs) {
  ASSERT_TRUE(ui::clickButton(view_, "connectSucceed_shareScreenCard"));
  ASSERT_TRUE(ui::clickButton(view_, "connectSucceed_briskoFileShare"));
  EXPECT_EQ(pageSays(), std::string("file button busy | ") + kWaitLine);
  receiverTells({{"castMode", 1}, {"mirrorMode", 1}});
  if (HasFatalFailure()) return;
  EXPECT_TRUE(shows("file chooser")) << shown();
  EXPECT_EQ(pageSays(), "");
}

TEST_F(ModeratedPartsTest, AWaitingPressEndsWithTheConnection) {
  ASSERT_TRUE(ui::clickButton(view_, "connectSucceed_shareScreenCard"));
  ASSERT_EQ(pageSays(), std::string("Share card busy | ") + kWaitLine);
  ASSERT_TRUE(ui::clickButton(view_, "connectSucceed_briskoDisconnectButton"));
  foundation::DispatchQueue::main().drain();
  EXPECT_EQ(pageSays(), "");
}

}  // namespace
