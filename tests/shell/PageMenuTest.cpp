/*
 * Drives the page menu through its action methods, triggered QActions and a context-menu signal,
 * then checks the stored settings, the exported archive and the hook calls. The fixture gives
 * every test its own home folder and in-memory defaults, and collects notifications and hook calls
 * in vectors that the tests compare. An export reports back through the archive hook, so a test
 * starts one and then runs the loop until that vector has grown. The current device and the dialog
 * controllers are shared objects, so teardown resets them.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <QAction>
#include <QMenu>
#include <QWidget>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>

#include "link/DataManage.h"
#include "link/Device.h"
#include "link/settings.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/input/InputPermission.h"
#include "platform/ui/Identifiers.h"
#include "shell/BusyIndicator.h"
#include "shell/GetingLogsWindowController.h"
#include "shell/ModifyDeviceNameWindowController.h"
#include "shell/pagemenu/KRPageMenu.h"
#include "support/TempFolder.h"
#include "support/channelfake/FakeLogServer.h"

namespace {

using korvia::KRPageMenu;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// ZIP_CHECKCONS makes libzip refuse an archive that fails its consistency checks. An empty set can
// therefore mean an unreadable archive as well as an empty one.
std::set<std::string> archiveEntries(const fs::path& file) {
  std::set<std::string> out;
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    // Copied into a string at once, because the name libzip returns belongs to the open archive.
    out.insert(zip_get_name(z, zip_uint64_t(i), 0));
  }
  zip_close(z);
  return out;
}

// Reads one entry unpacked, in pieces of up to 4096 bytes. zip_fread gives 0 at the end and -1 on
// an error, and both stop the loop: a 513-byte log takes one read of 513 and a second of 0. An
// entry that is not found leaves f null and yields an empty string.
std::string entryText(const fs::path& file, const std::string& name) {
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
  zip_file_t* f = zip_fopen(z, name.c_str(), 0);
  std::string out;
  char buffer[4096];
  for (zip_int64_t n; f && (n = zip_fread(f, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  if (f) zip_fclose(f);
  zip_close(z);
  return out;
}

class PageMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied before setenv, which may invalidate the pointer from getenv. Unset and empty both
    // become "", and teardown then unsets the variable.
    previousHome = getenv("KORVIA_HOME") ? getenv("KORVIA_HOME") : "";
    setenv("KORVIA_HOME", home.path.c_str(), 1);
    defaults = foundation::UserDefaults::inMemory();
    foundation::UserDefaults::setStandard(defaults);
    auto& center = foundation::NotificationCenter::defaultCenter();
    for (const char* name :
         {"castRequestSetChange", "maintainAspectRatioSetChange", "touchBackSetChange"}) {
      observations.push_back(center.addObserver(
          name, [this](const foundation::Notification& n) { posted.push_back(n.name); }));
    }
    view.resize(960, 576);
  }
  // Undoes what outlives the fixture. A new in-memory store replaces this test's one, so its
  // values don't reach the next test.
  void TearDown() override {
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    korvia::GetingLogsWindowController::resetShared();
    korvia::ModifyDeviceNameWindowController::resetShared();
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
    if (previousHome.empty()) {
      unsetenv("KORVIA_HOME");
    } else {
      setenv("KORVIA_HOME", previousHome.c_str(), 1);
    }
  }

  // The hooks capture the fixture and write to its vectors, so a menu must not outlive it. Menus
  // here are locals of the test bodies, which end before teardown.
  KRPageMenu::Hooks hooks() {
    KRPageMenu::Hooks h;
    h.revealFolder = [this](const fs::path& folder) { revealed.push_back(folder); };
    h.archiveDone = [this](bool ok, const fs::path& archive) {
      archives.emplace_back(ok, archive);
    };
    h.showAbout = [this](QWidget* over) { abouts.push_back(over); };
    h.showSettings = [this](QWidget* anchor) { anchors.push_back(anchor); };
    return h;
  }

  // Compares with the count before the call, so it also works when earlier results are still in
  // the vector. After 20 seconds without a result the test fails and an empty path is returned.
  fs::path exportAndWait(KRPageMenu& menu) {
    size_t before = archives.size();
    menu.logMenuItemAction();
    EXPECT_TRUE(foundation::RunLoop::runUntil([&] { return archives.size() > before; },
                                              foundation::seconds(20)));
    // EXPECT_TRUE doesn't leave the function, so a timeout needs this return before back() is used
    // on a vector that may be empty.
    if (archives.size() == before) return {};
    EXPECT_TRUE(archives.back().first);
    return archives.back().second;
  }

  // Declared first, so the folder exists before the other members and is destroyed after them.
  testsupport::TempFolder home{"pagemenu-home"};
  std::string previousHome;
  std::shared_ptr<foundation::UserDefaults> defaults;
  std::vector<foundation::Observation> observations;
  Strings posted;
  std::vector<fs::path> revealed;
  std::vector<std::pair<bool, fs::path>> archives;
  std::vector<QWidget*> abouts;
  std::vector<QWidget*> anchors;
  QWidget view;
};

TEST_F(PageMenu, TogglesWriteTheirSettingsAndPostTheirNotifications) {
  KRPageMenu menu(KRPageMenu::Screen::IpPin, &view, hooks());
  menu.menu();
  struct AspectRow {
    int64_t stored;
    int64_t after;
  };
  // Only a stored 0 turns into 1; both 1 and 2 turn into 0. The last row ends on 0, which the tick
  // check after the loop relies on.
  for (auto [stored, after] : {AspectRow{2, 0}, AspectRow{0, 1}, AspectRow{1, 0}}) {
    krlink::settings::setKeepAspectValue(stored);
    menu.maintainAspectRatioAction();
    EXPECT_EQ(krlink::settings::getKeepAspectValue(), after) << stored;
  }
  EXPECT_TRUE(menu.action("maintainAspectRatioAction")->isChecked()) << "0: keep the ratio";
  // The setting is text and is compared with "1": "x" is something else, so it becomes "1", while
  // "1" becomes "0".
  for (auto [stored, after] :
       {std::pair<const char*, const char*>{"x", "1"}, {"1", "0"}, {"0", "1"}}) {
    krlink::settings::setTouchBackValue(stored);
    menu.touchBackAction();
    EXPECT_EQ(krlink::settings::getTouchBackValue(), std::string(after)) << stored;
  }
  defaults->removeObject("kTouchBackKey");
  menu.touchBackAction();
  EXPECT_EQ(krlink::settings::getTouchBackValue(), std::string("1")) << "missing reads as not 1";
  EXPECT_TRUE(menu.action("touchBackAction")->isChecked());

  menu.castRequest_needAuthMenuItemAction();
  EXPECT_EQ(defaults->stringForKey("KorviaMacClientAutoAccept"), "false");
  EXPECT_TRUE(menu.action("castRequest_needAuthMenuItemAction")->isChecked());
  // Goes through the QAction, where the call above used the method directly, so the wiring of the
  // signal is tested too.
  menu.action("castRequest_autoAcceptMenuItemAction")->trigger();
  EXPECT_EQ(defaults->stringForKey("KorviaMacClientAutoAccept"), "true");
  EXPECT_FALSE(menu.action("castRequest_needAuthMenuItemAction")->isChecked());

  // Three aspect rows, four touch-back calls (three rows and the removed key) and two cast-request
  // choices. The direct setter calls in the loops add nothing to the list.
  EXPECT_EQ(posted, (Strings{"maintainAspectRatioSetChange", "maintainAspectRatioSetChange",
                             "maintainAspectRatioSetChange", "touchBackSetChange",
                             "touchBackSetChange", "touchBackSetChange", "touchBackSetChange",
                             "castRequestSetChange", "castRequestSetChange"}));
}

// Opened, the menu ticks the current choices as the main menu does: one of the two cast-request
// answers always (none stored is the start-up's "true"), and whether the user allows remote
// control, which the menu gives and takes back.
TEST_F(PageMenu, OpeningTicksTheCurrentChoices) {
  KRPageMenu menu(KRPageMenu::Screen::DeviceList, &view, hooks());
  defaults->setBool(input::InputPermission::kAllowedKey, false);
  // Each reading opens the menu afresh, and popup() returns at once where exec() would block. The
  // three characters stand for automatic accept, ask first and remote control, in that order.
  auto shownTicks = [&] {
    menu.menu()->popup(view.mapToGlobal(QPoint(10, 10)));
    std::string ticks;
    for (const char* name : {"castRequest_autoAcceptMenuItemAction",
                             "castRequest_needAuthMenuItemAction", "allowBackControlAction"})
      ticks += menu.action(name)->isChecked() ? "x" : "-";
    menu.menu()->hide();
    return ticks;
  };
  struct Case {
    std::optional<std::string> stored;
    const char* ticks;
  };
  // The match is exact: "TRUE" is not "true" and ticks the second answer. That row comes last, so
  // the later checks start from "-x-".
  for (const Case& c : {Case{std::nullopt, "x--"}, Case{"true", "x--"}, Case{"false", "-x-"},
                        Case{"TRUE", "-x-"}}) {
    if (c.stored)
      defaults->setString("KorviaMacClientAutoAccept", *c.stored);
    else
      defaults->removeObject("KorviaMacClientAutoAccept");
    EXPECT_EQ(shownTicks(), c.ticks) << c.stored.value_or("(none)");
  }
  menu.action("allowBackControlAction")->trigger();
  EXPECT_TRUE(input::InputPermission::isProcessTrusted());
  EXPECT_EQ(shownTicks(), "-xx");
  input::InputPermission::setProcessTrusted(false);  // taken back elsewhere
  EXPECT_EQ(shownTicks(), "-x-");
  // From denied to allowed and back, so a trigger that could only grant would fail here.
  menu.action("allowBackControlAction")->trigger();
  menu.action("allowBackControlAction")->trigger();
  EXPECT_FALSE(input::InputPermission::isProcessTrusted());
}

TEST_F(PageMenu, APageOpensItFromItsContextMenu) {
  auto menu = KRPageMenu::attachAsContextMenu(KRPageMenu::Screen::DeviceList, &view, hooks());
  EXPECT_EQ(view.contextMenuPolicy(), Qt::CustomContextMenu);
  // Emitting the signal takes the place of a right click; with the CustomContextMenu policy Qt
  // would emit it for a real one.
  emit view.customContextMenuRequested(QPoint(10, 10));
  ASSERT_TRUE(menu->menu()->isVisible());
  for (const char* name :
       {"logMenuItemAction", "aboutMenuItemAction", "nameMenuItemAction",
        "castRequest_autoAcceptMenuItemAction", "castRequest_needAuthMenuItemAction",
        "maintainAspectRatioAction", "touchBackAction", "allowBackControlAction"}) {
    EXPECT_NE(menu->action(name), nullptr) << name;
  }
  menu->menu()->hide();
}

TEST_F(PageMenu, AboutRenameAndTheSettingsButton) {
  KRPageMenu menu(KRPageMenu::Screen::Connected, &view, hooks());
  menu.aboutMenuItemAction();
  EXPECT_EQ(abouts, std::vector<QWidget*>{&view});
  defaults->setString("KorviaMacClientName", "Meeting Room Mac");
  menu.nameMenuItemAction();
  auto& dialog = korvia::ModifyDeviceNameWindowController::sharedInteractionTipWindow();
  EXPECT_EQ(dialog.modifyDeviceName_editBox()->text(), "Meeting Room Mac");
  dialog.close();

  // The first anchor that still exists, else the view.
  auto button = std::make_unique<QWidget>(&view);
  QPointer<QWidget> gone;
  menu.setSettingsAnchors({gone, button.get()});
  menu.buttonExpand_mouseDownOperator();
  // Both anchors are gone now, the null one and the deleted button, so the second press must fall
  // back to the view.
  button.reset();
  menu.buttonExpand_mouseDownOperator();
  ASSERT_EQ(anchors.size(), 2u);
  // The button is already deleted, so its address is only compared and never followed.
  EXPECT_NE(anchors[0], &view);
  EXPECT_EQ(anchors[1], &view);
}

TEST_F(PageMenu, ListPageExportZipsTheLogFolderKeepingReceiverLogs) {
  fs::path folder = KRPageMenu::logFolder();
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // before the export starts.
  std::ofstream(folder / "Korvia-2026-12-14-09-00-00.log") << "a log line\n";
  std::ofstream(folder / "KorviaClientLog-2026-01-01-00-00-00.zip") << "earlier export";
  std::ofstream(folder / "serverlog-2026-01-01-00-00-00.zip") << "earlier receiver log";
  KRPageMenu menu(KRPageMenu::Screen::DeviceList, &view, hooks());
  fs::path archive = exportAndWait(menu);
  ASSERT_FALSE(archive.empty());
  EXPECT_EQ(archive.parent_path(), folder);
  EXPECT_EQ(revealed, std::vector<fs::path>{folder});
  auto entries = archiveEntries(archive);
  EXPECT_TRUE(entries.count("Korvia-2026-12-14-09-00-00.log"));
  EXPECT_TRUE(entries.count("serverlog-2026-01-01-00-00-00.zip"));
  EXPECT_FALSE(entries.count("KorviaClientLog-2026-01-01-00-00-00.zip"))
      << "the earlier export was deleted first";
  EXPECT_FALSE(entries.count(archive.filename().string())) << "never packed into itself";
  EXPECT_FALSE(fs::exists(folder / "KorviaClientLog-2026-01-01-00-00-00.zip"));
}

TEST_F(PageMenu, ConnectedExportFetchesTheReceiversLogIntoTheArchive) {
  // Port 0 lets the system pick a free port; the hooks get the real number from port() once the
  // server has started.
  fakerx::FakeLogServer receiver("127.0.0.1", 0);
  ASSERT_TRUE(receiver.start());
  auto device = std::make_shared<krlink::Device>();
  device->mHostIp = "127.0.0.1";
  krlink::DataManage::sharedDataManage().setCurConnectDevice(device);
  fs::path folder = KRPageMenu::logFolder();
  std::ofstream(folder / "serverlog-2026-01-01-00-00-00.zip") << "earlier receiver log";
  auto h = hooks();
  h.serverLogPort = receiver.port();

  struct Case {
    size_t size;
    bool saved;
  };
  // The sizes lie on either side of the limit. Both passes use the same folder, so the second also
  // shows that no receiver log from the first is packed again.
  for (auto [size, saved] : {Case{513, true}, Case{512, false}}) {
    SCOPED_TRACE(size);
    std::string log(size, 'L');
    receiver.setLog(log);
    KRPageMenu menu(KRPageMenu::Screen::Connected, &view, h);
    menu.logMenuItemAction();
    // Evaluated before the loop runs again, so the tip must already be up when the action returns.
    // The window lookup comes first, so the shared controller is asked for only if its window
    // exists.
    bool tipShownDuringFetch = ui::findWindow("GetingLogsWindowController") != nullptr &&
                               korvia::GetingLogsWindowController::sharedGetingLogsWindow()
                                   .getingLogs_tipsCircularIndicator()
                                   ->isAnimating();
    EXPECT_TRUE(tipShownDuringFetch);
    ASSERT_TRUE(
        foundation::RunLoop::runUntil([&] { return !archives.empty(); }, foundation::seconds(20)));
    fs::path archive = archives.back().second;
    // Emptied so that the next pass waits for its own result and not this one.
    archives.clear();
    EXPECT_FALSE(ui::findWindow("GetingLogsWindowController")) << "closed once the log came";
    std::vector<std::string> serverLogs;
    for (const auto& name : archiveEntries(archive)) {
      // rfind with position 0 matches only at the start of the name, so it is a prefix test.
      if (name.rfind("serverlog-", 0) == 0) serverLogs.push_back(name);
    }
    if (saved) {
      ASSERT_EQ(serverLogs.size(), 1u) << "earlier receiver logs removed, the new one packed";
      EXPECT_EQ(entryText(archive, serverLogs[0]), log);
    } else {
      EXPECT_TRUE(serverLogs.empty()) << "a log of 512 bytes or less is no log";
    }
  }
  EXPECT_GE(receiver.requestCount(), 2);
}

}  // namespace
