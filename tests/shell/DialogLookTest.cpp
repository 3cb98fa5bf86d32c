// The shell's dialogs and tips keep the app's one look: their texts read under a dark desktop
// palette (even where the application's own palette is the desktop's), nothing in them is cut
// or overlaps, and their buttons take the theme's styles with exactly one primary button.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <functional>
#include <memory>

#include "app/LogExportFlow.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Theme.h"
#include "shell/AboutWindowController.h"
#include "shell/ApproveCamTipsWinController.h"
#include "shell/GetPermissionWindowController.h"
#include "shell/GetingLogsWindowController.h"
#include "shell/KeyboardReqWindow.h"
#include "shell/LocalNetworkPermissionWin.h"
#include "shell/LocationTipsWinController.h"
#include "shell/ModifyDeviceNameWindowController.h"
#include "shell/OtherTipWindowController.h"
#include "shell/PermissionUtils.h"
#include "shell/PinOrIpTimeoutWindowController.h"
#include "shell/QuitConfirmWindowController.h"
#include "shell/UpdateDetailDialog.h"
#include "shell/UpdatingTipsWindowController.h"
#include "support/LayoutCheck.h"

using namespace korvia;

namespace {

struct Look {
  const char* name;
  std::function<std::unique_ptr<ui::WindowController>()> make;
  bool offersAChoice;  // has buttons, one of them the default
};

template <typename T>
std::unique_ptr<ui::WindowController> made(std::function<void(T&)> fill = nullptr) {
  auto controller = std::make_unique<T>();
  if (fill) fill(*controller);
  return controller;
}

std::vector<Look> looks() {
  return {
      {"QuitConfirm", [] { return made<QuitConfirmWindowController>(); }, true},
      {"LocationTips", [] { return made<LocationTipsWinController>(); }, true},
      {"LogExportResult",
       [] {
         return made<LogExportResultWindowController>([](auto& w) {
           w.showResult(true, "/home/ana/Desktop/KorviaClientLog-2026-12-15-10-30-00.zip");
         });
       },
       true},
      {"ApproveCamTips", [] { return made<ApproveCamTipsWinController>(); }, true},
      {"GetPermission",
       [] {
         return made<GetPermissionWindowController>([](auto& w) {
           w.fill("GetPermission_Title_RemoteControl", "getPermission_remoteControl");
         });
       },
       true},
      {"KeyboardReq", [] { return made<KeyboardReqWindow>(); }, true},
      {"LocalNetworkPermission", [] { return made<LocalNetworkPermissionWin>(); }, true},
      {"OtherTip",
       [] {
         return made<OtherTipWindowController>([](auto& w) {
           w.otherTipWindow_textLabel()->setText(ui::LQ("Update_ConnectFail"));
           w.otherTipWindow_button()->setText(ui::LQ("ConfirmButton"));
         });
       },
       true},
      {"PinOrIpTimeout", [] { return made<PinOrIpTimeoutWindowController>(); }, true},
      {"UpdateDetail",
       [] {
         return made<UpdateDetailDialog>(
             [](auto& w) { w.setUpdateDetails("• Faster reconnection after a network change"); });
       },
       true},
      {"ModifyDeviceName", [] { return made<ModifyDeviceNameWindowController>(); }, true},
      {"About", [] { return made<AboutWindowController>(); }, false},
      {"GetingLogs", [] { return made<GetingLogsWindowController>(); }, false},
      {"UpdatingTips", [] { return made<UpdatingTipsWindowController>(); }, false},
  };
}

class DialogLook : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
    PermissionUtils::setOpenHook([](const std::string&) {});
  }
  void TearDown() override {
    PermissionUtils::setOpenHook(nullptr);
    UpdatingTipsWindowController::resetShared();
    OtherTipWindowController::resetShared();
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  }
};

TEST_F(DialogLook, EveryDialogReadsUnderADarkDesktopPaletteAndFits) {
  // The desktop's dark palette on the application itself: a dialog must not take its text
  // colour from it while its background is the theme's.
  testsupport::ScopedAppPalette desktop(testsupport::darkDesktopPalette());
  for (const auto& look : looks()) {
    SCOPED_TRACE(look.name);
    auto dialog = look.make();
    QWidget* window = dialog->window();
    dialog->showWindow();
    for (const auto& problem : testsupport::contrastProblems(window)) ADD_FAILURE() << problem;
    for (const auto& problem : testsupport::layoutProblems(window)) ADD_FAILURE() << problem;

    // One button style: every push button says its kind; exactly one is the primary (or a
    // destructive default), and it is the default button.
    int primary = 0;
    for (auto* button : window->findChildren<QPushButton*>()) {
      if (!button->isVisible()) continue;
      EXPECT_TRUE(button->property("korviaButton").isValid()) << button->text().toStdString();
      auto kind = ui::theme::buttonKind(button);
      if (kind == ui::theme::ButtonKind::Primary || kind == ui::theme::ButtonKind::Danger) {
        ++primary;
        EXPECT_TRUE(button->isDefault()) << button->text().toStdString();
      }
    }
    EXPECT_EQ(primary, look.offersAChoice ? 1 : 0);
    dialog->close();
  }
}

}  // namespace
