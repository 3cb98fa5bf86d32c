#pragma once

#include <string>

#include "platform/ui/WindowController.h"

class QLabel;
class QPushButton;

namespace korvia {

// The permission prompt for screen recording ("getPermission_captureScreen") and accessibility
// ("getPermission_remoteControl"); the open button's identifier says which settings page it
// opens. One per process; each showing overwrites the texts and the identifier.
class GetPermissionWindowController : public ui::WindowController {
 public:
  static GetPermissionWindowController& sharedGetPermissionWindow();
  static void resetShared();
  GetPermissionWindowController();

  QLabel* getPermission_imageView() const { return image_; }
  QLabel* getPermission_title() const { return title_; }
  QLabel* getPermission_text() const { return text_; }
  QPushButton* getPermission_openButton() const { return open_; }
  QPushButton* getPermission_closeButton() const { return close_; }

  // Fills the prompt for one purpose (the identifier) with its title key.
  void fill(const std::string& titleKey, const std::string& openIdentifier);
  void getPermission_openButtonClickAction();
  void getPermission_denyButtonClickAction();

 private:
  QLabel* image_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* text_ = nullptr;
  QPushButton* open_ = nullptr;
  QPushButton* close_ = nullptr;
};

}  // namespace korvia
