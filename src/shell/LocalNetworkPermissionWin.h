#pragma once

#include "platform/ui/WindowController.h"

class QLabel;
class QPushButton;

namespace korvia {

// The local-network tip of the connect flows: explains the permission and offers to open its
// settings page. One per process; a second request re-centres and shows the same window.
class LocalNetworkPermissionWin : public ui::WindowController {
 public:
  static LocalNetworkPermissionWin& sharedTipWindow();
  static void resetShared();
  LocalNetworkPermissionWin();

  QLabel* tvLocalNetworkTips() const { return tips_; }
  QPushButton* btnLocalNetworkCancel() const { return cancel_; }
  QPushButton* btnLocalNetworkGo() const { return go_; }

  void localNetworkGoClick();
  void localNetworkCancelClick();

 private:
  QLabel* tips_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* go_ = nullptr;
};

// Shows the shared local-network tip centred over the window.
void showLocalNetworkPermissionAlert(QWidget* window);

}  // namespace korvia
