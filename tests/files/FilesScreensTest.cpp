// The connected screen's file chooser on a real X server at 1x and 2x, under Qt's theme for the
// desktop portal as the application starts it, on a session bus of the test's own.
// - Without a portal on the bus, Qt's own chooser: at its minimum size and maximised, checked
//   for controls cut or lying over each other, texts that do not fit and text too faint, under
//   the app's palette and under a dark desktop palette.
// - With the portal's file chooser on the bus (KORVIA_TEST_PORTAL=1, the _portal run), the
//   desktop's chooser is asked instead, with the title and filters, and what it answers is
//   offered to the receiver.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileDialog>
#include <QMainWindow>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "link/DataManage.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Assets.h"
#include "platform/ui/DesktopDialogs.h"
#include "session/files/ConnectSucFileShareController.h"
#include "support/ScreenStates.h"
#include "support/TempFolder.h"
#include "support/dbusfake/PrivateDBus.h"

namespace {

namespace fs = std::filesystem;

bool withPortal() { return std::getenv("KORVIA_TEST_PORTAL") != nullptr; }

// What the fake portal is told to answer and where it writes what it was asked.
testsupport::TempFolder& portalFolder() {
  static testsupport::TempFolder folder{"portal"};
  return folder;
}
fs::path chosenFile() { return portalFolder().path / "Q3 plan.pdf"; }
fs::path portalRecord() { return portalFolder().path / "asked.jsonl"; }

// Runs the event loop until `done` holds or the limit passes.
template <typename Done>
bool runUntil(Done done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The connected screen's file sharing over a main window, with what it sends recorded.
class Chooser : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
    device->mHostIp = "127.0.0.1";
    device->mDevicename = "Room 4 Receiver";
    krlink::DataManage::sharedDataManage().setCurConnectDevice(device);
    env.sendOpenFile = [this](const std::string& url, const std::string&) {
      offered.push_back(url);
    };
    env.commandChannelOpen = [] { return true; };
    env.replyShareFile = [](int64_t) {};
    env.shareFileStatus = [](int64_t) {};
    env.currentDevice = [this] { return device; };
    env.serverConfig = {"127.0.0.1", 0};
    mainWindow.setGeometry(0, 0, 960, 576);
    mainWindow.show();
    controller = std::make_unique<korvia::ConnectSucFileShareController>(&mainWindow, env);
  }
  void TearDown() override {
    if (QFileDialog* panel = controller->shareFilePanel()) {
      QMetaObject::invokeMethod(panel, "reject");
      QApplication::processEvents();
    }
    controller.reset();
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    foundation::UserDefaults::setStandard(nullptr);
  }

  std::shared_ptr<krlink::Device> device = std::make_shared<krlink::Device>();
  krfiles::FileSharingModel::Environment env;
  std::vector<std::string> offered;
  QMainWindow mainWindow;
  std::unique_ptr<korvia::ConnectSucFileShareController> controller;
};

// Whether the box shows its current text whole.
bool showsWhole(QComboBox* box) {
  QStyleOptionComboBox option;
  option.initFrom(box);
  option.editable = box->isEditable();
  option.currentText = box->currentText();
  const QRect field =
      box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
  return box->fontMetrics().horizontalAdvance(box->currentText()) <= field.width();
}

TEST_F(Chooser, QtsOwnChooserHoldsFromMinimumToMaximised) {
  if (withPortal()) GTEST_SKIP() << "the desktop's chooser is shown in this run";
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
  // The filters by their names, whole even at the chooser's smallest size.
  auto* types = panel->findChild<QComboBox*>("fileTypeCombo");
  ASSERT_TRUE(types);
  EXPECT_EQ(types->itemText(0), ui::LQ("FileShare_FilterName"));
  panel->resize(panel->minimumSizeHint());
  QApplication::processEvents();
  for (int i = 0; i < types->count(); ++i) {
    types->setCurrentIndex(i);
    EXPECT_TRUE(showsWhole(types))
        << types->currentText().toStdString() << " is cut at " << types->width() << " points";
  }
}

TEST_F(Chooser, TheDesktopsChooserIsAskedWhereThereIsOne) {
  if (!withPortal()) GTEST_SKIP() << "no portal in this run";
  // Qt's theme asked the portal for its version when the application was made, on the same
  // connection: a call of our own there is answered after it, and that answer then waits in
  // the event queue.
  QDBusMessage version = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop",
                                                        "/org/freedesktop/portal/desktop",
                                                        "org.freedesktop.DBus.Properties", "Get");
  version << "org.freedesktop.portal.FileChooser"
          << "version";
  ASSERT_EQ(QDBusConnection::sessionBus().call(version).type(), QDBusMessage::ReplyMessage);
  QCoreApplication::processEvents();

  controller->fileShareButtonClickPack();
  ASSERT_NE(controller->shareFilePanel(), nullptr);
  std::string asked;
  ASSERT_TRUE(runUntil([&] {
    std::ifstream in(portalRecord());
    return static_cast<bool>(std::getline(in, asked));
  })) << "the portal's chooser was never asked";
  // The folder it opens in is the desktop's choice: Qt names one to the portal only when saving.
  auto request = nlohmann::json::parse(asked);
  EXPECT_EQ(request["title"], ui::L("FileShare_ChooserTitle"));
  EXPECT_FALSE(request["multiple"].get<bool>());
  ASSERT_EQ(request["filters"].size(), 2u) << asked;
  auto filterName = [&](int i) {
    return QString::fromStdString(request["filters"][i][0].get<std::string>()).trimmed();
  };
  EXPECT_EQ(filterName(0), ui::LQ("FileShare_FilterName"));
  EXPECT_EQ(filterName(1), ui::LQ("FileShare_AllFilesFilter"));
  const auto& patterns = request["filters"][0][1];
  EXPECT_NE(std::find(patterns.begin(), patterns.end(), nlohmann::json({0, "*.pdf"})),
            patterns.end())
      << asked;
  EXPECT_EQ(request["filters"][1][1], nlohmann::json::array({{0, "*"}}));
  // Qt's own chooser never showed; what the portal answers is offered to the receiver.
  // (The panel may have gone already: the fake answers as soon as Qt listens for the answer.)
  QFileDialog* panel = controller->shareFilePanel();
  auto* types = panel ? panel->findChild<QComboBox*>("fileTypeCombo") : nullptr;
  EXPECT_FALSE(types && types->isVisible());
  ASSERT_TRUE(runUntil([&] { return controller->shareFilePanel() == nullptr; }))
      << "the chooser never answered";
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_NE(offered[0].find("/Q3%20plan.pdf"), std::string::npos) << offered[0];
}

}  // namespace

int main(int argc, char** argv) {
  // A session bus of the test's own, with the portal's file chooser in the _portal run; made
  // before the application object, where Qt's theme looks for the portal.
  testsupport::PrivateBuses buses;
  if (!buses.ready()) {
    std::fprintf(stderr, "no private D-Bus\n");
    return 1;
  }
  if (withPortal()) {
    std::ofstream(chosenFile()) << "plan";
    if (!buses.startFileChooser(
            {"--record", portalRecord().string(), "--choose", chosenFile().string()})) {
      std::fprintf(stderr, "the fake portal did not start\n");
      return 1;
    }
  }
  ui::preferDesktopFileChooser();
  return testsupport::screenshotMain(argc, argv);
}
