/*
 * Builds a page's menu on demand and carries out its entries: collecting logs, opening the About
 * and device name windows, and switching stored settings. The settings are the truth and the check
 * marks only mirror them, so each switching action stores first, then calls refreshChecks, and all
 * but one of them post a notification last. Log export runs straight through to createZipLog,
 * except on the Connected screen, where it first waits for the server's log and continues in
 * receivedServerLog. Hooks can replace the About window, the settings panel and the way the log
 * folder is revealed.
 */
#include "shell/pagemenu/KRPageMenu.h"

#include "shell/BriskoSettingsPanelController.h"

#include <QAction>
#include <QDesktopServices>
#include <QMenu>
#include <QUrl>
#include <cstdio>
#include <fstream>

#include "link/channel/PXHttpManage.h"
#include "link/settings.h"
#include "link/store/KRLogArchive.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/input/InputPermission.h"
#include "platform/ui/Assets.h"
#include "services/KRCrashReporter.h"
#include "services/KRLogExport.h"
#include "shell/AboutWindowController.h"
#include "shell/BusyIndicator.h"
#include "shell/GetingLogsWindowController.h"
#include "shell/ModifyDeviceNameWindowController.h"
#include "shell/ShellKeys.h"

namespace korvia {

namespace fs = std::filesystem;

namespace {

void post(const char* name) { foundation::NotificationCenter::defaultCenter().post(name); }

// Writes next to the target, then renames, so a half-written log is never packed.
bool writeAtomically(const fs::path& path, const std::string& data) {
  fs::path temporary = path;
  temporary += ".part";
  {
    // The inner scope closes the stream before the rename below.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(data.data(), std::streamsize(data.size()));
    // Data may sit in the stream's buffer until now, so a full disk can first show up here; the
    // partial file is then removed.
    if (!out.flush()) {
      std::error_code ec;
      fs::remove(temporary, ec);
      return false;
    }
  }
  std::error_code ec;
  // The temporary file lies in the same folder as the target, so the rename stays on one file
  // system and replaces an older file in one step.
  fs::rename(temporary, path, ec);
  if (ec) fs::remove(temporary, ec);
  return !ec;
}

}  // namespace

fs::path KRPageMenu::logFolder() { return foundation::Paths::logsFolder(); }

KRPageMenu::KRPageMenu(Screen screen, QWidget* view, Hooks hooks)
    : screen_(screen), view_(view), hooks_(std::move(hooks)) {}

KRPageMenu::~KRPageMenu() { *alive_ = false; }

std::unique_ptr<KRPageMenu> KRPageMenu::attachAsContextMenu(Screen screen, QWidget* view,
                                                            Hooks hooks) {
  auto menu = std::make_unique<KRPageMenu>(screen, view, std::move(hooks));
  KRPageMenu* raw = menu.get();
  // With this policy Qt emits customContextMenuRequested in place of showing a menu of its own.
  // The position arrives in the view's coordinates, hence the mapping to global ones before the
  // popup.
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  // The connection goes with the view; the menu object outlives it in its screen.
  QObject::connect(view, &QWidget::customContextMenuRequested, view,
                   [raw, view](const QPoint& at) { raw->menu()->popup(view->mapToGlobal(at)); });
  return menu;
}

// Built on the first call and reused afterwards; until then action returns null and refreshChecks
// does nothing.
QMenu* KRPageMenu::menu() {
  if (menu_) return menu_.get();
  menu_ = std::make_unique<QMenu>();
  auto add = [this](const char* name, const char* title, std::function<void()> f,
                    bool checkable = false) {
    QAction* a = menu_->addAction(ui::LQ(title));
    // The object name is the key that action searches by, so it has to match the names used in
    // refreshChecks, which uses the results without a null check.
    a->setObjectName(name);
    a->setCheckable(checkable);
    // triggered fires when the user picks the entry but not on setChecked, so refreshChecks can
    // set the marks without running the actions again.
    QObject::connect(a, &QAction::triggered, [f] { f(); });
  };
  add("logMenuItemAction", "KorviaMenuItem_Log", [this] { logMenuItemAction(); });
  add("aboutMenuItemAction", "KorviaMenuItem_About", [this] { aboutMenuItemAction(); });
  add("nameMenuItemAction", "KorviaMenuItem_DeviceName", [this] { nameMenuItemAction(); });
  menu_->addSeparator();
  add(
      "castRequest_autoAcceptMenuItemAction", "KorviaMenuSubItem_AutoAccept",
      [this] { castRequest_autoAcceptMenuItemAction(); }, true);
  add(
      "castRequest_needAuthMenuItemAction", "KorviaMenuSubItem_NeedAuth",
      [this] { castRequest_needAuthMenuItemAction(); }, true);
  add(
      "maintainAspectRatioAction", "KorviaMenuItem_MaintainAspectRatio",
      [this] { maintainAspectRatioAction(); }, true);
  add(
      "touchBackAction", "KorviaMenuItem_TouchBack", [this] { touchBackAction(); }, true);
  add(
      "allowBackControlAction", "KorviaMenuItem_AllowBackControl",
      [this] { allowBackControlAction(); }, true);
  // Check marks follow the stored settings each time the menu opens.
  QObject::connect(menu_.get(), &QMenu::aboutToShow, [this] {
    refreshChecks();
    if (screen_ == Screen::DeviceList) std::fprintf(stderr, "menuWillOpen\n");
  });
  if (screen_ == Screen::DeviceList) {
    QObject::connect(menu_.get(), &QMenu::aboutToHide,
                     [] { std::fprintf(stderr, "menuDidClose\n"); });
  }
  refreshChecks();
  return menu_.get();
}

QAction* KRPageMenu::action(const std::string& name) const {
  if (!menu_) return nullptr;
  for (QAction* a : menu_->actions()) {
    if (a->objectName() == QString::fromStdString(name)) return a;
  }
  return nullptr;
}

void KRPageMenu::refreshChecks() {
  if (!menu_) return;
  // One of the two answers is always the current one: none stored is the start-up's "true",
  // and any value but "true" asks first, as the settings panel reads it.
  auto accept = foundation::UserDefaults::standard().stringForKey(keys::kAutoAccept);
  // Nothing stored or "true" checks the first entry; "false" or any other text checks the second.
  const bool automatically = !accept || *accept == "true";
  action("castRequest_autoAcceptMenuItemAction")->setChecked(automatically);
  action("castRequest_needAuthMenuItemAction")->setChecked(!automatically);
  // The stored value runs opposite to the mark: 0 means the ratio is kept.
  action("maintainAspectRatioAction")->setChecked(krlink::settings::getKeepAspectValue() == 0);
  action("touchBackAction")->setChecked(krlink::settings::getTouchBackValue() == std::string("1"));
  action("allowBackControlAction")->setChecked(input::InputPermission::isProcessTrusted());
}

// Every screen collects crash reports and removes old archives before packing, so that the new
// archive is made from the current state of the folder. On the Connected screen a floating tip
// stays up while the server's log is fetched.
void KRPageMenu::logMenuItemAction() {
  fs::path folder = logFolder();
  if (screen_ != Screen::Connected) {
    KRCrashReporter::collectDiagnosticReportsForProcess(KRLogExport::executableName(), folder);
    krlink::KRLogArchive::deleteZipFilesInLogDirectory(folder, false);
    createZipLog(folder);
    return;
  }
  auto& tip = GetingLogsWindowController::sharedGetingLogsWindow();
  if (view_) tip.showRelativeToWindow(view_->window());
  tip.setLevel(ui::WindowLevel::Floating);
  tip.getingLogs_tipsCircularIndicator()->startAnimation();
  // The name is fixed before the request, so it carries the time of the click and not that of the
  // answer.
  fs::path serverLog = folder / krlink::KRLogArchive::serverLogArchiveName(foundation::wallNow());
  KRCrashReporter::collectDiagnosticReportsForProcess(KRLogExport::executableName(), folder);
  krlink::KRLogArchive::deleteZipFilesInLogDirectory(folder, true);
  // The answer may come after this menu is destroyed. The weak pointer has expired by then, and
  // the callback returns before it touches any member.
  std::weak_ptr<bool> alive = alive_;
  krlink::HttpPort::getServerLog(
      [this, alive, folder, serverLog](const std::optional<foundation::Error>&,
                                       const std::optional<std::string>& data) {
        if (!alive.lock()) return;
        receivedServerLog(folder, serverLog, data);
      },
      hooks_.serverLogPort);
}

void KRPageMenu::receivedServerLog(const fs::path& folder, const fs::path& path,
                                   const std::optional<std::string>& data) {
  // A missing answer, or one no larger than the minimum, is not written. Whatever happens here,
  // the steps below still close the tip and pack the local logs.
  if (data && data->size() > kMinServerLogBytes) {
    if (writeAtomically(path, *data)) {
      KLOG_INFO("--生成 Server log 成功--");
    } else {
      KLOG_INFO("xx 生成 Server log 失败 xx");
    }
  }
  auto& tip = GetingLogsWindowController::sharedGetingLogsWindow();
  tip.getingLogs_tipsCircularIndicator()->stopAnimation();
  // The tip is closed before packing, so it is gone by the time the folder is revealed.
  tip.close();
  createZipLog(folder);
}

fs::path KRPageMenu::createZipLog(const fs::path& folder) {
  KRLogExport::RevealFolder reveal = hooks_.revealFolder;
  if (!reveal) {
    reveal = [](const fs::path& f) {
      QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(f.string())));
    };
  }
  return KRLogExport::createZipLog(folder, reveal, hooks_.archiveDone);
}

void KRPageMenu::aboutMenuItemAction() {
  // Null when the view is gone; the About window then opens on its own, not placed relative to a
  // window.
  QWidget* over = view_ ? view_->window() : nullptr;
  if (hooks_.showAbout) {
    hooks_.showAbout(over);
    return;
  }
  auto& about = AboutWindowController::sharedInteractionTipWindow();
  if (over) {
    about.showRelativeToWindow(over);
  } else {
    about.showWindow();
  }
}

void KRPageMenu::nameMenuItemAction() {
  auto& dialog = ModifyDeviceNameWindowController::sharedInteractionTipWindow();
  if (view_) dialog.showRelativeToWindow(view_->window());
  auto name = foundation::UserDefaults::standard().stringForKey(keys::kClientName);
  // The stored name is loaded at each opening, so an edit abandoned earlier does not linger in the
  // box; with no stored name the box is empty.
  dialog.modifyDeviceName_editBox()->setText(QString::fromStdString(name ? *name : ""));
  dialog.modifyDeviceName_editBox()->setFocus();
}

void KRPageMenu::castRequest_autoAcceptMenuItemAction() {
  foundation::UserDefaults::standard().setString(keys::kAutoAccept, "true");
  // The click has already flipped this entry's own mark. Picking the answer that was in force
  // would leave both entries unchecked, and the refresh puts the mark back.
  refreshChecks();
  // Posted after the value is stored, so an observer that reads the setting gets the new one.
  post("castRequestSetChange");
}

void KRPageMenu::castRequest_needAuthMenuItemAction() {
  foundation::UserDefaults::standard().setString(keys::kAutoAccept, "false");
  refreshChecks();
  post("castRequestSetChange");
}

void KRPageMenu::maintainAspectRatioAction() {
  // Any value other than 0 turns into 0, so the setting comes back to one of the two known states.
  int64_t value = krlink::settings::getKeepAspectValue() == 0 ? 1 : 0;
  KLOG_DEBUG("ratio after edit= %d", int(value));
  krlink::settings::setKeepAspectValue(value);
  refreshChecks();
  post("maintainAspectRatioSetChange");
}

void KRPageMenu::touchBackAction() {
  // Only "1" counts as on: "1" becomes "0", and anything else becomes "1".
  std::string value = krlink::settings::getTouchBackValue() == std::string("1") ? "0" : "1";
  KLOG_DEBUG("touch back after edit= %s", value.c_str());
  krlink::settings::setTouchBackValue(value);
  refreshChecks();
  post("touchBackSetChange");
}

void KRPageMenu::allowBackControlAction() {
  input::InputPermission::setProcessTrusted(!input::InputPermission::isProcessTrusted());
  // No notification follows this switch, unlike the others; only the menu's own mark is updated.
  refreshChecks();
}

// The panel is attached to the first anchor that is not null, so the order of anchors_ is the
// order of preference. With none left the whole view serves as the anchor.
void KRPageMenu::buttonExpand_mouseDownOperator() {
  QWidget* anchor = nullptr;
  for (const auto& a : anchors_) {
    if (a) {
      anchor = a;
      break;
    }
  }
  if (!anchor) anchor = view_;
  if (hooks_.showSettings) {
    hooks_.showSettings(anchor);
  } else {
    BriskoSettingsPanelController::sharedPanel().showAttachedToView(anchor);
  }
}

}  // namespace korvia
