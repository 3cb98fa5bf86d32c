/*
 * Connects file sharing with its windows, in both directions. To send, a click is checked by the
 * model, may pass the moderator's rule, and opens a file chooser whose result goes back to the
 * model as an offer. To receive, a "requestShareFile" notification is moved to the main queue,
 * checked by the model and shown in the shared receive window, whose answers return here as its
 * delegate. The model makes the decisions; this class keeps at most one chooser, and callbacks
 * that may run late check alive_ before touching it.
 */
#include "session/files/ConnectSucFileShareController.h"

#include <QComboBox>
#include <QFileDialog>
#include <QMainWindow>
#include <QStringList>
#include <any>

#include "link/store/KRShareFileTypes.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/WindowPlacement.h"
#include "shell/KorviaGlobalUI.h"

namespace korvia {

using krfiles::FileSharingModel;

ConnectSucFileShareController::ConnectSucFileShareController(QWidget* screenView,
                                                             FileSharingModel::Environment env)
    : screenView_(screenView), model_(std::move(env)) {}

// Lets go of whatever could still call back into this object.
ConnectSucFileShareController::~ConnectSucFileShareController() {
  *alive_ = false;
  auto& window = ReceiveFileWindowController::sharedReceiveFileWindow();
  // The receive window is shared, so its delegate is cleared only if it is still this controller;
  // another may have taken it over.
  if (window.delegate() == this) window.setDelegate(nullptr);
  if (shareFilePanel_) {
    // Deleting the chooser does not go through chooserFinished(), so the mouse setting made when
    // it opened is undone here.
    KorviaGlobalUI::setIgnoreWindowMouseEvent(false);
    delete shareFilePanel_.data();
  }
}

// Start this before offers are expected: it loads the file types, starts the model's server and
// begins listening.
void ConnectSucFileShareController::initHttpServer() {
  fileTypes_ = krlink::KRShareFileTypes::getSupportedShareFileTypes();
  model_.initHttpServer();
  ReceiveFileWindowController::sharedReceiveFileWindow().setDelegate(this);
  std::weak_ptr<bool> alive = alive_;
  offerObservation_ = foundation::NotificationCenter::defaultCenter().addObserver(
      "requestShareFile", [this, alive](const foundation::Notification& note) {
        // The pointer form of any_cast gives null for another type instead of throwing, so a
        // notification with a different payload is ignored.
        const auto* message = std::any_cast<nlohmann::json>(&note.object);
        if (!message) return;
        // The notification is only borrowed for this call, so the queued block takes its own copy
        // of the message.
        nlohmann::json copy = *message;
        // The controller may be destroyed before the main queue gets to the block; the expired
        // pointer then keeps it from using a dangling this.
        foundation::DispatchQueue::main().async([this, alive, copy] {
          if (!alive.expired()) requestShareFile(copy);
        });
      });
}

// Listening ends first, so no new offer arrives during the shutdown. Rejecting the chooser runs
// chooserFinished() with a refusal, which offers nothing and restores the mouse setting while the
// model is still running.
void ConnectSucFileShareController::stopHttpServer() {
  offerObservation_ = {};
  if (shareFilePanel_) shareFilePanel_->reject();
  model_.stopHttpServer();
}

void ConnectSucFileShareController::fileShareButtonClickPack() {
  auto device = model_.currentDevice();
  bool visible = shareFilePanel_ && shareFilePanel_->isVisible();
  // The device may be null here. ModeratorRule is the one answer that needs it, since
  // applyModeratorRule() is given a reference.
  switch (FileSharingModel::fileShareAction(device.get(), visible)) {
    case FileSharingModel::FileShareAction::CrossNetworkForbidden:
      KLOG_INFO("Current device is tvMirrorCrossNetworkMode, not support file share!");
      if (warn_) warn_("FileShare_Cross_Forbid", "ConfirmButton", "forbid_fileshare_forCross");
      return;
    case FileSharingModel::FileShareAction::Nothing: return;
    case FileSharingModel::FileShareAction::ModeratorRule:
      // A rule that was set from outside replaces the built-in one.
      if (moderatorRule_) {
        moderatorRule_();
      } else {
        applyModeratorRule(*device);
      }
      return;
    case FileSharingModel::FileShareAction::OpenChooser: shareFileItemsPack(); return;
  }
}

// Chooses between a refusal, the chooser and a request to the moderator. In the last case no
// chooser opens here; it waits for the answer.
void ConnectSucFileShareController::applyModeratorRule(const krlink::Device& device) {
  using Rule = FileSharingModel::ModeratedFileShare;
  switch (FileSharingModel::moderatedFileShareAction(device.sendfileModel, device.veskoSafetyVer)) {
    case Rule::Forbidden:
      if (warn_) warn_("Master_Forbid", "ConfirmButton", "fileShare_forbid");
      return;
    case Rule::OpenChooser: shareFileItemsPack(); return;
    case Rule::RequestApproval:
      // The moderator's answer ("replyCastRequest") opens the chooser through the connected
      // screen, which owns the warning it closes.
      model_.requestFileShareApproval();
      if (warn_) warn_("Master_Request", "CancelButton", "fileShare_initiativeRequest");
      return;
    case Rule::Nothing: return;
  }
}

void ConnectSucFileShareController::shareFileItemsPack() {
  if (shareFilePanel_) return;  // one chooser at a time
  // Covers a click that comes before initHttpServer() has filled the list.
  if (fileTypes_.empty()) fileTypes_ = krlink::KRShareFileTypes::getSupportedShareFileTypes();
  auto* panel = new QFileDialog(nullptr, ui::LQ("FileShare_ChooserTitle"));
  ui::setIdentifier(panel, "shareFilePanel");
  ui::setWindowClass(panel, "ShareFilePanel");
  panel->setAttribute(Qt::WA_DeleteOnClose);
  // The desktop's own chooser where the platform theme offers one, Qt's otherwise; it opens
  // in the user's home folder, not wherever the program was started from.
  panel->setFileMode(QFileDialog::ExistingFile);
  panel->setAcceptMode(QFileDialog::AcceptOpen);
  panel->setDirectory(QString::fromStdString(foundation::Paths::home().string()));
  QStringList patterns;
  // A type "pdf" becomes "*.pdf"; joined with spaces, the patterns form one filter. The second
  // filter admits any file, so the model still has to judge what was chosen.
  for (const auto& type : fileTypes_) patterns << QString::fromStdString("*." + type);
  // The filters go by their names: the list of every file type a receiver takes is no name.
  panel->setOption(QFileDialog::HideNameFilterDetails);
  panel->setNameFilters({ui::LQ("FileShare_FilterName") + " (" + patterns.join(' ') + ")",
                         ui::LQ("FileShare_AllFilesFilter") + " (*)"});
  panel->setWindowFlag(Qt::WindowStaysOnTopHint, true);  // floating, like the original's level 3
  // Qt's own chooser (where the desktop has none): the folder may be deep, and its box would
  // size itself to the path and open wider than any screen; the filters' box fits its names
  // whole at any size of the window.
  if (auto* folders = panel->findChild<QComboBox*>("lookInCombo")) {
    folders->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    folders->setMinimumContentsLength(24);
  }
  if (auto* types = panel->findChild<QComboBox*>("fileTypeCombo")) {
    // The policy is set first because the size hint on the next line depends on it.
    types->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    types->setMinimumWidth(types->sizeHint().width());
  }
  // Desktops resize windows by their frames; the grip would lie over the buttons.
  panel->setSizeGripEnabled(false);
  ui::placeInAvailableGeometry(panel, QSize(720, 460));
  shareFilePanel_ = panel;
  KLOG_INFO("Share items be clicked!!!");
  // Has to be undone on every way out: chooserFinished() does it when the dialog ends, the
  // destructor when it is deleted early.
  KorviaGlobalUI::setIgnoreWindowMouseEvent(true);
  std::weak_ptr<bool> alive = alive_;
  // With the panel as context the connection ends with it; the weak pointer covers the controller
  // going first.
  QObject::connect(panel, &QFileDialog::finished, panel, [this, alive](int result) {
    if (!alive.expired()) chooserFinished(result);
  });
  // Returns at once; the result arrives through the finished signal connected above.
  panel->open();
}

void ConnectSucFileShareController::chooserFinished(int result) {
  QFileDialog* panel = shareFilePanel_;
  // Accepting without a selected file counts as cancelling.
  if (panel && result == QDialog::Accepted && !panel->selectedFiles().isEmpty()) {
    std::filesystem::path chosen = panel->selectedFiles().front().toStdString();
    if (!model_.offerFile(chosen)) KLOG_WARN("file share: the chosen file was not offered");
  }
  KorviaGlobalUI::setIgnoreWindowMouseEvent(false);
  // Cleared before closing, so a repeated call finds no panel and cannot offer the file twice.
  // Closing then deletes the dialog, as WA_DeleteOnClose asks.
  shareFilePanel_ = nullptr;
  if (panel) panel->close();
}

void ConnectSucFileShareController::requestShareFile(const nlohmann::json& message) {
  auto offer = model_.requestShareFile(message);
  // The model turned the message down, so no window appears.
  if (!offer) return;
  auto& window = ReceiveFileWindowController::sharedReceiveFileWindow();
  // Taken again for each offer, since the shared window may have been given another delegate
  // meanwhile.
  window.setDelegate(this);
  QWidget* parent =
      screenView_ ? screenView_->window() : static_cast<QWidget*>(KorviaGlobalUI::getOnlyWindow());
  if (parent) {
    window.showRelativeToWindow(parent);
  } else {
    window.showWindow();
  }
  auto device = model_.currentDevice();
  // If the device has gone by now, the offer is still shown, with an empty sender name.
  window.updateUI(device ? device->mDevicename : std::string(), offer->name, offer->url);
  window.setLevel(ui::WindowLevel::Floating);
}

// The receive window reports the user's answer here, and the download's progress below; both go to
// the model unchanged.
void ConnectSucFileShareController::buttonClickEvent(long answer) {
  model_.buttonClickEvent(answer);
}

void ConnectSucFileShareController::downloadStatChanged(long status) {
  model_.downloadStatChanged(status);
}

}  // namespace korvia
