#pragma once

#include <QFileDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "files/FileSharingModel.h"
#include "platform/foundation/NotificationCenter.h"
#include "shell/receivefile/ReceiveFileWindowController.h"

class QWidget;

namespace korvia {

// The connected screen's file sharing: the file server from set-up to disconnect, the
// file-share action with its chooser, and a file the receiver offers shown in the receive
// window with the answers going back to the receiver. The connected screen owns one per
// connection and forwards its file-share button here. Main thread only.
class ConnectSucFileShareController : public ReceiveFileWinOperator {
 public:
  // The warning dialog of the moderator rules: text key, button key, button identifier.
  using WarningPresenter = std::function<void(
      const std::string& textKey, const std::string& buttonKey, const std::string& identifier)>;

  // `screenView` is the connected screen's view (the receive window is centred over its
  // window); it may go first.
  ConnectSucFileShareController(QWidget* screenView, krfiles::FileSharingModel::Environment env);
  ~ConnectSucFileShareController() override;

  // Set-up: supported types, the server, the receive window's delegate, and the receiver's
  // offers ("requestShareFile") observed.
  void initHttpServer();
  // Disconnect: the offer is withdrawn, the server stops, the chooser closes.
  void stopHttpServer();

  // The file-share button (home screen, source picker, older panel).
  void fileShareButtonClickPack();
  // Opens the file chooser (also when the moderator approves a file-share request).
  void shareFileItemsPack();
  static std::string getMimeTypeByURL(const std::string& url) {
    return krfiles::FileSharingModel::getMimeTypeByURL(url);
  }
  // A "requestShareFile" message of the receiver.
  void requestShareFile(const nlohmann::json& message);

  // The moderated step of the file-share action, when the connected screen runs it itself;
  // without one the moderator's file-share table is applied here (applyModeratorRule).
  void setModeratorFileShareRule(std::function<void()> rule) { moderatorRule_ = std::move(rule); }
  // Shows a warning (and closes any request dialog first); without one the warning is logged.
  void setWarningPresenter(WarningPresenter presenter) { warn_ = std::move(presenter); }

  QFileDialog* shareFilePanel() const { return shareFilePanel_; }
  const std::vector<std::string>& fileTypes() const { return fileTypes_; }
  krfiles::FileSharingModel& model() { return model_; }

  // ReceiveFileWinOperator
  void buttonClickEvent(long answer) override;
  void downloadStatChanged(long status) override;

 private:
  void chooserFinished(int result);
  void applyModeratorRule(const krlink::Device& device);

  QPointer<QWidget> screenView_;
  krfiles::FileSharingModel model_;
  std::vector<std::string> fileTypes_;
  QPointer<QFileDialog> shareFilePanel_;
  std::function<void()> moderatorRule_;
  WarningPresenter warn_;
  foundation::Observation offerObservation_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvia
