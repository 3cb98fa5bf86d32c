// The connected screen's file chooser drawn by a real X server at 1x and 2x, at its minimum size
// and maximised, checked for controls cut or lying over each other, texts that do not fit and
// text too faint, under the app's palette and under a dark desktop palette.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QMainWindow>
#include <fstream>

#include "link/DataManage.h"
#include "platform/foundation/UserDefaults.h"
#include "session/files/ConnectSucFileShareController.h"
#include "support/ScreenStates.h"
#include "support/TempFolder.h"

namespace {

TEST(FilesScreens, TheFileChooserHoldsFromMinimumToMaximised) {
  foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  auto device = std::make_shared<krlink::Device>();
  device->mHostIp = "127.0.0.1";
  device->mDevicename = "Room 4 Receiver";
  krlink::DataManage::sharedDataManage().setCurConnectDevice(device);
  krfiles::FileSharingModel::Environment env;
  env.sendOpenFile = [](const std::string&, const std::string&) {};
  env.commandChannelOpen = [] { return true; };
  env.replyShareFile = [](int64_t) {};
  env.shareFileStatus = [](int64_t) {};
  env.currentDevice = [device] { return device; };
  env.serverConfig = {"127.0.0.1", 0};
  QMainWindow mainWindow;
  mainWindow.setGeometry(0, 0, 960, 576);
  mainWindow.show();
  auto controller = std::make_unique<korvia::ConnectSucFileShareController>(&mainWindow, env);

  testsupport::TempFolder folder{"chooser"};
  for (const char* name : {"Q3 plan.pdf", "Budget.xlsx", "Team photo.jpg", "notes.txt"}) {
    std::ofstream(folder.path / name) << name;
  }
  controller->fileShareButtonClickPack();
  QFileDialog* panel = controller->shareFilePanel();
  ASSERT_NE(panel, nullptr);
  panel->setDirectory(QString::fromStdString(folder.path.string()));
  auto problems = testsupport::checkScreenStates(panel, "file-chooser");
  EXPECT_TRUE(problems.empty()) << testsupport::joined(problems);
  QMetaObject::invokeMethod(panel, "reject");
  QApplication::processEvents();
  controller.reset();
  krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
  foundation::UserDefaults::setStandard(nullptr);
}

}  // namespace

int main(int argc, char** argv) { return testsupport::screenshotMain(argc, argv); }
