#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/WindowController.h"

class QLabel;
class QPushButton;

namespace korvia {

class LinkTextField;
class UpdateDetailDialog;

// What the About window asks of the update check. Its outcomes come back as notifications:
// "noNeedUpdate", "update_requestFail" (user info "notConfigured": no service to ask),
// "popUpdateDialog" (object: the update text as std::string), "TerminateSelfForUpdate".
struct AboutUpdateActions {
  std::function<void(int mode)> getSoftwareUpdate;  // mode 1: asked from the About window
  std::function<void()> UpdateSoftware;
};

// The About window: name, version, icon, copyright lines, and a hand-started update check
// whose outcome shows as a one-line tip or the update-available dialog. One per process; its
// observers stay after the window closes, so a late outcome still shows.
class AboutWindowController : public ui::WindowController {
 public:
  static AboutWindowController& sharedInteractionTipWindow();
  static void resetShared();
  // The application binds the update controller; without it a check reports a failed query.
  static void setUpdateActions(AboutUpdateActions actions);
  AboutWindowController();
  ~AboutWindowController() override;

  QLabel* about_windowTipTittle() const { return heading_; }
  QLabel* about_appName() const { return appName_; }
  QLabel* about_appVersion() const { return version_; }
  QLabel* about_copyRightOne() const { return copyRightOne_; }
  LinkTextField* about_copyRightTwo() const { return copyRightTwo_; }
  QLabel* about_imageView() const { return image_; }
  QPushButton* about_versionUpdateButton() const { return updateButton_; }
  QPushButton* about_privacyPolicyButton() const { return privacyButton_; }
  QPushButton* about_serviceAgreementButton() const { return serviceButton_; }
  UpdateDetailDialog* updateDialog() const { return updateDialog_.get(); }

  // The name and version shown ("CFBundleDisplayName" when not empty, else "CFBundleName").
  static std::string displayName(const std::string& bundleDisplayName,
                                 const std::string& bundleName);

  void versionUpdateButtonClickAction();
  void UpdateNotificationReceived();
  void showUpdatingTipsWindow();
  void creatOtherTipWindow(const std::string& text, const std::string& buttonTitle,
                           const std::string& buttonIdentifier);
  void StartUpdate();
  void windowWillClose();

 private:
  void noNeedUpdate();
  void update_requestFail(bool notConfigured);
  void popUpdateDialog(const std::string& text);

  QLabel* heading_ = nullptr;
  QLabel* appName_ = nullptr;
  QLabel* version_ = nullptr;
  QLabel* copyRightOne_ = nullptr;
  QLabel* separate_ = nullptr;
  LinkTextField* copyRightTwo_ = nullptr;
  QLabel* image_ = nullptr;
  QPushButton* updateButton_ = nullptr;
  QPushButton* privacyButton_ = nullptr;
  QPushButton* serviceButton_ = nullptr;
  std::unique_ptr<UpdateDetailDialog> updateDialog_;
  std::vector<foundation::Observation> observations_;
};

}  // namespace korvia
