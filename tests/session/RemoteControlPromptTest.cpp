// The window that asks whether a receiver may control this computer, as the application shows
// it: the real connected screen sharing (capture, H.264 encode, cast session, the remote-control
// executor) to the fake receiver on loopback, which sends remote-control records while the user
// has not allowed them. The window belongs to the share that asked: it goes, unanswered and with
// the grant as it was, when that share or its connection ends, and the next share asks again.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "app/ConnectedScreenParts.h"
#include "cast/remote/RemoteControlEnvironment.h"
#include "cast/session/CastSessionEnvironment.h"
#include "link/settings.h"
#include "platform/input/InputPermission.h"
#include "platform/input/RecordingEventSink.h"
#include "platform/ui/Assets.h"
#include "portal/PortalTestBus.h"
#include "remote/RemoteTestEnvironment.h"
#include "session/SharePanelFixture.h"
#include "shell/GetPermissionWindowController.h"
#include "support/remotefake/RemoteRecordBytes.h"

namespace remotecontrolprompt {

using foundation::RunLoop;
using korvia::GetPermissionWindowController;

class RemoteControlPrompt : public sessiontest::SharePanelFixture {
 protected:
  RemoteControlPrompt() : SharePanelFixture("127.0.48.2", "127.0.48.1") {}

  void SetUp() override {
    SharePanelFixture::SetUp();
    if (HasFatalFailure()) return;
    korvia::installRemoteControlPrompt();
    krlink::settings::setTouchBackValue("1");
    // Each cast's executor as the application makes it; on X11 what it posts is recorded
    // instead of moving the test display's pointer.
    castChanges = [this](cast::CastManagerEnvironment& e) {
      e.session.makeRemoteController = cast::CastSessionEnvironment::remoteControllerFactory(
          [this] {
            auto env = cast::RemoteControlEnvironment::system();
            if (!wayland_) {
              env.sink = sink_;
              env.screen = geometry_;
            }
            return env;
          },
          connection_);
    };
  }
  void TearDown() override {
    SharePanelFixture::TearDown();
    korvia::removeRemoteControlPrompt();
    GetPermissionWindowController::resetShared();
  }

  static GetPermissionWindowController& window() {
    return GetPermissionWindowController::sharedGetPermissionWindow();
  }
  static bool asking() {
    return window().window()->isVisible() && window().ask() != 0 &&
           window().getPermission_title()->text() ==
               ui::LQ("GetPermission_Title_RemoteControl").replace("%@", kName);
  }
  bool granted() const { return defaults_->hasKey(input::InputPermission::kAllowedKey); }

  // Shares until pictures go out and the receiver's remote-control connection is up.
  void shareWithRemoteControl() {
    const int remotes = rx_->remoteAccepted();
    shareUntilLive(1);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(RunLoop::runUntil([&] { return rx_->remoteAccepted() > remotes; }, kRealWait));
  }
  // The receiver moves the pointer; the window asks the user.
  void receiverAsks() {
    auto bytes = testsupport::remoteRecordBytes({{8, 5500}, {9, 5500}});
    rx_->sendRemote(std::string(bytes.begin(), bytes.end()));
    ASSERT_TRUE(RunLoop::runUntil(asking, kRealWait))
        << "visible " << window().window()->isVisible() << ", title "
        << window().getPermission_title()->text().toStdString();
  }
  // Both: a share with remote control whose receiver then asks.
  void shareAndBeAsked() {
    shareWithRemoteControl();
    if (HasFatalFailure()) return;
    receiverAsks();
  }

  bool wayland_ = false;
  std::shared_ptr<input::RecordingEventSink> sink_ = std::make_shared<input::RecordingEventSink>();
  std::shared_ptr<remotetest::FakeScreenGeometry> geometry_ =
      std::make_shared<remotetest::FakeScreenGeometry>();
};

// Left unanswered, the window closes when the share or the connection that asked ends, however
// it ends; nothing is allowed by that, nothing moved, and the next share's first record asks
// again.
TEST_F(RemoteControlPrompt, TheWindowGoesWithTheShareOrConnectionThatAsked) {
  // An X11 session, whatever the one running the tests is (on Wayland the desktop asks first).
  portaltest::ScopedEnv session{{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", nullptr}};
  struct Row {
    const char* name;
    std::function<void()> end;
    bool connectionEnds;
  };
  const Row rows[] = {
      {"Stop Sharing", [&] { panel().castActiveStopButton()->click(); }, false},
      {"the receiver's remote-control connection closes",
       [&] {
         rx_->closeRemote();
         // The share goes on without it.
         EXPECT_TRUE(RunLoop::runUntil([&] { return !window().window()->isVisible(); }, kRealWait));
         EXPECT_TRUE(panel().connectSucceed_isCastActiveUIVisible());
         panel().castActiveStopButton()->click();
       },
       false},
      {"the receiver ends the connection",
       [&] {
         json_->push(nlohmann::json{{"disconnectClient", "N"}});
       },
       true},
      {"the receiver closes the cast's control connection", [&] { rx_->closeControl(); }, false},
      {"the user disconnects", [&] { screen_->cast_disConnectOperator(); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    connect(true);
    if (HasFatalFailure()) return;
    shareAndBeAsked();
    if (HasFatalFailure()) return;
    const uint64_t asked = window().ask();

    row.end();
    EXPECT_TRUE(RunLoop::runUntil(
        [&] {
          return !panel().connectSucceed_isCastActiveUIVisible() && !window().window()->isVisible();
        },
        kRealWait))
        << "the window outlived the share: " << window().window()->isVisible();
    EXPECT_EQ(window().ask(), 0u);
    EXPECT_FALSE(granted()) << "closing the window answered it";
    EXPECT_FALSE(input::InputPermission::isProcessTrusted());
    EXPECT_TRUE(sink_->lines().empty()) << "records acted without the grant";

    // The next share asks again.
    if (row.connectionEnds) {
      disconnect();
      connect(true);
      if (HasFatalFailure()) return;
    }
    shareAndBeAsked();
    if (HasFatalFailure()) return;
    EXPECT_NE(window().ask(), asked);
    disconnect();
    EXPECT_TRUE(RunLoop::runUntil([&] { return !window().window()->isVisible(); }, kRealWait));
    EXPECT_FALSE(granted());
  }
}

// On Wayland the desktop's dialog at a share's start gives that share the receiver's input; the
// user had taken the grant back, so this share runs without it. The window asking during it says
// that Allow acts from the next share; Allow still gives the grant.
TEST_F(RemoteControlPrompt, OnWaylandTheWindowSaysAllowActsFromTheNextShare) {
  portaltest::PrivateSessionBus bus;
  if (!bus.ready()) GTEST_SKIP() << "no dbus-daemon here";
  portaltest::FakePortal portal(bus);
  if (!portal.ready()) GTEST_SKIP() << "the fake portal did not start (python3-dbus?)";
  portaltest::ScopedEnv session{{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-9"}};
  wayland_ = true;
  input::InputPermission::setProcessTrusted(false);
  connect(false);
  if (HasFatalFailure()) return;
  shareAndBeAsked();
  if (HasFatalFailure()) return;
  EXPECT_EQ(window().getPermission_text()->text().toStdString(),
            ui::L(cast::RemoteControlPermissionPrompt::kNextShareTextKey));
  EXPECT_EQ(window().getPermission_openButton()->text(), ui::LQ("GetPermission_AllowButton"));
  window().getPermission_openButton()->click();
  EXPECT_FALSE(window().window()->isVisible());
  EXPECT_TRUE(input::InputPermission::isProcessTrusted());
  panel().castActiveStopButton()->click();
  EXPECT_TRUE(RunLoop::runUntil([&] { return !panel().connectSucceed_isCastActiveUIVisible(); },
                                kRealWait));
  EXPECT_TRUE(input::InputPermission::isProcessTrusted());
}

}  // namespace remotecontrolprompt
