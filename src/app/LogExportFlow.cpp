/*
 * Runs a log export from the question of where to save to the window that tells the outcome.
 * start() gets a destination, shows the collecting window and hands the archive path to
 * KRLogExport, whose callback closes that window, then fills and shows the result window. The
 * static hooks can replace the save dialog and the folder opener; each is looked up at the moment
 * of use, with the desktop's own as fallback. Both windows are shared instances, so the callback
 * fetches them again rather than holding references.
 */
#include "app/LogExportFlow.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include "link/store/KRLogArchive.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/Assets.h"
#include "platform/ui/WindowController.h"
#include "services/KRLogExport.h"
#include "shell/BusyIndicator.h"
#include "shell/GetingLogsWindowController.h"
#include "shell/TipWindowSupport.h"
#include "shell/TwoButtonTipWindow.h"

namespace korvia {

namespace fs = std::filesystem;

namespace {

std::unique_ptr<LogExportResultWindowController>& resultWindowInstance() {
  return ui::windowHolder<LogExportResultWindowController>();
}

LogExportFlow::Hooks& hooks() {
  static LogExportFlow::Hooks h;
  return h;
}

fs::path askWithSaveDialog(QWidget* over, const fs::path& suggested) {
  // The desktop's own dialog where the platform theme offers one.
  QString chosen = QFileDialog::getSaveFileName(
      over ? over->window() : nullptr, ui::LQ("LogExport_SaveTitle"),
      QString::fromStdString(suggested.string()), ui::LQ("LogExport_ZipFilter") + " (*.zip)");
  // A cancelled dialog gives an empty string and so an empty path, which start() takes as the sign
  // to stop.
  return chosen.toStdString();
}

void openWithDesktop(const fs::path& folder) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

}  // namespace

LogExportResultWindowController& LogExportResultWindowController::sharedResultWindow() {
  // The holder is empty on first use and again after resetShared(); either way a new window is
  // built and its release registered. A reference kept from before a reset dangles.
  if (!resultWindowInstance()) {
    resultWindowInstance() = std::make_unique<LogExportResultWindowController>();
    ui::releaseWithApplication(&LogExportResultWindowController::resetShared);
  }
  return *resultWindowInstance();
}

void LogExportResultWindowController::resetShared() { resultWindowInstance().reset(); }

LogExportResultWindowController::LogExportResultWindowController()
    : ui::WindowController("LogExportResultWindowController", QSize(460, 170), tipwindow::frame()) {
  auto tip = tipwindow::buildTwoButtonTip(tipwindow::frameOf(*this), QString(),
                                          ui::LQ("LogExport_OpenFolder"), "logExport_openFolder",
                                          ui::LQ("LogExport_Close"), "logExport_ok");
  tipsLabel_ = tip.text;
  // The two-button tip's cancel button serves as Open Folder here and its confirm button as Close.
  openFolderBtn_ = tip.cancel;
  okBtn_ = tip.confirm;
  // The path can be selected and copied.
  tipsLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setDefaultButton(okBtn_);
  QObject::connect(okBtn_, &QPushButton::clicked, [this] { close(); });
  QObject::connect(openFolderBtn_, &QPushButton::clicked, [this] {
    if (openFolder_) openFolder_(folder_);
    close();
  });
}

LogExportResultWindowController::~LogExportResultWindowController() = default;

void LogExportResultWindowController::showResult(bool ok, const fs::path& archive) {
  // Kept for a later click on Open Folder: /home/u/a.zip gives /home/u. The window is reused, so
  // folder, text and button visibility are set on every call; otherwise a success after a failure
  // would still lack the button.
  folder_ = archive.parent_path();
  tipsLabel_->setText(QString::fromStdString(
      ui::Localization::format(ok ? "LogExport_Saved" : "LogExport_Failed", {archive.string()})));
  openFolderBtn_->setVisible(ok);
}

void LogExportFlow::setHooks(Hooks h) { hooks() = std::move(h); }

fs::path LogExportFlow::suggestedPath(foundation::WallTime now) {
  // The desktop folder only when the user has one; asking must not make it.
  fs::path home = foundation::Paths::home();
  std::error_code ec;
  // With an error_code, is_directory returns false instead of throwing when the folder can't be
  // examined, so home is used.
  fs::path folder = fs::is_directory(home / "Desktop", ec) ? home / "Desktop" : home;
  return folder / krlink::KRLogArchive::clientLogArchiveName(now);
}

void LogExportFlow::start(QWidget* over) {
  auto choose = hooks().chooseDestination ? hooks().chooseDestination : askWithSaveDialog;
  fs::path archive = choose(over, suggestedPath(foundation::wallNow()));
  if (archive.empty()) return;  // cancelled
  // The match is exact and the ending is appended, not replaced: "logs.tar" becomes
  // "logs.tar.zip".
  if (archive.extension() != ".zip") archive += ".zip";
  KLOG_INFO("log export to %s", archive.c_str());

  auto& collecting = GetingLogsWindowController::sharedGetingLogsWindow();
  if (over) {
    collecting.showRelativeToWindow(over->window());
  } else {
    collecting.showWindow();
  }
  collecting.setLevel(ui::WindowLevel::Floating);
  collecting.getingLogs_tipsCircularIndicator()->startAnimation();

  QWidget* parent = over ? over->window() : nullptr;
  // The window may be destroyed before the export reports back; the pointer is then null and the
  // result shows without an anchor.
  QPointer<QWidget> anchor(parent);
  KRLogExport::exportTo(archive, [anchor](bool ok, const fs::path& written) {
    auto& tip = GetingLogsWindowController::sharedGetingLogsWindow();
    tip.getingLogs_tipsCircularIndicator()->stopAnimation();
    tip.close();
    if (!ok) KLOG_ERROR("log export to %s failed", written.c_str());
    auto& result = LogExportResultWindowController::sharedResultWindow();
    result.setOpenFolder(hooks().openFolder ? hooks().openFolder : openWithDesktop);
    result.showResult(ok, written);
    if (anchor) {
      result.showRelativeToWindow(anchor);
    } else {
      result.showWindow();
    }
    result.setLevel(ui::WindowLevel::Floating);
  });
}

}  // namespace korvia
