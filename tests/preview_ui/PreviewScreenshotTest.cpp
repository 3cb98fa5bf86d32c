// The receiver-screen preview on a real X server (Qt's xcb platform under Xvfb): the fake room
// receiver casts its screen through the stream receiver library, the preview shows the decoded
// pictures (read back from the server), touches reach the fake's command port, and each window
// is saved as a PNG under the build's test output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWindow>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "castrx/TestKey.h"
#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "link/channel/KRGlobalSocket.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/QtMainQueue.h"
#include "platform/ui/Theme.h"
#include "preview/H264Decoder.h"
#include "preview/PreviewRules.h"
#include "preview/ui/ConnectSucceedMirrorTouchOverlayView.h"
#include "preview/ui/MirrorActivePanel.h"
#include "preview/ui/VerticalHostPreviewWindowController.h"
#include "services/castrxhost/CastRxHost.h"
#include "services/castrxhost/CastRxServicePack.h"
#include "shell/ToastManager.h"
#include "support/H264TestStream.h"
#include "support/PrivateXvfb.h"
#include "support/QtEventLoop.h"
#include "support/ScreenGrab.h"
#include "support/ScreenStates.h"
#include "support/VirtualTime.h"
#include "support/XTestInput.h"
#include "support/castrx/FakeRoomReceiver.h"
#include "support/channelfake/FakeCommandChannel.h"

namespace {

using castrxtest::FakeConnection;
using castrxtest::FakeRoomReceiver;
using namespace std::chrono_literals;

// A stream of one solid colour (limited-range YUV), cut as the receiver sends it: the two
// parameter sets as the configuration packet, then one Annex-B packet per picture.
using Stream = testsupport::H264Stream;

Stream colourStream(int frames, int width, int height, uint8_t y, uint8_t u, uint8_t v) {
  testsupport::H264StreamSettings settings;
  settings.width = width;
  settings.height = height;
  settings.keyInterval = 0;
  settings.bitrateKbps = 0;
  settings.preset = "ultrafast";
  settings.profile = "baseline";
  settings.threads = 1;
  return testsupport::makeH264Stream(settings, frames,
                                     [&](uint8_t* const planes[3], const int strides[3], int) {
                                       std::fill_n(planes[0], strides[0] * height, y);
                                       std::fill_n(planes[1], strides[1] * height / 2, u);
                                       std::fill_n(planes[2], strides[2] * height / 2, v);
                                     });
}

void pump() {
  foundation::DispatchQueue::main().drain();
  QApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool pumpUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    pump();
  }
  return true;
}

// Runs Qt's event loop as the application does, the main queue drained by its adapter
// (ui::QtMainQueue), until `done` holds.
bool runLoopUntil(const std::function<bool()>& done) { return testsupport::runQtLoopUntil(done); }

// Until every task queued on the main queue so far has run (in order: a marker queued last).
bool runLoopUntilQueuedWorkRan() {
  auto ran = std::make_shared<bool>(false);
  foundation::DispatchQueue::main().async([ran] { *ran = true; });
  return runLoopUntil([ran] { return *ran; });
}

// The centre of a widget on the screen, where a user aims the pointer.
QPoint onScreen(QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

bool shownOnScreen(QWidget* widget) {
  return widget->isVisible() && widget->window()->windowHandle() &&
         widget->window()->windowHandle()->isExposed();
}

// What the X server shows of a window, once it is exposed and `drawn` holds for the picture.
QImage grab(QWidget* window, const std::function<bool(const QImage&)>& drawn) {
  return testsupport::grabWhenDrawn(window, drawn, testsupport::GrabFrom::Window, pump);
}

void save(const QImage& image, const char* name) { testsupport::saveTestOutput(image, name); }

bool reddish(QColor c) { return c.red() > 200 && c.green() < 70 && c.blue() < 70; }
bool bluish(QColor c) { return c.blue() > 200 && c.red() < 70 && c.green() < 90; }

class PreviewEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
    // The name the first start asks for; the "Your device" card shows it.
    foundation::UserDefaults::standard().setString("KorviaMacClientName", "Alice's Laptop");
    dir_ = std::filesystem::temp_directory_path() / ("preview-e2e-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "key.pem") << castrxtest::TestKey::get().pem;
    chmod((dir_ / "key.pem").c_str(), 0600);

    fake_ = std::make_unique<fakerx::FakeCommandChannel>("127.0.0.1", 0, "korvian");
    ASSERT_TRUE(fake_->start());
    ASSERT_NE(krlink::KRGlobalSocket::sharedInstance().createSocketWithTimerOut("127.0.0.1",
                                                                                fake_->port(), 3.0),
              nullptr);
    ASSERT_TRUE(pumpUntil([&] { return fake_->acceptedConnections() > 0; }));

    device_ = std::make_shared<krlink::Device>();
    device_->mHostIp = "127.0.0.1";
    device_->mDevicename = "Room 4";
    device_->tvmirIsSream = true;
    device_->isConnect = true;
    krlink::DataManage::sharedDataManage().setCurConnectDevice(device_);

    decoder_ = std::make_shared<preview::H264Decoder>();
    krlink::KorviaGlobal::setH264Decoder(decoder_);
    shell::CastRxHost::Routes routes;
    routes.decoder = decoder_.get();
    host_ = std::make_unique<shell::CastRxHost>(std::move(routes));
    shell::CastRxServicePack::Config config;
    config.bindAddress = "127.0.0.1";
    config.controlPort = 0;
    config.streamPort = 0;
    config.keyFile = dir_ / "key.pem";
    config.hardwareAddress = std::array<unsigned char, 6>{2, 0, 0, 0, 0, 1};
    pack_ = std::make_unique<shell::CastRxServicePack>(*host_, config);
    pack_->startCastRxServicePack();
    ASSERT_NE(castrx_service_control_port(pack_->service()), 0);
  }

  void TearDown() override {
    pack_.reset();
    host_.reset();
    krlink::KRGlobalSocket::sharedInstance().reset();
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    pump();
    krlink::KorviaGlobal::setH264Decoder(nullptr);
    decoder_.reset();
    if (fake_) fake_->stop();
    std::filesystem::remove_all(dir_);
    foundation::UserDefaults::setStandard(nullptr);
  }

  // The receiver answers the start command by casting its screen: control connection, SETUP
  // of the screen stream, then the packets on the stream port.
  void castScreen(const Stream& stream) {
    receiver_ = std::make_unique<FakeRoomReceiver>();
    ASSERT_TRUE(receiver_->connectControl(castrx_service_control_port(pack_->service())));
    ASSERT_TRUE(receiver_->setup(110));
    video_ = std::make_unique<FakeConnection>();
    ASSERT_TRUE(video_->connect(castrx_service_stream_port(pack_->service())));
    std::string bytes = FakeRoomReceiver::mediaPacket(0x100, stream.config);
    for (const auto& p : stream.pictures) bytes += FakeRoomReceiver::mediaPacket(0x101, p);
    ASSERT_TRUE(video_->send(bytes));
  }

  bool fakeReceived(const std::string& text) {
    return pumpUntil([&] { return fake_->receivedBytes().find(text) != std::string::npos; });
  }

  preview::PreviewEnvironment env() {
    preview::PreviewEnvironment e = preview::PreviewEnvironment::live();
    auto live = e.sendText;
    e.sendText = [this, live](const std::string& text, int64_t tag) {
      sent_.push_back(text);
      live(text, tag);
    };
    return e;
  }

  testsupport::VirtualTime time_;
  std::filesystem::path dir_;
  std::unique_ptr<fakerx::FakeCommandChannel> fake_;
  krlink::DevicePtr device_;
  std::shared_ptr<preview::H264Decoder> decoder_;
  std::unique_ptr<shell::CastRxHost> host_;
  std::unique_ptr<shell::CastRxServicePack> pack_;
  std::unique_ptr<FakeRoomReceiver> receiver_;
  std::unique_ptr<FakeConnection> video_;
  std::vector<std::string> sent_;
};

TEST_F(PreviewEndToEnd, TheReceiversScreenShowsInThePanelAndTouchesGoBack) {
  QWidget window;
  window.resize(1000, 560);
  window.move(0, 0);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(16, 16, 16, 16);
  auto* panel = new preview::MirrorActivePanel(env());
  layout->addWidget(panel);
  window.show();
  panel->connectSucceed_startMirrorActiveUIWithType(1);
  ASSERT_TRUE(fakeReceived("TVMirrorStart\r\n0\r\n\r\n"));

  castScreen(colourStream(10, 320, 180, 81, 90, 240));  // red
  preview::ConnectSucceedMirrorSession* session = panel->mirrorSession();
  ASSERT_TRUE(pumpUntil([&] { return session->hasReceivedFirstFrame(); }));
  // The page says whose screen it shows in its own toast slot, under the actions: nothing lies
  // over the picture.
  auto& toasts = korvia::ToastManager::sharedManager();
  ASSERT_TRUE(pumpUntil([&] { return toasts.currentToastArea() != nullptr; }));
  EXPECT_EQ(toasts.currentToastArea(), panel->toastArea());
  save(grab(&window, [&](const QImage& i) { return testsupport::colourCount(i) > 10; }),
       "preview-embedded-toast.png");

  time_.advanceSeconds(4);  // the watchdog saw the configuration: touches are allowed
  ASSERT_TRUE(session->isAllowControl());

  QWidget* container = panel->mirrorPreviewContainerView();
  QPoint centre = container->mapTo(&window, container->rect().center());
  QImage shot = grab(&window, [&](const QImage& i) { return reddish(i.pixelColor(centre)); });
  save(shot, "preview-embedded.png");
  EXPECT_TRUE(reddish(shot.pixelColor(centre))) << "the decoded picture is on the screen";
  // Both cards show a name and a picture in their tile (drawn: the image set has none).
  EXPECT_EQ(panel->mirrorSourceDeviceLabel()->text(), "Room 4");
  EXPECT_EQ(panel->mirrorLocalDeviceLabel()->text(), "Alice's Laptop");
  for (QLabel* name : {panel->mirrorSourceDeviceLabel(), panel->mirrorLocalDeviceLabel()}) {
    SCOPED_TRACE(name->text().toStdString());
    EXPECT_GT(testsupport::darkPixels(shot, testsupport::areaIn(&window, name)), 40);
    auto* tile = name->parentWidget()->findChild<QWidget*>("mirrorDevicePicture");
    ASSERT_NE(tile, nullptr);
    EXPECT_GT(testsupport::darkPixels(shot, testsupport::areaIn(&window, tile)), 20);
  }
  // Both actions show their picture beside the title (drawn: the image set has none).
  for (const char* id : {"mirrorFullscreen", "mirrorStop"}) {
    SCOPED_TRACE(id);
    QAbstractButton* button = ui::findButton(&window, id);
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->icon().isNull());
  }

  // Touches mapped over overlays of several sizes reach the receiver's command port as text
  // (positions in Qt's coordinates, y down).
  struct Touch {
    int w, h;
    int action;  // 0 press, 1 release, 2 move, 3 right click
    QPointF at;
    std::string expected;
  };
  const std::vector<Touch> touches = {
      {1600, 900, 0, {800, 450}, "MIRRORTOUCHEVENT\r\n0\r\n{640,360}\r\n"},
      {1600, 900, 0, {801, 449}, "MIRRORTOUCHEVENT\r\n0\r\n{640,359}\r\n"},
      {1600, 1000, 0, {800, 980}, ""},  // a press in the bar below the picture
      {1600, 1000, 1, {800, 980}, "MIRRORTOUCHEVENT\r\n1\r\n{640,720}\r\n"},
      {2000, 900, 2, {100, 450}, "MIRRORTOUCHEVENT\r\n2\r\n{0,360}\r\n"},
      {1600, 900, 1, {1600, 0}, "MIRRORTOUCHEVENT\r\n1\r\n{1280,0}\r\n"},
      {1600, 900, 3, {1700, 950}, "SWICHEVENT\r\n1\r\n\r\nTOUCHLOGNPRESS\r\n{1280,720}\r\n"},
  };
  std::string expected;
  for (const auto& t : touches) {
    preview::ConnectSucceedMirrorTouchOverlayView overlay;
    overlay.setSession(session);
    overlay.resize(t.w, t.h);
    time_.advanceSeconds(0.02);  // moves are at least 15 ms apart
    if (t.action == 3) {
      overlay.handleRightMouseUpEvent(t.at);
    } else {
      overlay.handleMouseEvent(t.at, t.action);
    }
    expected += t.expected;
  }
  ASSERT_TRUE(fakeReceived(expected)) << fake_->receivedBytes();

  // The separate window shows the same pictures.
  panel->connectSucceed_mirrorFullscreenTapped();
  ASSERT_TRUE(session->isFullscreenVisible());
  QWidget* full = session->fullscreenController()->window();
  video_->send(
      FakeRoomReceiver::mediaPacket(0x101, colourStream(1, 320, 180, 81, 90, 240).pictures[0]));
  QPoint fullCentre(full->width() / 2, full->height() / 2);
  QImage fullShot = grab(full, [&](const QImage& i) { return reddish(i.pixelColor(fullCentre)); });
  save(fullShot, "preview-fullscreen.png");
  EXPECT_EQ(fullShot.size(), window.size());  // placed on the main window's frame
  EXPECT_TRUE(reddish(fullShot.pixelColor(fullCentre)));

  // Stop: the window closes, the stop command goes out, then the preview says it closed.
  sent_.clear();
  auto observation = foundation::NotificationCenter::defaultCenter().addObserver(
      "ifpWindowWillClose",
      [&](const foundation::Notification&) { sent_.push_back("ifpWindowWillClose"); });
  panel->connectSucceed_mirrorStopTapped();
  EXPECT_EQ(sent_, (std::vector<std::string>{"TVMirrorStop\r\n0\r\n\r\n", "ifpWindowWillClose"}));
  EXPECT_FALSE(session->isFullscreenVisible());
  EXPECT_EQ(panel->mirrorPermissionUIState(), 0);
  ASSERT_TRUE(fakeReceived("TVMirrorStop\r\n0\r\n\r\n"));
}

TEST_F(PreviewEndToEnd, ThePortraitWindowShowsTheStreamUnderItsToolbar) {
  device_->serverRotation = 90;
  preview::VerticalHostPreviewWindowController controller(env());
  controller.showRelativeToWindow(nullptr);
  controller.startPreview("127.0.0.1", 1);
  ASSERT_TRUE(fakeReceived("TVMirrorStart\r\n0\r\n\r\n"));
  // Xvfb: 1080 high, no menu bar: 603 x 1072 by the rule, made smaller (still 9:16) where the
  // window's frame would not fit the screen's available area.
  const QSize size = controller.window()->size();
  EXPECT_LE(size.height(), 1072);
  EXPECT_EQ(size.width(), size.height() * 9 / 16);
  EXPECT_TRUE(controller.window()->screen()->availableGeometry().contains(
      controller.window()->frameGeometry()));
  castScreen(colourStream(10, 180, 320, 41, 240, 110));  // blue
  ASSERT_TRUE(pumpUntil([&] { return controller.videoLayer()->hasPicture(); }));
  QWidget* content = controller.contentView();
  QPoint centre = content->mapTo(controller.window(), content->rect().center());
  QImage shot =
      grab(controller.window(), [&](const QImage& i) { return bluish(i.pixelColor(centre)); });
  save(shot, "preview-portrait.png");
  EXPECT_TRUE(bluish(shot.pixelColor(centre)));
  // 180 pixels wide (not a multiple of 8): the last columns are converted too.
  EXPECT_TRUE(bluish(shot.pixelColor(shot.width() - 3, centre.y())));
  EXPECT_FALSE(controller.loadingTipTextField()->isVisible());
  QRect bar(controller.toolbar()->mapTo(controller.window(), QPoint(0, 0)),
            controller.toolbar()->size());
  EXPECT_GT(bar.height(), 10);
  EXPECT_FALSE(bluish(shot.pixelColor(bar.center()))) << "the toolbar sits above the picture";
  controller.close();
  ASSERT_TRUE(fakeReceived("TVMirrorStop\r\n0\r\n\r\n"));
}

// The receiver's page in a window of the application's smallest size on the X server, used as
// a user uses it: real clicks and keys (XTest), and Qt's event loop draining the main queue as
// in the application. The page has asked the receiver for its screen.
class RealUse : public PreviewEndToEnd {
 protected:
  void SetUp() override {
    PreviewEndToEnd::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(input_.ok());
    window_.resize(960, 576);
    window_.move(0, 0);
    auto* layout = new QVBoxLayout(&window_);
    layout->setContentsMargins(0, 0, 0, 0);
    panel_ = new preview::MirrorActivePanel(env());
    layout->addWidget(panel_);
    window_.show();
    panel_->connectSucceed_startMirrorActiveUIWithType(1);
    ASSERT_TRUE(runLoopUntil([&] {
      return fake_->receivedBytes().find("TVMirrorStart\r\n0\r\n\r\n") != std::string::npos;
    }));
  }
  void TearDown() override {
    if (panel_) {
      panel_->connectSucceed_mirrorStopTapped();
      EXPECT_TRUE(runLoopUntilQueuedWorkRan());
      delete panel_;  // before the decoder it listens to goes
    }
    PreviewEndToEnd::TearDown();
  }

  ui::QtMainQueue mainQueue_;  // the main queue drained by Qt's loop, as in the application
  testsupport::XTestInput input_;
  QWidget window_;
  preview::MirrorActivePanel* panel_ = nullptr;
};

// A user's first click on the picture, as soon as it shows, is a touch on the receiver; and the
// picture keeps its place and size from before it arrives until its message has gone.
TEST_F(RealUse, TheFirstClickOnTheNewPictureIsATouchAndThePictureHoldsStill) {
  QWidget* container = panel_->mirrorPreviewContainerView();
  ASSERT_TRUE(runLoopUntil([&] { return shownOnScreen(container); }));
  const QRect frame = container->geometry();

  castScreen(colourStream(10, 320, 180, 81, 90, 240));  // red
  preview::ConnectSucceedMirrorSession* session = panel_->mirrorSession();
  QPoint centre = container->mapTo(&window_, container->rect().center());
  // The picture as the server shows it: what the user clicks on.
  grab(&window_, [&](const QImage& i) { return reddish(i.pixelColor(centre)); });
  ASSERT_TRUE(session->hasReceivedFirstFrame());
  EXPECT_EQ(container->geometry(), frame) << "the picture's arrival moved or resized it";

  auto* overlay = session->previewTouchOverlay();
  ASSERT_NE(overlay, nullptr);
  const QPoint at = overlay->mapFromGlobal(onScreen(container));
  auto point = preview::rules::overlayPoint(
      at.x(), at.y(), preview::rules::videoRectForBounds(overlay->width(), overlay->height()));
  ASSERT_TRUE(point);
  const std::string touch =
      preview::rules::touchText(0, *point) + preview::rules::touchText(1, *point);
  input_.click(onScreen(container).x(), onScreen(container).y());
  EXPECT_TRUE(runLoopUntil([&] { return fake_->receivedBytes().find(touch) != std::string::npos; }))
      << "the first click was not sent: " << fake_->receivedBytes();

  // The page's message about the picture goes after its time; nothing moves when it goes.
  auto& toasts = korvia::ToastManager::sharedManager();
  time_.advanceSeconds(5);
  ASSERT_TRUE(runLoopUntil([&] { return toasts.currentToastArea() == nullptr; }));
  ASSERT_TRUE(runLoopUntilQueuedWorkRan());
  QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  EXPECT_EQ(container->geometry(), frame) << "the picture moved or changed size after the click";
}

// Leaving the full-screen picture, each way a user can: the page gets its interaction overlay
// back whole and goes on.
enum class Leave { Escape, Restore, Stop };

class LeavingFullScreen : public RealUse, public ::testing::WithParamInterface<Leave> {};

TEST_P(LeavingFullScreen, GivesThePageItsControlsBack) {
  castScreen(colourStream(10, 320, 180, 81, 90, 240));
  preview::ConnectSucceedMirrorSession* session = panel_->mirrorSession();
  ASSERT_TRUE(runLoopUntil([&] { return session->hasReceivedFirstFrame(); }));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    QAbstractButton* fullButton = ui::findButton(panel_, "mirrorFullscreen");
    ASSERT_NE(fullButton, nullptr);
    ASSERT_TRUE(runLoopUntil([&] { return shownOnScreen(fullButton); }));
    input_.click(onScreen(fullButton).x(), onScreen(fullButton).y());
    ASSERT_TRUE(runLoopUntil([&] {
      return session->isFullscreenVisible() &&
             shownOnScreen(session->fullscreenController()->videoContainerView());
    }));
    QPointer<QWidget> overlay = panel_->mirrorPreviewInteractOverlay();
    QPointer<QWidget> full = session->fullscreenController()->window();
    QWidget* content = session->fullscreenController()->videoContainerView();
    ASSERT_EQ(overlay->parentWidget(), content);

    const Leave way = GetParam();
    if (way == Leave::Escape) {
      ASSERT_TRUE(runLoopUntil([&] { return full->isActiveWindow(); }));
      input_.pressKey("Escape");
    } else {
      // The pointer over the picture brings the controls up; then their button.
      input_.moveTo(onScreen(content).x(), onScreen(content).y());
      ASSERT_TRUE(runLoopUntil([&] { return overlay->isVisible(); }));
      QAbstractButton* button =
          ui::findButton(overlay, way == Leave::Restore ? "mirrorRestore" : "mirrorInteractStop");
      ASSERT_NE(button, nullptr);
      ASSERT_TRUE(runLoopUntil([&] { return shownOnScreen(button); }));
      input_.click(onScreen(button).x(), onScreen(button).y());
    }
    // The window goes, and every task it left on the main queue runs.
    ASSERT_TRUE(runLoopUntil([&] { return full.isNull(); }));
    ASSERT_TRUE(runLoopUntilQueuedWorkRan());
    EXPECT_FALSE(session->isFullscreenVisible());
    ASSERT_FALSE(overlay.isNull()) << "the page's controls died with the window";
    EXPECT_EQ(overlay->parentWidget(), panel_->mirrorPreviewContainerView());
    EXPECT_TRUE(overlay->isHidden());
    EXPECT_FALSE(panel_->mirrorPreviewInteractYouBadge()->isHidden());
    EXPECT_TRUE(panel_->mirrorPreviewInteractTimerBadge()->isHidden());
    // The page's texts still reach the overlay's labels.
    panel_->mirrorSessionDidUpdateElapsedSeconds(*session, 61);
    EXPECT_EQ(panel_->mirrorPreviewInteractElapsedLabel()->text(), "01:01");

    if (way == Leave::Stop) {
      EXPECT_EQ(panel_->mirrorPermissionUIState(), 0);
      EXPECT_FALSE(session->isRunning());
      EXPECT_TRUE(fakeReceived("TVMirrorStop\r\n0\r\n\r\n"));
      return;
    }
    EXPECT_EQ(panel_->mirrorPermissionUIState(), 3);
    EXPECT_TRUE(session->isRunning()) << "leaving the window leaves the preview running";
  }
}

INSTANTIATE_TEST_SUITE_P(EachWay, LeavingFullScreen,
                         ::testing::Values(Leave::Escape, Leave::Restore, Leave::Stop),
                         [](const ::testing::TestParamInfo<Leave>& info) {
                           switch (info.param) {
                             case Leave::Escape: return std::string("Escape");
                             case Leave::Restore: return std::string("Restore");
                             case Leave::Stop: return std::string("Stop");
                           }
                           return std::string();
                         });

}  // namespace

int main(int argc, char** argv) { return testsupport::screenshotMain(argc, argv); }
