// The connected session against the fake receiver on loopback: text channel, JSON channel and
// direct-cast port, with the scheduler on virtual time.
#include <gtest/gtest.h>

#include <optional>

#include "JsonChannelRoundTrip.h"
#include "SessionFakes.h"
#include "link/DataManage.h"
#include "link/DeviceFeatures.h"
#include "link/KorviaGlobal.h"
#include "link/channel/ConnectManage.h"
#include "link/channel/KRCommandText.h"
#include "link/channel/KRGlobalSocket.h"
#include "link/channel/KorviaAppObjects.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "session/ConnectedSession.h"
#include "session/DirectCastHeartbeat.h"
#include "session/MasterControlRequestWindowController.h"
#include "session/SessionRules.h"
#include "session/SystemSleepWatcher.h"
#include "support/VirtualTime.h"
#include "support/channelfake/FakeCommandChannel.h"
#include "support/channelfake/FakeDirectCast.h"
#include "support/channelfake/FakeJsonChannel.h"

using namespace sessiontest;
using foundation::RunLoop;
using Json = nlohmann::json;

namespace {

constexpr const char* kHost = "127.0.19.1";
const auto kWait = std::chrono::seconds(5);

int countOf(const std::string& text, const std::string& piece) {
  int n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

class ConnectedSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults_ = foundation::UserDefaults::inMemory();
    foundation::UserDefaults::setStandard(defaults_);
    defaults_->setString("KorviaMacClientName", "Test Mac");
    krlink::KorviaGlobal::resetForTesting();
    krlink::KRGlobalSocket::sharedInstance().reset();
    krlink::ConnectManage::sharedConnectManage().reset();
    command_ = std::make_unique<fakerx::FakeCommandChannel>(
        kHost, 0, std::string(krlink::channel::commandtext::kDefaultAuthWord));
    json_ = std::make_unique<fakerx::FakeJsonChannel>(kHost, 0);
    direct_ = std::make_unique<fakerx::FakeDirectCast>(kHost, 0);
    ASSERT_TRUE(command_->start());
    ASSERT_TRUE(json_->start());
    ASSERT_TRUE(direct_->start());
  }

  void TearDown() override {
    session_.reset();
    krlink::KorviaAppObjects::closeDirectCastSocket();
    sessiontest::resetLinkObjects();
    command_->stop();
    json_->stop();
    direct_->stop();
    krlink::KorviaGlobal::resetForTesting();
    foundation::UserDefaults::setStandard(nullptr);
  }

  // What the connect flow leaves behind: a connection of its own for the receiver, current, and
  // its text channel open. Then the connected screen's session is set up for that connection.
  void connect(bool moderated) {
    device_ = std::make_shared<krlink::Device>();
    device_->mHostIp = kHost;
    device_->mDevicename = "Room 1";
    device_->isConnect = true;
    device_->mServer_features = moderated ? krlink::DeviceFeatures::kModerator : 0;
    device_->heart_beatPort = json_->port();
    connection_ = krlink::ReceiverConnection::make(device_);
    krlink::DataManage::sharedDataManage().setCurrentConnection(connection_);
    size_t auths = command_->authLines().size();
    size_t reports = json_->receivedWithKey("reportClientInfo").size();
    ASSERT_NE(krlink::KRGlobalSocket::sharedInstance().createSocketWithTimerOut(
                  kHost, command_->port(), 3.0),
              nullptr);
    ASSERT_TRUE(RunLoop::runUntil([&] { return command_->authLines().size() > auths; }, kWait));

    session::SessionServices services;
    services.sharing = sharing_;
    services.preview = preview_;
    services.roomDevices = room_;
    services.diagnosis = diagnosis_;
    services.directCastPort = direct_->port();
    session_ = std::make_unique<session::ConnectedSession>(services, &view_, connection_);
    session_->setUp();
    session_->setDelegate(&listPage_);
    ASSERT_TRUE(RunLoop::runUntil([&] { return direct_->connectedClients() == 1; }, kWait));
    // This session's own report: an earlier connection's report says nothing of this channel.
    if (moderated) {
      ASSERT_TRUE(RunLoop::runUntil(
          [&] { return json_->receivedWithKey("reportClientInfo").size() > reports; }, kWait));
    }
  }

  // One second of virtual time, then the heartbeats it wrote are allowed to arrive.
  void tick(int expectedHeartbeats) {
    time_.advanceSeconds(1);
    ASSERT_TRUE(RunLoop::runUntil(
        [&] { return countOf(direct_->receivedBytes(), "OPTIONS ") >= expectedHeartbeats; },
        kWait));
  }

  // The receiver's first reply goes to the read queued at connect, which ignores it. Waits until
  // that read has taken it, so it cannot arrive together with a later reply.
  void sendReplyForTheFirstRead() {
    direct_->sendToClients("RTSP/1.0 200 OK\r\n\r\n");
    ASSERT_TRUE(RunLoop::runUntil([&] { return direct_->clientsHaveReadEverything(); }, kWait));
  }

  // A heartbeat and its plain reply, after a reply the direct-cast socket has started reading
  // (the miss count is 0). Its queue handles reads one at a time and in order, so once this
  // reply resets the count the earlier one is handled and any command it carried is on the
  // main queue, which then runs it.
  void directCastRoundTrip() {
    ASSERT_EQ(session_->directCast()->missCount(), 0);
    tick(countOf(direct_->receivedBytes(), "OPTIONS ") + 1);
    ASSERT_EQ(session_->directCast()->missCount(), 1);
    direct_->sendToClients("RTSP/1.0 200 OK\r\n\r\n");
    ASSERT_TRUE(RunLoop::runUntil([&] { return session_->directCast()->missCount() == 0; }, kWait));
    foundation::DispatchQueue::main().drain();
  }

  bool hasCommand(const std::string& keyword) const {
    for (const auto& c : command_->commands()) {
      if (c.keyword == keyword) return true;
    }
    return false;
  }

  testsupport::VirtualTime time_;
  std::shared_ptr<foundation::UserDefaults> defaults_;
  std::unique_ptr<fakerx::FakeCommandChannel> command_;
  std::unique_ptr<fakerx::FakeJsonChannel> json_;
  std::unique_ptr<fakerx::FakeDirectCast> direct_;
  std::shared_ptr<krlink::Device> device_;
  krlink::ReceiverConnectionPtr connection_;
  std::shared_ptr<RecordingSharing> sharing_ = std::make_shared<RecordingSharing>();
  std::shared_ptr<RecordingPreview> preview_ = std::make_shared<RecordingPreview>();
  std::shared_ptr<RecordingRoomDevices> room_ = std::make_shared<RecordingRoomDevices>();
  std::shared_ptr<RecordingDiagnosis> diagnosis_ = std::make_shared<RecordingDiagnosis>();
  RecordingView view_;
  RecordingListPage listPage_;
  std::unique_ptr<session::ConnectedSession> session_;
};

TEST_F(ConnectedSessionTest, TheJsonChannelOpensOnlyForTheModeratorFeature) {
  for (bool moderated : {false, true}) {
    SCOPED_TRACE(moderated ? "moderated" : "not moderated");
    int before = json_->acceptedConnections();
    // The session decides on the channel as it is set up; connect() waited for a moderated
    // session's first report on it, so the count is final here.
    connect(moderated);
    EXPECT_EQ(json_->acceptedConnections() - before, moderated ? 1 : 0);
    EXPECT_EQ(session_->isSupportMasterControl(), moderated);
    EXPECT_EQ(krlink::KorviaGlobal::getIsSupportMasterCon(), moderated);
    EXPECT_EQ(diagnosis_->calls.at(0), std::string("start ") + kHost);
    EXPECT_EQ(room_->calls.at(0), std::string("start ") + kHost);
    session_->cast_disConnectOperator();
    time_.advanceSeconds(1);
    diagnosis_->calls.clear();
    room_->calls.clear();
  }
}

TEST_F(ConnectedSessionTest, HeartbeatsCarryTheSequenceAndTheSharingState) {
  connect(false);
  int64_t sequence = session::DirectCastHeartbeat::nextSequence();
  tick(1);
  sharing_->mirroring = true;
  tick(2);
  std::string expected = "OPTIONS rtsp://127.0.19.1 RTSP/1.0\r\nCSeq: " + std::to_string(sequence) +
                         "\r\nName: Test Mac\r\nStatus: 0\r\nSystem: 1\r\n"
                         "Content-Length: 0\r\n\r\n" +
                         session::rules::directCastHeartbeat(kHost, sequence + 1, "Test Mac", true);
  EXPECT_EQ(direct_->receivedBytes(), expected);
}

TEST_F(ConnectedSessionTest, SevenSilentTicksRecreateTheSocketAndAReplyResetsTheCount) {
  connect(false);
  // The read queued at connect takes the first reply and ignores it.
  sendReplyForTheFirstRead();
  for (int i = 1; i <= 3; ++i) tick(i);
  EXPECT_EQ(session_->directCast()->missCount(), 3);
  direct_->sendToClients("RTSP/1.0 200 OK\r\n\r\n");
  ASSERT_TRUE(RunLoop::runUntil([&] { return session_->directCast()->missCount() == 0; }, kWait));

  for (int i = 4; i <= 9; ++i) tick(i);
  EXPECT_EQ(session_->directCast()->missCount(), 6);
  EXPECT_EQ(direct_->acceptedConnections(), 1);
  // The seventh silent tick makes a new socket and still sends its heartbeat on it.
  tick(10);
  ASSERT_TRUE(RunLoop::runUntil([&] { return direct_->acceptedConnections() == 2; }, kWait));
  EXPECT_EQ(session_->directCast()->missCount(), 0);
  EXPECT_TRUE(session_->directCast()->timerRunning());
  ASSERT_TRUE(RunLoop::runUntil([&] { return direct_->connectedClients() == 1; }, kWait));
  tick(11);
  EXPECT_EQ(session_->directCast()->missCount(), 1);
}

TEST_F(ConnectedSessionTest, ReceiverCommandsStartOnlyFromIdleAndStopOnlyWhileSharing) {
  connect(false);
  sendReplyForTheFirstRead();
  auto command = [&](int value, size_t calls) {
    tick(countOf(direct_->receivedBytes(), "OPTIONS ") + 1);  // queues the next reply read
    direct_->sendToClients("RTSP/1.0 200 OK\r\n\r\n{\"command\":" + std::to_string(value) + "}");
    ASSERT_TRUE(RunLoop::runUntil([&] { return session_->directCast()->missCount() == 0; }, kWait));
    directCastRoundTrip();
    EXPECT_EQ(sharing_->calls.size(), calls) << value;
  };
  command(769, 0);  // a stop while idle does nothing
  command(768, 1);
  EXPECT_EQ(sharing_->calls.back(), "start");
  sharing_->mirroring = true;
  command(768, 1);  // a start while sharing does nothing
  command(769, 2);
  EXPECT_EQ(sharing_->calls.back(), "stop");

  // After the teardown the socket is closed and a late command reaches nobody.
  session_->cast_disConnectOperator();
  ASSERT_TRUE(RunLoop::runUntil([&] { return direct_->connectedClients() == 0; }, kWait));
  direct_->sendToClients("{\"command\":768}");
  // No connection is left to carry it; a command the old socket handed on before it closed
  // would be waiting on the main queue.
  foundation::DispatchQueue::main().drain();
  EXPECT_EQ(sharing_->count("start"), 1);
}

TEST_F(ConnectedSessionTest, PushedStateModerationAndNamesReachTheScreen) {
  connect(true);
  // A new name and no preview support.
  json_->push(Json{{"replyClientInfo", 1}, {"deviceName", "Board Room"}, {"supportMirror", 0}});
  ASSERT_TRUE(RunLoop::runUntil([&] { return !view_.names.empty(); }, kWait));
  EXPECT_EQ(view_.names.back(), "Board Room");
  EXPECT_EQ(view_.previewHidden.back(), true);
  json_->push(Json{{"reportInfo", 1}, {"deviceName", "Room 7"}, {"rotation", 90}});
  ASSERT_TRUE(RunLoop::runUntil([&] { return view_.names.size() == 2; }, kWait));
  EXPECT_EQ(view_.names.back(), "Room 7");

  // The sharing rule moves to the waiting room, then away from it while this Mac waits.
  json_->setHeartbeatState(Json{{"castMode", 4}, {"mirrorMode", 1}});
  time_.advanceSeconds(1);
  ASSERT_TRUE(RunLoop::runUntil([&] { return device_->sendfileModel == 4; }, kWait));
  device_->waitStaus = 1;
  json_->setHeartbeatState(Json{{"castMode", 1}, {"mirrorMode", 1}});
  time_.advanceSeconds(1);
  ASSERT_TRUE(RunLoop::runUntil([&] { return device_->sendfileModel == 1; }, kWait));
  EXPECT_EQ(sharing_->count("exitWaitingRoom"), 1);

  // The moderator forbids the preview the user opened: the window closes, the warning shows.
  krlink::KorviaGlobal::setIsHostPreview(1);
  preview_->portrait = true;
  json_->setHeartbeatState(Json{{"castMode", 1}, {"mirrorMode", 0}});
  time_.advanceSeconds(1);
  ASSERT_TRUE(RunLoop::runUntil([&] { return !view_.warnings.empty(); }, kWait));
  EXPECT_EQ(view_.warnings.back(), "cast_isIfp_forbid");
  EXPECT_EQ(preview_->calls.at(0), "closePortrait");

  // The receiver asks for its screen to be shown: the preview starts as its request.
  krlink::KorviaGlobal::setIsHostPreview(0);
  json_->setHeartbeatState(Json{{"castMode", 1}, {"mirrorMode", 0}, {"mirrorControl", 1}});
  time_.advanceSeconds(1);
  ASSERT_TRUE(RunLoop::runUntil([&] { return preview_->calls.back() == "start2"; }, kWait));
}

// The channel reads a receiver's burst a batch per main-queue task and posts each message's
// notification as it reads it: the screen's update for the receiver's information runs once
// for all of them, not once each.
TEST_F(ConnectedSessionTest, ABatchOfInformationMessagesUpdatesTheScreenOnce) {
  connect(true);
  foundation::DispatchQueue::main().drain();
  const size_t names = view_.names.size(), hidden = view_.previewHidden.size();
  auto& center = foundation::NotificationCenter::defaultCenter();
  for (int i = 0; i < 64; ++i) {
    device_->mDevicename = "Room " + std::to_string(i);
    center.post(i % 2 ? "reportInfo" : "replyClientInfo");
  }
  foundation::DispatchQueue::main().drain();
  // One update for the client-information replies and one for the reports, each showing the
  // record as it is when the update runs.
  ASSERT_EQ(view_.names.size(), names + 2);
  EXPECT_EQ(view_.names[names], "Room 63");
  EXPECT_EQ(view_.names.back(), "Room 63");
  EXPECT_EQ(view_.previewHidden.size(), hidden + 1);
}

TEST_F(ConnectedSessionTest, SystemSleepStopsSharingButKeepsTheConnection) {
  connect(false);
  session::SystemSleepWatcher::prepareForSleep(true);
  EXPECT_EQ(sharing_->calls, std::vector<std::string>{"stop"});
  session::SystemSleepWatcher::prepareForSleep(false);
  EXPECT_EQ(sharing_->calls.size(), 1u);
  EXPECT_FALSE(session_->isTornDown());
  EXPECT_EQ(listPage_.handBacks, 0);
}

TEST_F(ConnectedSessionTest, InvitationsAreAnsweredOnTheJsonChannel) {
  connect(true);
  defaults_->setString("KorviaMacClientAutoAccept", "false");
  json_->push(Json{{"inviteCast", "Alice"}});
  ASSERT_TRUE(RunLoop::runUntil([&] { return !view_.invitations.empty(); }, kWait));
  EXPECT_EQ(view_.invitations.back(), "Alice");
  EXPECT_TRUE(session_->invitationTimerRunning());
  // Nobody answers for 11 s: the window closes and the receiver hears "timed out".
  time_.advanceSeconds(11);
  EXPECT_FALSE(view_.invitationShowing);
  ASSERT_TRUE(
      RunLoop::runUntil([&] { return !json_->receivedWithKey("replyCastInvite").empty(); }, kWait));
  EXPECT_EQ(json_->receivedWithKey("replyCastInvite").back()["replyCastInvite"], 2);
  EXPECT_TRUE(sharing_->calls.empty());

  // Accepted at once: the answer 1, and sharing starts only from idle.
  defaults_->setString("KorviaMacClientAutoAccept", "true");
  json_->push(Json{{"inviteCast", "Bob"}});
  ASSERT_TRUE(RunLoop::runUntil(
      [&] { return json_->receivedWithKey("replyCastInvite").size() == 2; }, kWait));
  EXPECT_EQ(json_->receivedWithKey("replyCastInvite").back()["replyCastInvite"], 1);
  EXPECT_EQ(sharing_->count("start"), 1);
  sharing_->mirroring = true;
  foundation::NotificationCenter::defaultCenter().post("confirmInviteCast");
  EXPECT_EQ(sharing_->count("start"), 1) << "an accepted invitation never stops a running share";
}

// The receiver's invitation, by the acceptance setting, the screen-recording right and what
// happens next: the answer on the JSON channel, the dialog and whether sharing starts.
TEST_F(ConnectedSessionTest, InvitationDecisions) {
  connect(true);
  int invites = 0;
  auto counting = foundation::NotificationCenter::defaultCenter().addObserver(
      "inviteCast", [&](const auto&) { ++invites; });
  enum class Then { Nothing, Withdrawn, TimeOut, TimeOutWhileSharing };
  struct Row {
    const char* name;
    const char* autoAccept;
    bool recordingGranted;
    Then then;
    std::optional<int> answer;
    bool dialog;  // still on show at the end
    int starts;
  };
  const Row rows[] = {
      {"accepted at once", "true", true, Then::Nothing, 1, false, 1},
      {"no right to record: refused", "true", false, Then::Nothing, 0, false, 0},
      {"no right, asking: refused", "false", false, Then::Nothing, 0, false, 0},
      {"asked, no answer yet", "false", true, Then::Nothing, std::nullopt, true, 0},
      {"asked, withdrawn by the receiver", "false", true, Then::Withdrawn, std::nullopt, false, 0},
      {"asked, timed out", "false", true, Then::TimeOut, 2, false, 0},
      {"asked, timed out while sharing", "false", true, Then::TimeOutWhileSharing, std::nullopt,
       false, 0},
      {"an unknown setting", "sometimes", true, Then::Nothing, std::nullopt, false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    defaults_->setString("KorviaMacClientAutoAccept", row.autoAccept);
    sharing_->recordingGranted = row.recordingGranted;
    sharing_->mirroring = false;
    sharing_->calls.clear();
    view_.invitationShowing = false;
    size_t invitations = view_.invitations.size();
    size_t answers = json_->receivedWithKey("replyCastInvite").size();

    int seen = invites;
    json_->push(Json{{"inviteCast", "Alice"}});
    ASSERT_TRUE(RunLoop::runUntil([&] { return invites == seen + 1; }, kWait));
    EXPECT_EQ(view_.invitations.size(), invitations + (row.dialog || row.then != Then::Nothing));
    switch (row.then) {
      case Then::Nothing: break;
      case Then::Withdrawn:
        json_->push(Json{{"cancelCastInvite", "N"}});
        ASSERT_TRUE(RunLoop::runUntil([&] { return !view_.invitationShowing; }, kWait));
        EXPECT_FALSE(session_->invitationTimerRunning());
        time_.advanceSeconds(11);  // nothing left to time out
        break;
      case Then::TimeOutWhileSharing: sharing_->mirroring = true; [[fallthrough]];
      case Then::TimeOut: time_.advanceSeconds(11); break;
    }
    if (row.answer) {
      ASSERT_TRUE(RunLoop::runUntil(
          [&] { return json_->receivedWithKey("replyCastInvite").size() == answers + 1; }, kWait));
      EXPECT_EQ(json_->receivedWithKey("replyCastInvite").back()["replyCastInvite"], *row.answer);
    } else {
      ASSERT_TRUE(jsonChannelRoundTrip(*json_));
      EXPECT_EQ(json_->receivedWithKey("replyCastInvite").size(), answers);
    }
    EXPECT_EQ(view_.invitationShowing, row.dialog);
    EXPECT_EQ(sharing_->count("start"), row.starts);
    if (row.dialog) session_->cancelInviteCast();
  }
}

TEST_F(ConnectedSessionTest, AcceptingInTheInvitationDialogAnswersTheReceiverAndStartsSharing) {
  connect(true);
  auto& dialog = session::MasterControlRequestWindowController::sharedInteractionTipWindow();
  dialog.setConfirmIdentifier(session::MasterControlRequestWindowController::kInviteIdentifier);
  dialog.showWindow();
  dialog.masterConReq_confirmButtonClickAction();
  ASSERT_TRUE(
      RunLoop::runUntil([&] { return !json_->receivedWithKey("replyCastInvite").empty(); }, kWait));
  EXPECT_EQ(json_->receivedWithKey("replyCastInvite").at(0)["replyCastInvite"], 1);
  EXPECT_EQ(sharing_->count("start"), 1);
  EXPECT_TRUE(session_->isInvitedCast());
  dialog.resetTitles();
}

// Every way a connection ends runs the same teardown once: the right goodbyes reach the
// receiver, the list page takes over once, and nothing of the session is left listening.
TEST_F(ConnectedSessionTest, EveryDisconnectTriggerTearsDownOnce) {
  enum class Trigger { UserButton, ReceiverDisconnect, ChannelSilent, NetworkLoss, Quit };
  struct Row {
    const char* name;
    Trigger trigger;
    bool moderated;
    bool textBye;
    bool jsonLeave;
  };
  const Row rows[] = {
      {"user button", Trigger::UserButton, false, true, false},
      {"user button, moderated", Trigger::UserButton, true, false, true},
      {"receiver's disconnectClient", Trigger::ReceiverDisconnect, true, false, false},
      {"JSON channel silent", Trigger::ChannelSilent, true, false, true},
      {"network lost", Trigger::NetworkLoss, false, true, false},
      {"quit", Trigger::Quit, true, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    int jsonBefore = json_->acceptedConnections();
    size_t leavesBefore = json_->receivedWithKey("disconnect").size();
    size_t commandsBefore = command_->commands().size();
    listPage_.handBacks = 0;
    listPage_.endedBy.clear();
    sharing_->calls.clear();
    sharing_->mirroring = true;
    connect(row.moderated);
    // The link reports: drop and answer on the channel that judges the receiver, and the JSON
    // channel's silence.
    EXPECT_EQ(session_->observationCount(), row.moderated ? 19u : 18u);

    switch (row.trigger) {
      case Trigger::UserButton: session_->disconnectButtonClickAction(); break;
      case Trigger::ReceiverDisconnect: json_->push(Json{{"disconnectClient", "N"}}); break;
      case Trigger::ChannelSilent:
        foundation::NotificationCenter::defaultCenter().post("DeviceOffline",
                                                             foundation::Error{"heartbeat", 2, ""});
        break;
      case Trigger::NetworkLoss: session_->cast_disConnectOperator(); break;
      case Trigger::Quit:
        foundation::NotificationCenter::defaultCenter().post("stopBeforeAppWillExit");
        break;
    }
    ASSERT_TRUE(RunLoop::runUntil([&] { return session_->isTornDown(); }, kWait));
    // A second trigger, and quitting later, change nothing.
    session_->cast_disConnectOperator();
    foundation::NotificationCenter::defaultCenter().post("stopBeforeAppWillExit");
    EXPECT_EQ(listPage_.handBacks, 1);
    // Only the receiver's own disconnect is told to the list page, naming the receiver.
    EXPECT_EQ(listPage_.endedBy, row.trigger == Trigger::ReceiverDisconnect
                                     ? std::vector<std::string>{"Room 1"}
                                     : std::vector<std::string>{});
    EXPECT_EQ(sharing_->count("stopForDisconnect"), 1);
    // A moderator request still waiting goes with the connection (its time-out never fires).
    EXPECT_EQ(sharing_->count("stopModeratorRequestTimer"), 1);
    EXPECT_EQ(session_->observationCount(), 0u);
    EXPECT_TRUE(session_->isIniativeDisconnect());
    EXPECT_FALSE(krlink::KorviaGlobal::getIsSupportMasterCon());
    EXPECT_EQ(krlink::KorviaGlobal::getIsHostPreview(), 0);

    // The channels close a quarter of a second later, after the goodbyes went out.
    time_.advanceSeconds(0.25);
    ASSERT_TRUE(RunLoop::runUntil(
        [&] {
          return command_->connectedClients() == 0 && json_->connectedClients() == 0 &&
                 direct_->connectedClients() == 0;
        },
        kWait));
    bool textBye = false;
    auto commands = command_->commands();
    for (size_t i = commandsBefore; i < commands.size(); ++i) {
      textBye |= commands[i].keyword == "sayByebye";
    }
    EXPECT_EQ(textBye, row.textBye);
    EXPECT_EQ(json_->receivedWithKey("disconnect").size() - leavesBefore, row.jsonLeave ? 1u : 0u);
    EXPECT_EQ(json_->acceptedConnections() - jsonBefore, row.moderated ? 1 : 0);
    time_.advanceSeconds(0.1);
    RunLoop::runUntil([&] { return room_->stopped.load(); }, kWait);
    EXPECT_TRUE(room_->stopped.load());
    room_->stopped = false;

    session_.reset();
    EXPECT_EQ(session::ConnectedSession::liveCount(), 0);
    EXPECT_EQ(session::DirectCastHeartbeat::liveCount(), 0);
    // Quitting now reaches no old session: nothing is written anywhere.
    size_t commandsAfter = command_->commands().size();
    foundation::NotificationCenter::defaultCenter().post("stopBeforeAppWillExit");
    // Whatever the quit queued has run, and no text channel is open that could carry it.
    foundation::DispatchQueue::main().drain();
    EXPECT_EQ(krlink::KRGlobalSocket::getSocket(), nullptr);
    EXPECT_EQ(command_->commands().size(), commandsAfter);
    EXPECT_EQ(listPage_.handBacks, 1);
  }
}

}  // namespace
