#pragma once

#include "files/FileSharingModel.h"
#include "session/SessionServices.h"
#include "session/files/ConnectSucFileShareController.h"

namespace session {

// The file exchange as the connected session sees it (SessionServices::files): the set-up
// starts the file server and takes the receiver's offers, the disconnect closes the chooser and
// stops the server, so nothing is served once the connection is gone. One per connection; the
// connected screen reaches the file-share action through controller().
class SessionFileSharing : public FileSharing {
 public:
  explicit SessionFileSharing(
      krfiles::FileSharingModel::Environment env = krfiles::FileSharingModel::live());
  void initHttpServer() override { controller_.initHttpServer(); }
  void closeFilePanel() override { controller_.stopHttpServer(); }
  // The moderator's warnings go through the screen's shared warning dialog, and its file-share
  // rule through the screen's own moderator requests when it has them.
  void attachHost(const SessionHost& host) override {
    controller_.setWarningPresenter(host.warn);
    if (host.fileShareModeratorRule)
      controller_.setModeratorFileShareRule(host.fileShareModeratorRule);
  }
  void fileShareButtonClick() override { controller_.fileShareButtonClickPack(); }
  void shareFileItemsPack() override { controller_.shareFileItemsPack(); }
  korvia::ConnectSucFileShareController& controller() { return controller_; }

 private:
  korvia::ConnectSucFileShareController controller_;
};

}  // namespace session
