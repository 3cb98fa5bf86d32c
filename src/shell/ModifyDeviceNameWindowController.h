#pragma once

#include <QPointer>
#include <functional>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/WindowController.h"
#include "shell/TextFieldExpand.h"

class QLabel;
class QPushButton;

namespace korvia {

// The dialog that edits the sender name, the name receivers list this computer under. One per
// process. At most 30 UTF-16 units, stored trimmed, never empty.
class ModifyDeviceNameWindowController : public ui::WindowController,
                                         public TextFieldExpandOperator {
 public:
  static constexpr int kMaxNameLength = 30;
  static constexpr const char* kFirstRunIdentifier = "firstNoDeviceName";
  // Posted after a new name was stored, so every place that shows it follows at once.
  static constexpr const char* kNameChangedNotification = "clientNameDidChange";

  static ModifyDeviceNameWindowController& sharedInteractionTipWindow();
  // Tells whether the current receiver's command channel is connected (a saved name is then
  // sent to it again). Set by the application once the receiver link is up.
  static void setConnectionCheck(std::function<bool()> check);
  // Drops the shared dialog (tests).
  static void resetShared();

  TextFieldExpand* modifyDeviceName_editBox() const { return editBox_; }
  QPushButton* modifyDeviceName_confirmButton() const { return confirmButton_; }
  QPushButton* modifyDeviceName_cancelButton() const { return cancelButton_; }
  QLabel* modifyDeviceName_InputEmptyTip() const { return emptyTip_; }
  QLabel* modifyDeviceName_tipTittle() const { return title_; }

  // Puts a name into the field, focused and wholly selected, so typing replaces it.
  void presentName(const QString& name);

  void modifyDeviceName_confirmButtonClickAction();
  void modifyDeviceName_inputEnterKeyAction();
  void modifyDeviceName_cancelButtonClickAction();
  void modifyDeviceName_EnterKeyIsUpOperator(int keyCode) override;
  void controlTextDidChange();
  void afterCloseWindowPack();

  ModifyDeviceNameWindowController();
  ~ModifyDeviceNameWindowController() override;

 private:
  void save();
  void markNotFirstTime();

  QLabel* image_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* content_ = nullptr;
  TextFieldExpand* editBox_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QPushButton* confirmButton_ = nullptr;
  QLabel* emptyTip_ = nullptr;
  foundation::Observation closeObservation_;
};

}  // namespace korvia
