// Draws the receive-file window and the file chooser of the connected screen on a real X server
// (Qt's xcb platform under Xvfb) and reads them back from the server, as a user would see them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <cstdlib>
#include <fstream>

#include "link/DataManage.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Theme.h"
#include "session/files/ConnectSucFileShareController.h"
#include "support/PrivateXvfb.h"
#include "support/ScreenGrab.h"
#include "support/ScreenStates.h"
#include "support/TempFolder.h"

namespace {

using testsupport::colourCount;

// Waits until the server shows the window drawn, then saves it.
QImage grabWhenDrawn(QWidget* window, const std::string& file, int minColours) {
  // The picture is saved before the caller checks anything, so one that fails the later checks is
  // still there to look at.
  QImage image = testsupport::grabWhenDrawn(window, minColours);
  testsupport::saveTestOutput(image, file);
  return image;
}

// Each test gets its own main window and controller, built over callbacks that send nothing. The
// current device and the receive-file window are shared by the whole process, so TearDown has to
// undo them for the next test.
class FilesScreenshot : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings live in memory from here on, set before the controller is made so that it starts
    // without any stored on the machine.
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
    device = std::make_shared<krlink::Device>();
    device->mHostIp = "127.0.0.1";
    device->mDevicename = "Room 4 Receiver";
    krlink::DataManage::sharedDataManage().setCurConnectDevice(device);
    krfiles::FileSharingModel::Environment env;
    env.sendOpenFile = [](const std::string&, const std::string&) {};
    env.commandChannelOpen = [] { return true; };
    env.replyShareFile = [](int64_t) {};
    env.shareFileStatus = [](int64_t) {};
    // The callback reads the fixture's member through `this`, so the controller must not outlive
    // the fixture.
    env.currentDevice = [this] { return device; };
    env.serverConfig = {"127.0.0.1", 0};
    mainWindow.setStyleSheet("QMainWindow { background: rgb(236, 240, 243); }");
    mainWindow.setGeometry(0, 0, 960, 576);
    mainWindow.show();
    controller = std::make_unique<korvia::ConnectSucFileShareController>(&mainWindow, env);
    controller->initHttpServer();
  }
  void TearDown() override {
    // The controller goes first, while the main window and the device it was given still exist.
    controller.reset();
    korvia::ReceiveFileWindowController::resetShared();
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
  }
  krlink::DevicePtr device;
  QMainWindow mainWindow;
  std::unique_ptr<korvia::ConnectSucFileShareController> controller;
};

TEST_F(FilesScreenshot, TheReceiveFileWindow) {
  // The address carries the name percent-encoded, while the name entry holds it in plain form.
  controller->requestShareFile({{"requestShareFile", "http://127.0.0.1/f/Quarterly%20review.pdf"},
                                {"name", "Quarterly review.pdf"},
                                {"mime", "application/pdf"}});
  auto& window = korvia::ReceiveFileWindowController::sharedReceiveFileWindow();
  ASSERT_TRUE(window.window()->isVisible());
  QImage image = grabWhenDrawn(window.window(), "receive-file-window.png", 20);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(420, 200));
  // The theme's page background, the receiver's name in the accent, dark file name text.
  using ui::theme::Role;
  // A point near the corner, clear of the texts, so the match can be exact.
  EXPECT_EQ(image.pixelColor(5, 5), ui::theme::color(Role::Window));
  const QColor accent = ui::theme::color(Role::Accent);
  // Smoothed glyph edges blend with the background, so each channel may differ by up to 39: an
  // accent channel of 100 accepts 61 to 139.
  auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
  };
  int named = 0, dark = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      QColor c = image.pixelColor(x, y);
      // Each comparison adds 0 or 1, and one pixel may count towards both totals. Of the 84000
      // pixels in a 420 by 200 image, more than 30 must be near the accent and more than 200
      // darker than grey 80.
      named += near(c, accent);
      dark += qGray(c.rgb()) < 80;
    }
  }
  EXPECT_GT(named, 30) << "the receiver's name is drawn in its colour";
  EXPECT_GT(dark, 200) << "the texts are drawn";
  window.stopShowTimer();
}

TEST_F(FilesScreenshot, TheFileChooser) {
  // Four known files keep the listing independent of the machine's own folders. The folder is
  // declared first so that it outlasts the panel's use of it.
  testsupport::TempFolder folder{"chooser"};
  for (const char* name : {"Q3 plan.pdf", "Budget.xlsx", "Team photo.jpg", "notes.txt"}) {
    std::ofstream(folder.path / name) << name;
  }
  controller->fileShareButtonClickPack();
  QFileDialog* panel = controller->shareFilePanel();
  ASSERT_NE(panel, nullptr);
  panel->setDirectory(QString::fromStdString(folder.path.string()));
  panel->resize(720, 460);
  panel->move(120, 60);
  QImage image = grabWhenDrawn(panel, "file-share-chooser.png", 40);
  ASSERT_FALSE(image.isNull());
  EXPECT_GT(colourCount(image), 40);
  // Dismisses the panel as a user's cancel would, then runs the pending events while the folder
  // and the controller are still alive.
  QMetaObject::invokeMethod(panel, "reject");
  QApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) { return testsupport::screenshotMain(argc, argv); }
