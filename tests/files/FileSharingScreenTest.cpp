/*
 * Drives file sharing through its windows: the receiver's offer with its save and cancel buttons,
 * the chooser for sending a file, and the warnings that can take the chooser's place. An offer is
 * posted as a notification, shown in one shared window, and answered through the controller's
 * model, whose calls the fixture records. Downloads come from a scripted HTTP server, and the save
 * panel is replaced by a canned choice. A later test sends the offer over the real JSON control
 * channel, and the last one checks that a session starts and stops the server. Window, device,
 * defaults and main queue are shared by the process, so tests clean them up.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <fstream>
#include <sstream>

#include "link/DataManage.h"
#include "link/channel/ConnectManage.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Theme.h"
#include "session/files/ConnectSucFileShareController.h"
#include "session/files/SessionFileSharing.h"
#include "shell/KorviaGlobalUI.h"
#include "support/TempFolder.h"
#include "support/VirtualTime.h"
#include "support/channelfake/FakeJsonChannel.h"
#include "tests/files/ScriptedHttpServer.h"

namespace {

using filestest::ScriptedHttpServer;
using korvia::ConnectSucFileShareController;
using korvia::ReceiveFileWindowController;
namespace fs = std::filesystem;

// The receiver and its HTTP server are both on 127.0.0.1 here, so its offers are allowed.
constexpr const char* kScreenReceiver = "127.0.0.1";

// Two separate lists: `replies` holds the answer to an offer, `statuses` the outcome of a
// download. Tests assign {} to start a new round.
struct ScreenSent {
  std::vector<std::pair<std::string, std::string>> openFiles;
  std::vector<int64_t> replies, statuses;
};

using testsupport::readFile;

// The Environment lambdas capture the fixture, so a test can change `device` or `saveChoice`
// between steps and the next call sees the new value.
class FileSharingScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
    device = std::make_shared<krlink::Device>();
    device->mHostIp = kScreenReceiver;
    device->mDevicename = "Room 4";
    krlink::DataManage::sharedDataManage().setCurConnectDevice(device);
    krfiles::FileSharingModel::Environment env;
    env.sendOpenFile = [this](const std::string& p, const std::string& m) {
      sent.openFiles.emplace_back(p, m);
    };
    env.commandChannelOpen = [] { return true; };
    env.replyShareFile = [this](int64_t v) { sent.replies.push_back(v); };
    env.shareFileStatus = [this](int64_t v) { sent.statuses.push_back(v); };
    // Requests to the moderator are recorded apart from `sent`, so clearing `sent` leaves them
    // alone.
    env.requestCast = [this](int64_t v) { requests.push_back(v); };
    env.currentDevice = [this] { return device; };
    env.serverConfig = {"127.0.0.1", 0};
    mainWindow.setGeometry(100, 100, 960, 576);
    mainWindow.show();
    controller = std::make_unique<ConnectSucFileShareController>(&mainWindow, env);
    controller->initHttpServer();
    // Stands in for the save dialog and answers before it returns, so a click on Save has its
    // reply recorded once clickButton is back. An empty saveChoice acts as a cancelled panel.
    ReceiveFileWindowController::setSavePanelPresenter(
        [this](QWidget*, const QString& name, auto done) {
          proposedNames.push_back(name.toStdString());
          done(saveChoice);
        });
  }
  void TearDown() override {
    // The controller goes first, while the main window and the shared receive window it works with
    // still exist. The presenter is cleared because it captures this fixture.
    controller.reset();
    ReceiveFileWindowController::resetShared();
    ReceiveFileWindowController::setSavePanelPresenter(nullptr);
    korvia::KorviaGlobalUI::reset();
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    // Runs blocks still queued on the main queue now, so they do not surface in the next test.
    foundation::DispatchQueue::main().drain();
    foundation::UserDefaults::setStandard(nullptr);
  }
  // Posts the message under the name the controller listens for, then drains the main queue, so
  // that callers can check the window or the replies at once.
  void offer(const std::string& url, const std::string& name = "report.pdf") {
    nlohmann::json message{{"requestShareFile", url}, {"name", name}, {"mime", "application/pdf"}};
    foundation::NotificationCenter::defaultCenter().post("requestShareFile", message);
    foundation::DispatchQueue::main().drain();
  }
  ReceiveFileWindowController& window() {
    return ReceiveFileWindowController::sharedReceiveFileWindow();
  }
  // Looks the window up by its identifier instead of calling window(), so the question does not
  // itself bring the shared instance into being.
  bool windowShown() { return ui::findWindow("ReceiveFileWindowController") != nullptr; }
  // Returns as soon as any status is recorded, so `sent` has to be cleared before each further
  // download or an old status would end the wait.
  bool waitForStatus() {
    return foundation::RunLoop::runUntil([&] { return !sent.statuses.empty(); },
                                         std::chrono::seconds(10));
  }

  testsupport::TempFolder dir{"screen"};
  krlink::DevicePtr device;
  ScreenSent sent;
  QMainWindow mainWindow;
  std::unique_ptr<ConnectSucFileShareController> controller;
  std::optional<korvia::SavePanelChoice> saveChoice;
  std::vector<std::string> proposedNames;
  std::vector<int64_t> requests;
};

TEST_F(FileSharingScreen, AnOfferShowsTheWindowAndNoAnswerIn10SecondsReports2) {
  // Created before the offer, so that the window's timer runs on virtual time from its start.
  testsupport::VirtualTime time;
  offer("http://127.0.0.1:1/a/report.pdf", "../secret/report.pdf");
  ASSERT_TRUE(windowShown());
  // The offered name was "../secret/report.pdf"; only the last part is shown.
  EXPECT_EQ(window().receiveFileNameLabel()->text(), "report.pdf");
  EXPECT_TRUE(window().receiveTipsLabel()->text().contains("Room 4"));
  // The receiver's name in the theme's accent.
  EXPECT_TRUE(window().receiveTipsLabel()->text().contains(
      ui::theme::color(ui::theme::Role::Accent).name()));
  EXPECT_EQ(window().level(), ui::WindowLevel::Floating);

  time.advanceSeconds(6);
  // A second offer replaces the texts and gives a fresh 10 s.
  offer("http://127.0.0.1:1/a/other.pdf", "other.pdf");
  EXPECT_EQ(window().receiveFileNameLabel()->text(), "other.pdf");
  // This is 15.9 s after the first offer but 9.9 s after the second. Had the first timer kept
  // running, a 2 would have been sent at 10 s.
  time.advanceSeconds(9.9);
  EXPECT_TRUE(sent.replies.empty());
  EXPECT_TRUE(windowShown());
  // Now 10.1 s after the second offer: the timeout replies 2 and closes the window.
  time.advanceSeconds(0.2);
  EXPECT_EQ(sent.replies, std::vector<int64_t>{2});
  EXPECT_FALSE(windowShown());
}

TEST_F(FileSharingScreen, CancelReports0AndAnOfferFromElsewhereIsRefusedUnseen) {
  testsupport::VirtualTime time;
  offer("http://127.0.0.1:1/a/report.pdf");
  ASSERT_TRUE(ui::clickButton(window().window(), "receiveFile_cancelButton"));
  EXPECT_EQ(sent.replies, std::vector<int64_t>{0});
  EXPECT_FALSE(windowShown());
  // Past the 10 s limit, so a timer left running would have added a 2 here.
  time.advanceSeconds(11);
  EXPECT_EQ(sent.replies, std::vector<int64_t>{0}) << "the timer was stopped";

  // The host differs from the connected device's address, so the model answers 0 itself, the
  // second one in the list, and no window opens.
  offer("http://10.1.2.3/a/report.pdf");
  EXPECT_FALSE(windowShown());
  EXPECT_EQ(sent.replies, (std::vector<int64_t>{0, 0}));
}

// Four rounds share one server: a good download, a 404, a replaced file and a cancelled panel. The
// reply tells what the user decided and the status how the download ended, so a failed download
// still has the reply 1.
TEST_F(FileSharingScreen, SaveReports1ThenTheDownloadsOutcomeNeverBoth) {
  std::string body(150000, 'x');
  // A pattern with period 253 instead of one repeated letter, so misplaced or repeated parts of
  // the download show up in the comparison.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 253);
  // Paths beginning with /missing get a 404; other requests are served from `body` by ranged(),
  // which is given the request head.
  ScriptedHttpServer server([&](const std::string& head) {
    if (head.rfind("GET /missing", 0) == 0) return ScriptedHttpServer::Reply{404, {}, "no"};
    return ScriptedHttpServer::ranged(body, head);
  });

  // Save, and the panel confirmed: 1, then 1 when the file is there.
  saveChoice = korvia::SavePanelChoice{dir.path / "saved.pdf", false};
  offer(server.url("/f/report.pdf"));
  ASSERT_TRUE(ui::clickButton(window().window(), "receiveFile_saveButton"));
  EXPECT_EQ(proposedNames, std::vector<std::string>{"report.pdf"});
  EXPECT_EQ(sent.replies, std::vector<int64_t>{1});
  ASSERT_TRUE(waitForStatus());
  EXPECT_EQ(sent.statuses, std::vector<int64_t>{1});
  EXPECT_EQ(readFile(dir.path / "saved.pdf"), body);

  // A 404: 1, then 0.
  sent = {};
  saveChoice = korvia::SavePanelChoice{dir.path / "missing.pdf", false};
  offer(server.url("/missing.pdf"));
  ASSERT_TRUE(ui::clickButton(window().window(), "receiveFile_saveButton"));
  ASSERT_TRUE(waitForStatus());
  EXPECT_EQ(sent.replies, std::vector<int64_t>{1});
  EXPECT_EQ(sent.statuses, std::vector<int64_t>{0});

  // Replacing a file the user confirmed: written from byte 0, not appended.
  sent = {};
  // Leaves 11 bytes in place. Had the download appended to them or resumed after them, the file
  // would not equal `body`.
  std::ofstream(dir.path / "saved.pdf", std::ios::binary | std::ios::trunc) << "old content";
  saveChoice = korvia::SavePanelChoice{dir.path / "saved.pdf", true};
  offer(server.url("/f/report.pdf"));
  ASSERT_TRUE(ui::clickButton(window().window(), "receiveFile_saveButton"));
  ASSERT_TRUE(waitForStatus());
  EXPECT_EQ(sent.statuses, std::vector<int64_t>{1});
  EXPECT_EQ(readFile(dir.path / "saved.pdf"), body);

  // The save panel cancelled: 0 and no download.
  sent = {};
  saveChoice.reset();
  // A local count of the requests served so far, which hides the fixture's member of the same
  // name. It must be unchanged at the end, which shows that the cancelled round asked the server
  // for nothing.
  size_t requests = server.heads().size();
  offer(server.url("/f/report.pdf"));
  ASSERT_TRUE(ui::clickButton(window().window(), "receiveFile_saveButton"));
  // The answer 0 is the cancel's branch: a download starts only after the answer 1.
  EXPECT_EQ(sent.replies, std::vector<int64_t>{0});
  foundation::DispatchQueue::main().drain();
  EXPECT_TRUE(sent.statuses.empty());
  EXPECT_EQ(server.heads().size(), requests);
}

// Follows the panel through its life: opened by the first press, kept by a second one, gone after
// a choice or a cancel. shareFilePanel() is null whenever no chooser is open.
TEST_F(FileSharingScreen, TheChooserOffersTheChosenFileAndOpensOnlyOnce) {
  std::ofstream(dir.path / "Q3 plan.pdf") << "plan";
  controller->fileShareButtonClickPack();
  QFileDialog* panel = controller->shareFilePanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  // In the home folder, the desktop's own dialog where there is one, any file on request.
  EXPECT_EQ(fs::path(panel->directory().absolutePath().toStdString()),
            fs::weakly_canonical(foundation::Paths::home()));
  EXPECT_FALSE(panel->testOption(QFileDialog::DontUseNativeDialog));
  ASSERT_EQ(panel->nameFilters().size(), 2);
  // The first filter lists extensions and is the one offered at the start of the list; the second
  // lets the user pick any file.
  EXPECT_TRUE(panel->nameFilters()[0].startsWith(ui::LQ("FileShare_FilterName") + " (*."));
  EXPECT_EQ(panel->nameFilters()[1], ui::LQ("FileShare_AllFilesFilter") + " (*)");
  controller->fileShareButtonClickPack();
  EXPECT_EQ(controller->shareFilePanel(), panel) << "pressing again while it is open does nothing";

  panel->setDirectory(QString::fromStdString(dir.path.string()));
  panel->selectFile("Q3 plan.pdf");
  // QFileDialog::accept is a protected slot, so it is called by name through the meta-object.
  // Events are then processed before the result is checked.
  QMetaObject::invokeMethod(panel, "accept");
  QApplication::processEvents();
  EXPECT_EQ(controller->shareFilePanel(), nullptr);
  ASSERT_EQ(sent.openFiles.size(), 1u);
  // The path is sent in URL form, with the space as %20.
  EXPECT_NE(sent.openFiles[0].first.find("/Q3%20plan.pdf"), std::string::npos);
  EXPECT_EQ(sent.openFiles[0].second, "application/pdf");

  // Cancelling the chooser sends nothing.
  controller->fileShareButtonClickPack();
  ASSERT_NE(controller->shareFilePanel(), nullptr);
  controller->shareFilePanel()->reject();
  QApplication::processEvents();
  EXPECT_EQ(controller->shareFilePanel(), nullptr);
  EXPECT_EQ(sent.openFiles.size(), 1u);
}

// The checks run in order of precedence: a cross-network device is refused outright, then a
// moderated one follows either the built-in table or a rule set from outside.
TEST_F(FileSharingScreen, CrossNetworkReceiversAndModeratorsDecideFirst) {
  std::vector<std::string> warnings;
  // Joins text, button and identifier into one string, so a single comparison covers all three and
  // the order of the warnings.
  controller->setWarningPresenter(
      [&](const std::string& text, const std::string& button, const std::string& id) {
        warnings.push_back(text + "|" + button + "|" + id);
      });
  device->isCrossNetworkMode = true;
  controller->fileShareButtonClickPack();
  EXPECT_EQ(warnings, std::vector<std::string>{
                          "FileShare_Cross_Forbid|ConfirmButton|forbid_fileshare_forCross"});
  EXPECT_EQ(controller->shareFilePanel(), nullptr);

  // Moderated, without a rule from the connected screen: the moderator's table here.
  device->isCrossNetworkMode = false;
  device->mServer_features = 1 << 20;
  warnings.clear();
  // Three presses with the models 0, 2 and 3: forbidden, request approval, nothing. That makes two
  // warnings and one request, with no chooser.
  device->sendfileModel = 0;
  controller->fileShareButtonClickPack();
  device->sendfileModel = 2;
  controller->fileShareButtonClickPack();
  device->sendfileModel = 3;
  controller->fileShareButtonClickPack();
  EXPECT_EQ(warnings,
            (std::vector<std::string>{"Master_Forbid|ConfirmButton|fileShare_forbid",
                                      "Master_Request|CancelButton|fileShare_initiativeRequest"}));
  EXPECT_EQ(requests, std::vector<int64_t>{7});
  EXPECT_EQ(controller->shareFilePanel(), nullptr);
  // Model 1 permits sharing, so the chooser opens without a warning.
  device->sendfileModel = 1;
  controller->fileShareButtonClickPack();
  ASSERT_NE(controller->shareFilePanel(), nullptr);
  // Closed before the next part, since a press on a moderated device does nothing while the
  // chooser is open.
  controller->shareFilePanel()->reject();
  QApplication::processEvents();

  int moderated = 0;
  // sendfileModel is still 1, which would open the chooser. With a rule set, the press calls the
  // rule once and the table is not used.
  controller->setModeratorFileShareRule([&] { ++moderated; });
  controller->fileShareButtonClickPack();
  EXPECT_EQ(moderated, 1);
  EXPECT_EQ(controller->shareFilePanel(), nullptr);
}

// The receiver's offer arrives on the real JSON control channel from the fake receiver, and the
// answers go back on it.
TEST(ReceiverOfferEndToEnd, TheOfferIsAnsweredAndTheOutcomeReportedOnTheControlChannel) {
  // The control channel and the HTTP server are both on this address, so the offer's URL matches
  // the connected device and is accepted.
  constexpr const char* kRoom = "127.0.22.2";
  foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  testsupport::TempFolder dir{"e2e"};
  std::string body(70000, 'r');
  ScriptedHttpServer http(
      [&](const std::string& head) { return ScriptedHttpServer::ranged(body, head); }, kRoom);
  fakerx::FakeJsonChannel fake(kRoom, 0);
  ASSERT_TRUE(fake.start());
  auto device = std::make_shared<krlink::Device>();
  device->mHostIp = kRoom;
  device->mDevicename = "Room 5";
  device->heart_beatPort = fake.port();
  device->isConnect = true;
  krlink::DataManage::sharedDataManage().setCurConnectDevice(device);
  auto& cm = krlink::ConnectManage::sharedConnectManage();
  // The connection manager is shared by the process, so it is reset before this test connects and
  // again at the end.
  cm.reset();
  ASSERT_NE(cm.CreateSocket(kRoom, fake.port()), nullptr);
  // Waits until the fake has accepted the connection and the manager has settled; an offer pushed
  // earlier could find no connection to travel on.
  ASSERT_TRUE(foundation::RunLoop::runUntil(
      [&] { return fake.acceptedConnections() == 1 && !cm.isReconnecting(); },
      std::chrono::seconds(5)));

  // The live environment sends the replies over the control channel, where the fake records them.
  auto env = krfiles::FileSharingModel::live();
  env.serverConfig = {"127.0.0.1", 0};
  QMainWindow mainWindow;
  mainWindow.show();
  {
    // The block ends the controller's life before the connection and the shared window are reset
    // below.
    ConnectSucFileShareController controller(&mainWindow, env);
    controller.initHttpServer();
    ReceiveFileWindowController::setSavePanelPresenter([&](QWidget*, const QString&, auto done) {
      done(korvia::SavePanelChoice{dir.path / "from-room.pdf", false});
    });
    fake.push({{"requestShareFile", http.url("/share/from-room.pdf")},
               {"name", "from-room.pdf"},
               {"mime", "application/pdf"}});
    ASSERT_TRUE(foundation::RunLoop::runUntil(
        [] { return ui::findWindow("ReceiveFileWindowController") != nullptr; },
        std::chrono::seconds(5)));
    auto& window = ReceiveFileWindowController::sharedReceiveFileWindow();
    EXPECT_TRUE(window.receiveTipsLabel()->text().contains("Room 5"));
    ASSERT_TRUE(ui::clickButton(window.window(), "receiveFile_saveButton"));
    // The status is the last message of the exchange, so once it has arrived the reply and the
    // saved file can be checked as well.
    ASSERT_TRUE(foundation::RunLoop::runUntil(
        [&] { return !fake.receivedWithKey("shareFileStatus").empty(); },
        std::chrono::seconds(10)));
    EXPECT_EQ(fake.receivedWithKey("replyShareFile").at(0)["replyShareFile"], 1);
    EXPECT_EQ(fake.receivedWithKey("shareFileStatus").at(0)["shareFileStatus"], 1);
    // The outcome is reported once, not again for each part of the download.
    EXPECT_EQ(fake.receivedWithKey("shareFileStatus").size(), 1u);
    EXPECT_EQ(readFile(dir.path / "from-room.pdf"), body);
  }
  cm.reset();
  ReceiveFileWindowController::resetShared();
  // The presenter refers to the local folder `dir`, so it is cleared before that goes out of
  // scope.
  ReceiveFileWindowController::setSavePanelPresenter(nullptr);
  krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
  foundation::DispatchQueue::main().drain();
  fake.stop();
  foundation::UserDefaults::setStandard(nullptr);
}

// Works through the FileSharing interface, as a session does: initHttpServer starts the server and
// makes the controller the receive window's delegate, and closeFilePanel stops the server as well.
TEST(SessionFileSharing, TheSessionStartsTheServerAndItsDisconnectStopsIt) {
  auto device = std::make_shared<krlink::Device>();
  device->mHostIp = kScreenReceiver;
  krfiles::FileSharingModel::Environment env;
  env.currentDevice = [device] { return device; };
  env.serverConfig = {"127.0.0.1", 0};
  session::SessionFileSharing files(env);
  session::FileSharing& service = files;
  service.initHttpServer();
  EXPECT_TRUE(files.controller().model().httpServer().isRunning());
  EXPECT_EQ(ReceiveFileWindowController::sharedReceiveFileWindow().delegate(), &files.controller());
  service.closeFilePanel();
  EXPECT_FALSE(files.controller().model().httpServer().isRunning());
  // Drops the shared window while `files` is still alive, so the window does not keep a delegate
  // that has been destroyed.
  ReceiveFileWindowController::resetShared();
}

}  // namespace
