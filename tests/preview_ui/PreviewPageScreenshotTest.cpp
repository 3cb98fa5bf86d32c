// The receiver-screen page in the application's connected screen, and the preview's own windows,
// on a real X server at their minimum size and maximised: what the server shows is saved under
// the test output, and the layout and contrast checks run over every state (also under a dark
// desktop palette). The connected screen carries the application's real preview part; the
// receiver side is recorded.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QMainWindow>
#include <QPainter>
#include <memory>
#include <string>
#include <vector>

#include "app/ConnectedScreenParts.h"
#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "link/channel/KorviaAppObjects.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Theme.h"
#include "preview/H264Decoder.h"
#include "preview/PreviewImage.h"
#include "preview/ui/ConnectSucceedPreviewControls.h"
#include "preview/ui/MirrorActivePanel.h"
#include "preview/ui/VerticalHostPreviewWindowController.h"
#include "session/ConnectSucActionCardButton.h"
#include "session/ConnectSucHomeScreen.h"
#include "session/ConnectSucceedViewController.h"
#include "support/ScreenStates.h"
#include "support/VirtualTime.h"
#include "support/channelfake/FakeDirectCast.h"

namespace {

constexpr const char* kPageHost = "127.0.19.11";

void pumpPage() {
  foundation::DispatchQueue::main().drain();
  QApplication::processEvents();
}

// A picture of the receiver's screen as the decoder hands it out: a desktop with a document
// window and a task bar, in the receiver's 1280 x 720.
preview::PreviewImagePtr receiverDesktop() {
  QImage desktop(1280, 720, QImage::Format_RGB32);
  QPainter p(&desktop);
  QLinearGradient sky(0, 0, 0, 720);
  sky.setColorAt(0, QColor(32, 86, 160));
  sky.setColorAt(1, QColor(24, 150, 168));
  p.fillRect(desktop.rect(), sky);
  p.fillRect(QRect(0, 680, 1280, 40), QColor(28, 32, 40));
  const QColor apps[] = {QColor(230, 80, 60), QColor(250, 190, 40), QColor(70, 190, 110)};
  for (int i = 0; i < 3; ++i) p.fillRect(QRect(16 + i * 40, 688, 24, 24), apps[i]);
  const QRect page(200, 90, 880, 520);
  p.fillRect(page, Qt::white);
  p.fillRect(QRect(page.topLeft(), QSize(page.width(), 36)), QColor(60, 64, 72));
  p.setPen(Qt::white);
  QFont font = p.font();
  font.setPixelSize(18);
  p.setFont(font);
  p.drawText(page.adjusted(14, 0, 0, -page.height() + 36), Qt::AlignVCenter, "Quarterly review");
  font.setPixelSize(40);
  font.setBold(true);
  p.setFont(font);
  p.setPen(QColor(28, 32, 40));
  p.drawText(page.adjusted(48, 70, -48, 0), Qt::AlignLeft | Qt::AlignTop, "Room 4 this quarter");
  for (int i = 0; i < 4; ++i) {
    p.fillRect(
        QRect(page.left() + 48 + i * 150, page.bottom() - 60 - 60 * (i + 1), 100, 60 * (i + 1)),
        apps[i % 3]);
  }
  p.end();
  auto picture = std::make_shared<preview::PreviewImage>();
  picture->width = desktop.width();
  picture->height = desktop.height();
  picture->stride = static_cast<int>(desktop.bytesPerLine());
  picture->pixels.assign(desktop.constBits(), desktop.constBits() + desktop.sizeInBytes());
  return picture;
}

// The receiver's picture fills the window: hardly a black pixel (the window's own colour).
bool receiverPictureShown(const QImage& image) {
  if (image.isNull()) return false;
  int black = 0, seen = 0;
  for (int y = 0; y < image.height(); y += 4) {
    for (int x = 0; x < image.width(); x += 4, ++seen) black += qGray(image.pixel(x, y)) < 12;
  }
  return seen > 0 && black * 10 < seen;
}

// No camera or microphone of the room here.
struct NoRoomDevices : roomdev::RoomDeviceService {
  void setDelegate(roomdev::BYOMManagerOperator*) override {}
  void startBYOM(const std::string&) override {}
  void stopBYOM() override {}
  void openBYOM(bool, bool) override {}
  void closeBYOM(bool, bool) override {}
  void quitBYOM() override {}
  bool isBYOMCameraRuning() override { return false; }
  bool isBYOMMicrophoneRunning() override { return false; }
  void setupCam() override {}
  void teardownCam() override {}
  bool isCamDrvInstalled() override { return true; }
  std::string cameraDriverTip() override { return {}; }
};

class PreviewPageScreenshot : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
    foundation::UserDefaults::standard().setString("KorviaMacClientName", "Alice's Laptop");
    krlink::KorviaGlobal::resetForTesting();
    direct_ = std::make_unique<fakerx::FakeDirectCast>(kPageHost, 0);
    ASSERT_TRUE(direct_->start());
    device_ = std::make_shared<krlink::Device>();
    device_->mHostIp = kPageHost;
    device_->mDevicename = "Room 4";
    device_->isConnect = true;
    device_->hardCodeState = 1;
    device_->tvmirIsSream = true;
    krlink::DataManage::sharedDataManage().setCurConnectDevice(device_);
  }

  void TearDown() override {
    screen_.reset();
    krlink::KorviaAppObjects::closeDirectCastSocket();
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    pumpPage();
    direct_->stop();
    krlink::KorviaGlobal::resetForTesting();
    foundation::UserDefaults::setStandard(nullptr);
  }

  preview::PreviewEnvironment env() {
    preview::PreviewEnvironment e;
    e.decoder = &decoder_;
    e.currentReceiver = [this] { return device_; };
    e.sendText = [this](const std::string& text, int64_t) { sent_.push_back(text); };
    e.isModeratorMode = [] { return false; };
    return e;
  }

  // The application's connected screen with the real preview part, in a main window of the
  // app's size.
  QMainWindow& connectedWindow() {
    korvia::ConnectedScreenDeps deps;
    deps.preview.env = env();
    deps.preview.roomDevices = &rooms_;
    deps.files.sendOpenFile = [](const std::string&, const std::string&) {};
    deps.files.commandChannelOpen = [] { return true; };
    deps.files.replyShareFile = [](int64_t) {};
    deps.files.shareFileStatus = [](int64_t) {};
    deps.files.currentDevice = [this] { return device_; };
    deps.files.serverConfig.bindAddress = kPageHost;
    deps.files.serverConfig.port = 0;
    deps.files.makePublisher = nullptr;
    session::SessionServices services = korvia::makeConnectedScreenServices(deps);
    services.directCastPort = direct_->port();
    screen_ = std::make_unique<session::ConnectSucceedViewController>(services);
    window_ = std::make_unique<QMainWindow>();
    window_->setCentralWidget(screen_->view());
    window_->setMinimumSize(session::ConnectSucceedViewController::kWidth,
                            session::ConnectSucceedViewController::kHeight);
    window_->resize(window_->minimumSize());
    window_->show();
    pumpPage();
    return *window_;
  }

  // The page the application's preview part shows.
  preview::MirrorActivePanel* mirrorPanel() {
    auto* parts = dynamic_cast<korvia::ConnectedPreviewParts*>(screen_->services().preview.get());
    return parts && parts->controls() ? parts->controls()->mirrorActivePanel() : nullptr;
  }

  testsupport::VirtualTime time_;
  preview::H264Decoder decoder_;
  NoRoomDevices rooms_;
  std::unique_ptr<fakerx::FakeDirectCast> direct_;
  krlink::DevicePtr device_;
  std::vector<std::string> sent_;
  std::unique_ptr<session::ConnectSucceedViewController> screen_;
  std::unique_ptr<QMainWindow> window_;
};

// The page replaces the home content (the Share Screen and View Receiver Screen cards are gone,
// nothing shows through), keeps inside the window from the minimum size to maximised, and ends
// above the bottom bar, which stays as on every page.
TEST_F(PreviewPageScreenshot, TheReceiverScreenPageReplacesTheConnectedContent) {
  QMainWindow& window = connectedWindow();
  session::ConnectSucHomeScreen* home = screen_->homeScreen();
  ASSERT_NE(home, nullptr);
  // The View Receiver Screen card.
  home->mirrorActionButton()->click();
  pumpPage();
  ASSERT_TRUE(screen_->services().preview->isMirrorActiveUIVisible());
  preview::MirrorActivePanel* panel = mirrorPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_FALSE(home->shareActionButton()->isVisible()) << "the home cards give way to the page";
  EXPECT_FALSE(panel->isWindow());

  // The receiver is a display, this computer a laptop: each card's picture is the theme's
  // drawing of that kind (the image set has no picture of its own).
  const struct {
    QLabel* name;
    const char* kind;
  } devices[] = {{panel->mirrorSourceDeviceLabel(), "receiver"},
                 {panel->mirrorLocalDeviceLabel(), "laptop"}};
  for (const auto& d : devices) {
    SCOPED_TRACE(d.kind);
    auto* tile = d.name->parentWidget()->findChild<QWidget*>("mirrorDevicePicture");
    ASSERT_NE(tile, nullptr);
    QImage drawn(tile->size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(ui::theme::color(ui::theme::Role::Surface));
    tile->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    QImage expected(tile->size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(ui::theme::color(ui::theme::Role::Surface));
    QPainter painter(&expected);
    ui::theme::paintPlaceholder(painter, QRectF(tile->rect()), d.kind);
    painter.end();
    EXPECT_EQ(drawn, expected);
  }

  std::vector<std::string> problems = testsupport::checkScreenStates(&window, "receiver-screen");
  EXPECT_TRUE(problems.empty()) << testsupport::joined(problems);

  // Maximised (the last state): the page and its column stay inside the window, the stop button
  // inside its column, and the footer above the bottom bar.
  QWidget* stop = ui::findButton(panel, "mirrorStop");
  ASSERT_NE(stop, nullptr);
  QRect inWindow(stop->mapTo(&window, QPoint(0, 0)), stop->size());
  EXPECT_TRUE(window.rect().contains(inWindow));
  QWidget* column = stop->parentWidget();
  EXPECT_TRUE(column->rect().contains(QRect(stop->mapTo(column, QPoint(0, 0)), stop->size())));
  QLabel* footer = panel->mirrorPreviewFooterSourceLabel();
  QWidget* bottomBar = home->fileShareButton()->parentWidget();
  const int footerBottom = footer->mapTo(screen_->view(), QPoint(0, footer->height())).y();
  EXPECT_TRUE(bottomBar->isVisible());
  EXPECT_LE(footerBottom, bottomBar->mapTo(screen_->view(), QPoint(0, 0)).y());

  // Stopping gives the screen its home content back.
  ASSERT_TRUE(ui::clickButton(panel, "mirrorStop"));
  pumpPage();
  EXPECT_FALSE(panel->isVisible());
  EXPECT_TRUE(home->shareActionButton()->isVisible());
}

// The full-screen window and the portrait window hold from their minimum size to maximised.
TEST_F(PreviewPageScreenshot, TheFullScreenAndPortraitWindows) {
  QMainWindow& window = connectedWindow();
  screen_->services().preview->startIfpOperator(1);
  pumpPage();
  preview::MirrorActivePanel* panel = mirrorPanel();
  ASSERT_NE(panel, nullptr);
  panel->connectSucceed_mirrorFullscreenTapped();
  pumpPage();
  preview::ConnectSucceedMirrorSession* session = panel->mirrorSession();
  ASSERT_TRUE(session->isFullscreenVisible());
  QWidget* full = session->fullscreenController()->window();
  // The receiver's picture, as the decoder hands it to the preview: the window shows what a
  // user sees there, at every size.
  session->h264Decoder(receiverDesktop());
  testsupport::ScreenStateOptions picture;
  picture.drawn = receiverPictureShown;
  std::vector<std::string> problems =
      testsupport::checkScreenStates(full, "preview-fullscreen", picture);
  EXPECT_TRUE(problems.empty()) << testsupport::joined(problems);
  panel->connectSucceed_mirrorStopTapped();
  pumpPage();
  window.hide();

  device_->serverRotation = 90;
  preview::VerticalHostPreviewWindowController portrait(env());
  portrait.showRelativeToWindow(nullptr);
  portrait.startPreview(kPageHost, 1);
  pumpPage();
  problems = testsupport::checkScreenStates(portrait.window(), "preview-portrait");
  EXPECT_TRUE(problems.empty()) << testsupport::joined(problems);
  portrait.close();
  pumpPage();
}

}  // namespace

int main(int argc, char** argv) { return testsupport::screenshotMain(argc, argv); }
