// The casting panel of the waiting room (offscreen widgets, virtual time): what it shows for the
// receiver, pin and unpin over an ARP table of the test's own, the pause that waits for the
// window to go down, the forwarded buttons, the keyboard request and the screen's waiting room.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <fstream>
#include <string>
#include <vector>

#include "link/DataManage.h"
#include "link/KRARPHelper.h"
#include "link/KRPinnedDeviceManager.h"
#include "link/KorviaGlobal.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Geometry.h"
#include "session/CastViewController.h"
#include "session/ConnectSucceedViewController.h"
#include "session/SessionFakes.h"
#include "shell/KRNetworkSignalImageView.h"
#include "shell/KeyboardReqWindow.h"
#include "shell/KorviaGlobalUI.h"
#include "shell/PermissionUtils.h"
#include "support/TempFolder.h"
#include "support/VirtualTime.h"

using session::CastViewController;

namespace {

// Each call is stored as one word in order of arrival, so comparing the whole vector catches an
// extra or repeated call as well as a missing one.
struct RecordingOperator : session::CastOperator {
  std::vector<std::string> calls;
  void cast_disConnectOperator() override { calls.push_back("disconnect"); }
  void cast_pauseCastOperator() override { calls.push_back("pause"); }
  void cast_stopCastOperator() override { calls.push_back("stop"); }
  void cast_fullScreenOperator() override { calls.push_back("fullScreen"); }
  void cast_fileShareOperator() override { calls.push_back("fileShare"); }
  void cast_byomBtnClickOperator() override { calls.push_back("byom"); }
};

// The panel is not built in SetUp because much of what it shows is settled from the receiver and
// the globals as they stand when it is made: a test sets those first, then calls make(). The
// receiver is held by shared pointer here and in DataManage, so changing `device` later also
// reaches a panel that already exists.
struct CastPanelFixture : ::testing::Test {
  void SetUp() override {
    defaults = foundation::UserDefaults::inMemory();
    // The same store is kept in `defaults`, so a test can write a key that the code under test
    // then reads through the standard defaults.
    foundation::UserDefaults::setStandard(defaults);
    krlink::KorviaGlobal::resetForTesting();
    krlink::KorviaGlobal::setIsSupportMasterCon(true);
    device = std::make_shared<krlink::Device>();
    device->mDevicename = "Board Room";
    device->mHostIp = "192.168.10.24";
    krlink::DataManage::sharedDataManage().setCurConnectDevice(device);
    // The layout is that of the Linux ARP table, where flag 0x2 marks a complete entry and 0x0 one
    // whose hardware address is not known. The stream is a temporary, so the file is flushed and
    // closed at the end of this statement, before a panel can read it.
    std::ofstream(arp.path / "arp")
        << "IP address       HW type     Flags       HW address            Mask     Device\n"
           "192.168.10.24    0x1         0x2         a4:5e:60:c2:11:0f     *        eth0\n"
           "192.168.10.30    0x1         0x0         00:00:00:00:00:00     *        eth0\n";
  }
  // The order matters: the panel goes first, then blocks still queued run while the receiver and
  // the globals are in place, and only then are those cleared for the next test.
  void TearDown() override {
    panel.reset();
    foundation::DispatchQueue::main().drain();
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    krlink::KorviaGlobal::resetForTesting();
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  }
  // Builds a panel from the current state and hands back a reference to it. The fixture owns the
  // panel, so a further call destroys the previous one and leaves earlier references dangling.
  CastViewController& make() {
    session::CastViewEnvironment env;
    env.arpTable = arp.path / "arp";
    env.signalImageName = [] { return std::string("ic_signal_green"); };
    env.signalTooltip = [] { return std::string("Network: good\nLatency: 12 ms"); };
    env.showDiagnosisWindow = [this](QWidget*) { diagnosisShown++; };
    // The lambdas read the fixture's members when they are called, not when the panel is made, so
    // a test can flip settingsRunning halfway through.
    env.settingsApplicationRunning = [this] { return settingsRunning; };
    env.quitSettingsApplication = [this] { settingsQuit++; };
    panel = std::make_unique<CastViewController>(env);
    panel->setCastDelegate(&op);
    // Called for its effect, not its result: the view is asked for here so that tests can go
    // straight to the widgets.
    panel->view();
    return *panel;
  }

  // Members are destroyed in reverse order, so the panel, declared last, goes before the operator
  // it points to and the counters its callbacks write, and virtual time outlasts them all.
  testsupport::VirtualTime time;
  testsupport::TempFolder arp{"arp"};
  std::shared_ptr<foundation::UserDefaults> defaults;
  std::shared_ptr<krlink::Device> device;
  RecordingOperator op;
  int diagnosisShown = 0, settingsQuit = 0;
  bool settingsRunning = false;
  std::unique_ptr<CastViewController> panel;
};

TEST_F(CastPanelFixture, WhatTheReceiverAndTheRoomCameraShow) {
  // The first row is the base and each later one changes a single input. Receiver type 1 takes
  // away the camera and cast-more but keeps full screen and file share; server type 2 takes away
  // full screen, file share and the camera but keeps cast-more. Only camera state -1 disables the
  // button, and a hidden camera button still has its picture set.
  struct Case {
    const char* what;
    int rxType, serverType, byomState;
    bool fullScreen, fileShare, byom, castMore, byomEnabled;
    const char* byomImage;
  } cases[] = {
      {"plain, camera off", 0, 0, 0, true, true, true, true, true, "ic_camera_close"},
      {"camera on", 0, 0, 1, true, true, true, true, true, "ic_camera_open"},
      {"camera unavailable", 0, 0, -1, true, true, true, true, false, "ic_camera_disable"},
      {"receiver type 1", 1, 0, 0, true, true, false, false, true, "ic_camera_close"},
      {"server type 2", 0, 2, 0, false, false, false, true, true, "ic_camera_close"},
  };
  for (const auto& c : cases) {
    device->rxType = c.rxType;
    krlink::KorviaGlobal::setServerType(c.serverType);
    krlink::KorviaGlobal::setByomState(c.byomState);
    // A new panel for each row, made after the three inputs are set.
    auto& p = make();
    // isHidden() is used because the panel is in no shown window: isVisible() would be false for
    // every widget here, while isHidden() still tells which ones were explicitly hidden.
    EXPECT_EQ(!p.cast_fullScreenButton()->isHidden(), c.fullScreen) << c.what;
    EXPECT_EQ(!p.cast_fullScreenLabel()->isHidden(), c.fullScreen) << c.what;
    EXPECT_EQ(!p.cast_fileShareButton()->isHidden(), c.fileShare) << c.what;
    EXPECT_EQ(!p.cast_byomBtn()->isHidden(), c.byom) << c.what;
    EXPECT_EQ(!p.cast_castMoreBtn()->isHidden(), c.castMore) << c.what;
    EXPECT_EQ(p.cast_byomBtn()->isEnabled(), c.byomEnabled) << c.what;
    EXPECT_EQ(p.byomImageName(), c.byomImage) << c.what;
    EXPECT_TRUE(p.cast_volumeAdjustSlider()->isHidden());
  }

  // A receiver reached by typed address without a name: the address alone, in the name's place.
  device->rxType = 0;
  // The last row left the server type at 2, so it is put back before the layout checks.
  krlink::KorviaGlobal::setServerType(0);
  krlink::KorviaGlobal::setIsConnectByIp(true);
  // A single space rather than an empty string: a name that is only blank has to count as no name.
  device->mDevicename = " ";
  auto& p = make();
  EXPECT_TRUE(p.cast_connectDeviceName()->isHidden());
  // The inner parentheses keep the commas of the braced rectangle from being read as separate
  // macro arguments.
  EXPECT_EQ(ui::frame(p.cast_connectDeviceIp()), (ui::Rect{120, 23, 95, 17}));

  // A long name is cut before the cast-more button, leaving room for the signal and the pin.
  krlink::KorviaGlobal::setIsConnectByIp(false);
  device->mDevicename = std::string(120, 'W');
  auto& longName = make();
  ui::Rect name = ui::frame(longName.cast_connectDeviceName());
  ui::Rect pin = ui::frame(longName.cast_pinConnectBtn());
  double castMoreX = ui::frame(longName.cast_castMoreBtn()).x;
  // The two 26s cancel out, so this asks for at least 8 between the pin's right edge and the
  // cast-more button.
  EXPECT_LE(pin.x + pin.width + 8 + 26 - 26, castMoreX);
  // The name gets what is left after fixed amounts are taken off. With cast-more at 500, a pin 100
  // wide and the name at 120, that is 500 - 136 - 8 - 120 = 236; the signal then starts at 120 +
  // 236 + 8 = 364, with 136 left before cast-more.
  EXPECT_EQ(name.width, castMoreX - (pin.width + 10 + 26) - 8 - name.x);
  EXPECT_EQ(ui::frame(longName.cast_signalImage()).x, name.x + name.width + 8);
  EXPECT_EQ(longName.cast_signalImage()->imageName(), "ic_signal_green");
  EXPECT_EQ(longName.cast_signalImage()->toolTip(), "Network: good\nLatency: 12 ms");
}

TEST_F(CastPanelFixture, PinTakesTheHardwareAddressFromTheArpTableAndUnpinClears) {
  auto& p = make();
  int changes = 0;
  auto o = foundation::NotificationCenter::defaultCenter().addObserver(
      CastViewController::kPinnedDeviceDidChange, [&](const auto&) { ++changes; });
  auto& pins = krlink::KRPinnedDeviceManager::shared();
  // The click toggles, so everything below depends on starting without a pin; the test stops here
  // if one is left over.
  ASSERT_FALSE(pins.hasPinnedDevice());
  EXPECT_FALSE(p.cast_pinConnectBtn()->isChecked());
  EXPECT_EQ(p.cast_pinConnectBtn()->toolTip(), ui::LQ("Pin_Tooltip_Pin"));

  QTest::mouseClick(p.cast_pinConnectBtn(), Qt::LeftButton);
  auto pinned = pins.pinnedDevice();
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->ip, "192.168.10.24");
  EXPECT_EQ(pinned->name, "Board Room");
  // The expected value goes through the same normalizer, so the test does not depend on how a
  // stored address is written.
  EXPECT_EQ(pinned->mac, krlink::KRARPHelper::normalizedMAC("a4:5e:60:c2:11:0f"));
  EXPECT_EQ(device->mDeviceMac, pinned->mac) << "kept in the receiver's record";
  EXPECT_TRUE(p.cast_pinConnectBtn()->isChecked());
  EXPECT_EQ(p.cast_pinConnectBtn()->toolTip(), ui::LQ("Pin_Tooltip_Unpin"));
  EXPECT_EQ(changes, 1);

  QTest::mouseClick(p.cast_pinConnectBtn(), Qt::LeftButton);
  EXPECT_FALSE(pins.hasPinnedDevice());
  EXPECT_FALSE(p.cast_pinConnectBtn()->isChecked());
  EXPECT_EQ(changes, 2);

  // An incomplete ARP entry gives no hardware address; the pin is kept by address and name.
  device->mHostIp = "192.168.10.30";
  // The first pin stored its hardware address in this record. It is emptied so that the result can
  // only come from looking up the new address.
  device->mDeviceMac.clear();
  p.cast_pinConnectBtnClick();
  ASSERT_TRUE(pins.pinnedDevice());
  EXPECT_EQ(pins.pinnedDevice()->mac, "");
  // Cleared through the manager and not by a click, so that the last step starts with no pin.
  pins.clearPinnedDevice();

  // Without a receiver the click does nothing.
  krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
  p.cast_pinConnectBtnClick();
  EXPECT_FALSE(pins.hasPinnedDevice());
  // Pin, unpin and the pin without a hardware address make three. Clearing through the manager and
  // the click without a receiver posted nothing.
  EXPECT_EQ(changes, 3);
}

TEST_F(CastPanelFixture, PauseWaitsForTheWindowToGoDownAndResumeIsAtOnce) {
  // Only a running share can be paused.
  krlink::KorviaGlobal::setIsCasting(true);
  QMainWindow window;
  auto& p = make();
  // The window takes ownership of the view here, which is why it has to be taken out again at the
  // end.
  window.setCentralWidget(p.view());
  window.show();

  // In the waiting room only the screen's refusal runs.
  device->waitStaus = 1;
  QTest::mouseClick(p.cast_pauseButton(), Qt::LeftButton);
  EXPECT_EQ(op.calls, std::vector<std::string>{"pause"});
  EXPECT_FALSE(p.isPauseCast());
  EXPECT_FALSE(krlink::KorviaGlobal::getIsPauseCast());
  op.calls.clear();

  // A minimise without a pending click does nothing.
  device->waitStaus = 0;
  QWidget other;
  other.show();
  other.showMinimized();
  // A full second is well past the 0.3 s that a real pause waits, so a call that was merely
  // delayed would have shown up.
  time.advanceSeconds(1);
  EXPECT_TRUE(op.calls.empty());

  QTest::mouseClick(p.cast_pauseButton(), Qt::LeftButton);
  // The click itself minimises the window and switches state, picture and text; only the call to
  // the operator is held back.
  EXPECT_TRUE(window.isMinimized());
  EXPECT_TRUE(krlink::KorviaGlobal::getIsPauseCast());
  EXPECT_EQ(p.pauseImageName(), "ic_share_play_normal");
  EXPECT_EQ(p.cast_imageViewLabel()->text(), ui::LQ("PauseCast_ImageViewLabel"));
  // The two steps bracket the delay: nothing at 0.29 s, the call at 0.30 s. Virtual time makes
  // that exact.
  time.advanceSeconds(0.29);
  EXPECT_TRUE(op.calls.empty());
  time.advanceSeconds(0.01);
  EXPECT_EQ(op.calls, std::vector<std::string>{"pause"});

  window.showNormal();
  QTest::mouseClick(p.cast_pauseButton(), Qt::LeftButton);
  // The time is not advanced after the click, so a resume that waited like the pause would leave
  // the count at 1.
  EXPECT_EQ(op.calls.size(), 2u) << "resume goes at once";
  EXPECT_FALSE(krlink::KorviaGlobal::getIsPauseCast());
  EXPECT_EQ(p.pauseImageName(), "ic_share_pause_normal");
  EXPECT_EQ(p.cast_imageViewLabel()->text(), ui::LQ("Cast_ImageViewLabel"));
  // Gives the view back before the window, a local, is destroyed; its destructor would otherwise
  // delete a view the panel still uses.
  window.takeCentralWidget();
}

// The round picture buttons say what they do: a name under each, the same as tool tip and to
// assistive tools; the pause button's follows its state.
TEST_F(CastPanelFixture, TheSharingControlsAreNamed) {
  auto& p = make();
  QMainWindow window;
  // The view has to be in a shown window because captionOf looks for visible labels, and a widget
  // is visible only if its ancestors are.
  window.setCentralWidget(p.view());
  window.show();
  struct Case {
    QPushButton* button;
    const char* key;
  } cases[] = {{p.cast_pauseButton(), "CastActive_PauseSharing"},
               {p.cast_stopButton(), "CastActive_StopSharing"},
               {p.cast_fileShareButton(), "ConnectSucceed_FileShareButton"},
               {p.cast_byomBtn(), "Cast_RoomCameraTooltip"}};
  // Takes the first visible label under the button's parent, so each button must share a parent
  // with its own caption and no other visible label before it. Without one the result is an empty
  // string.
  auto captionOf = [](QPushButton* button) -> QString {
    for (auto* label : button->parentWidget()->findChildren<QLabel*>())
      if (label->isVisible()) return label->text();
    return {};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(captionOf(c.button), ui::LQ(c.key));
    EXPECT_EQ(c.button->accessibleName(), ui::LQ(c.key));
    EXPECT_EQ(c.button->toolTip(), ui::LQ(c.key));
  }
  QTest::mouseClick(p.cast_pauseButton(), Qt::LeftButton);
  ASSERT_TRUE(p.isPauseCast());
  // The click has minimised the window, but Qt still counts widgets in a minimised window as
  // visible, so the caption is found. No time has passed either: the name follows the state, not
  // the delayed call.
  EXPECT_EQ(captionOf(p.cast_pauseButton()), ui::LQ("CastActive_ResumeSharing"));
  EXPECT_EQ(p.cast_pauseButton()->accessibleName(), ui::LQ("CastActive_ResumeSharing"));
  window.takeCentralWidget();
}

TEST_F(CastPanelFixture, ButtonsForwardToTheScreenAndNothingWithoutIt) {
  auto& p = make();
  struct Case {
    QPushButton* button;
    const char* call;
  } cases[] = {{p.cast_disconnectButton(), "disconnect"},
               {p.cast_stopButton(), "stop"},
               {p.cast_fullScreenButton(), "fullScreen"},
               {p.cast_fileShareButton(), "fileShare"},
               {p.cast_byomBtn(), "byom"}};
  for (const auto& c : cases) {
    // Emptied for each button, so the comparison shows that one click makes exactly one call, its
    // own.
    op.calls.clear();
    QTest::mouseClick(c.button, Qt::LeftButton);
    EXPECT_EQ(op.calls, std::vector<std::string>{c.call});
  }
  // A pause in no window has nothing to minimise: it goes out at once instead of never.
  op.calls.clear();
  QTest::mouseClick(p.cast_pauseButton(), Qt::LeftButton);
  EXPECT_EQ(op.calls, std::vector<std::string>{"pause"});
  EXPECT_TRUE(p.isPauseCast());
  // No click may stay pending, or a later minimise could send the pause a second time.
  EXPECT_FALSE(p.isClickPauseCast());

  p.setCastDelegate(nullptr);
  op.calls.clear();
  for (const auto& c : cases) QTest::mouseClick(c.button, Qt::LeftButton);
  EXPECT_TRUE(op.calls.empty());

  // The signal icon opens the diagnosis over the panel's window, once it is in one.
  p.cast_signalImage()->onClick()();
  EXPECT_EQ(diagnosisShown, 0);
  QMainWindow window;
  // The window is never shown; being inside one is enough for the diagnosis to open.
  window.setCentralWidget(p.view());
  p.cast_signalImage()->onClick()();
  EXPECT_EQ(diagnosisShown, 1);
  window.takeCentralWidget();
}

TEST_F(CastPanelFixture, TheKeyboardRequestAsksFirstThenAlternatesSettingsAndQuit) {
  std::vector<std::string> opened;
  // The hook records the address instead of opening it. It holds a reference to the local vector,
  // so it is removed at the end of the test.
  korvia::PermissionUtils::setOpenHook([&](const std::string& a) { opened.push_back(a); });
  auto& p = make();
  // The first request comes in as a notification, which shows that the panel listens for it; the
  // later ones call the method directly.
  foundation::NotificationCenter::defaultCenter().post("toggleKeyboardViewer");
  ASSERT_TRUE(p.keybodWindows());
  EXPECT_TRUE(p.keybodWindows()->window()->isVisible());
  EXPECT_TRUE(opened.empty());
  p.keybodWindows()->close();

  // With this key at 1 the explanation is skipped and the request goes straight to the settings
  // address.
  defaults->setInteger(korvia::KeyboardReqWindow::kShowKbodTipKey, 1);
  p.toggleKeyboardViewer();
  EXPECT_EQ(opened, std::vector<std::string>{korvia::PermissionUtils::kKeyboardAddress});
  settingsRunning = true;
  p.toggleKeyboardViewer();
  EXPECT_EQ(settingsQuit, 1);
  // Still one address: with the settings application running, the request quits it instead of
  // opening the page again.
  EXPECT_EQ(opened.size(), 1u);
  korvia::PermissionUtils::setOpenHook({});
}

TEST(CastMoreWindowOrigin, BottomLeftCornerFromTheMainWindowsBottomLeft) {
  // Main window 960 x 600 at (100, 50): its bottom is at 650; the picker's bottom goes 280 above.
  EXPECT_EQ(CastViewController::castMoreWindowOrigin({100, 50, 960, 600}, {320, 200}),
            QPoint(620, 650 - 280 - 200));
  EXPECT_EQ(CastViewController::castMoreWindowOrigin(QRect(), {320, 200}), QPoint(520, -480))
      << "no main window: an empty frame";
}

// The connected screen shows the panel as the window's content in the waiting room and takes
// its own view back when sharing starts.
TEST(ConnectedScreenWaitingRoom, ThePanelIsTheContentWhileWaiting) {
  testsupport::VirtualTime time;
  foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  krlink::KorviaGlobal::resetForTesting();
  krlink::KorviaGlobal::setTovyAtvVersion(1);
  krlink::KorviaGlobal::setIsSupportMasterCon(true);
  auto device = std::make_shared<krlink::Device>();
  device->mDevicename = "Board Room";
  device->mHostIp = "192.168.10.24";
  krlink::DataManage::sharedDataManage().setCurConnectDevice(device);
  korvia::KorviaGlobalUI::reset();
  auto window = std::make_unique<QMainWindow>();
  korvia::KorviaGlobalUI::setOnlyWindow(window.get());
  auto preview = std::make_shared<sessiontest::RecordingPreview>();
  session::SessionServices services;
  services.preview = preview;
  {
    // The inner scope destroys the screen while the window, the receiver and the globals still
    // exist.
    session::ConnectSucceedViewController screen(services);
    korvia::KorviaGlobalUI::setContentView(screen.view());
    krlink::KorviaGlobal::setIsSupportMasterCon(true);  // a moderated receiver

    // The waiting state is set before the panel is shown, since the tip, the hidden full screen
    // button and the text depend on it. Camera state 0 leaves the camera button enabled for the
    // click below.
    device->waitStaus = 1;
    krlink::KorviaGlobal::setByomState(0);
    screen.showWaitingRoomPanel(true);
    CastViewController* panel = screen.castViewController();
    ASSERT_TRUE(panel);
    EXPECT_EQ(korvia::KorviaGlobalUI::contentView(), panel->view());
    EXPECT_FALSE(panel->cast_waitingRoomTips()->isHidden());
    EXPECT_TRUE(panel->cast_fullScreenButton()->isHidden());
    EXPECT_EQ(panel->cast_imageViewLabel()->text(), "Waiting to share");

    // File share in the waiting room is refused by the screen.
    QTest::mouseClick(panel->cast_fileShareButton(), Qt::LeftButton);
    EXPECT_EQ(screen.visibleWarnIdentifier(), "fileShare_waitingRoom_forbid");
    screen.closeWarnWindow();

    // The camera button runs the room devices' rule, which sets its picture back.
    QTest::mouseClick(panel->cast_byomBtn(), Qt::LeftButton);
    EXPECT_EQ(preview->calls.back(), "byom");
    // This is the way back: the preview calls its host, and the screen passes the picture and the
    // enabled state on to the panel.
    preview->host.setByomButton("ic_camera_disable", false);
    EXPECT_EQ(panel->byomImageName(), "ic_camera_disable");
    EXPECT_FALSE(panel->cast_byomBtn()->isEnabled());

    // The room microphone, on, waits for the sound server: the camera button says so while it
    // does, in this panel and in one made meanwhile.
    preview->host.setRoomMicrophoneWaits(true);
    EXPECT_EQ(panel->cast_byomBtn()->accessibleName(), ui::LQ("Cast_RoomMicrophoneWaiting"));
    EXPECT_EQ(panel->cast_byomBtn()->toolTip(), ui::LQ("Cast_RoomMicrophoneWaitingHint"));
    screen.showWaitingRoomPanel(true);
    // Showing the waiting room again made another panel, so the old pointer must not be used any
    // more.
    panel = screen.castViewController();
    panel->view();
    EXPECT_EQ(panel->cast_byomBtn()->accessibleName(), ui::LQ("Cast_RoomMicrophoneWaiting"));
    preview->host.setRoomMicrophoneWaits(false);
    EXPECT_EQ(panel->cast_byomBtn()->accessibleName(), ui::LQ("Cast_RoomCameraTooltip"));
    EXPECT_EQ(panel->cast_byomBtn()->toolTip(), ui::LQ("Cast_RoomCameraTooltip"));

    // The receiver's new name reaches the panel too.
    screen.receiverNameChanged("Board Room West");
    EXPECT_EQ(panel->cast_connectDeviceName()->text(), "Board Room West");

    // Sharing starts: the screen's view comes back; the panel's tip goes, full screen returns.
    device->waitStaus = 0;
    screen.showConnectedScreen();
    screen.showWaitingRoomPanel(false);
    // Leaving the waiting room only swaps the window's content; the panel is kept and brought up
    // to date, so the pointer stays good.
    EXPECT_EQ(screen.castViewController(), panel) << "the same share's panel";
    EXPECT_EQ(korvia::KorviaGlobalUI::contentView(), screen.view());
    EXPECT_TRUE(panel->cast_waitingRoomTips()->isHidden());
    EXPECT_FALSE(panel->cast_fullScreenButton()->isHidden());
    EXPECT_EQ(panel->cast_imageViewLabel()->text(), ui::LQ("Cast_ImageViewLabel"));
    // The content is now the screen's own view. It is taken out of the window before the screen
    // goes, so that the two do not both try to delete it.
    window->takeCentralWidget();
  }
  foundation::DispatchQueue::main().drain();
  // The shared UI state lets go of the window before it is destroyed, so no pointer to a dead
  // window is left for later tests.
  korvia::KorviaGlobalUI::reset();
  window.reset();
  krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
  krlink::KorviaGlobal::resetForTesting();
}

}  // namespace
