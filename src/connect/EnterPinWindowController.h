#pragma once

#include <functional>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/WindowController.h"
#include "shell/TextFieldExpand.h"

class QLabel;
class QPushButton;

namespace korvia {

class PinFormatter;

// The password window: one field (digits and Latin letters, at most 8, the formatter's limit),
// Cancel and Confirm. Confirm (or Return, on key-up) hands the text to the result block the
// caller set; an empty text shows the empty-input tip instead. Cancel posts
// "showDev_enterPinWindowIsClose" and "searchDev_enterPinWindowIsClose". Closing any window
// of the application empties the field. One per process.
class EnterPinWindowController : public ui::WindowController, public TextFieldExpandOperator {
 public:
  static constexpr int kMaxPasswordLength = 8;
  static EnterPinWindowController& sharedInteractionTipWindow();
  static void resetShared();
  EnterPinWindowController();
  ~EnterPinWindowController() override;

  QLabel* enterPin_tipTittle() const { return title_; }
  // The title asks for the password of this receiver, in the window and in its title bar. Set
  // before every showing.
  void setReceiverName(const std::string& name);
  TextFieldExpand* enterPin_pinTextField() const { return field_; }
  QPushButton* enterPin_cancelButton() const { return cancel_; }
  QPushButton* enterPin_confirmButton() const { return confirm_; }
  QLabel* enterPin_inputEmptyTip() const { return emptyTip_; }
  PinFormatter* pinFormatter() const { return formatter_; }

  void setPincodeCB(std::function<void(const std::string&)> cb) { pincodeCB_ = std::move(cb); }
  void setTmpEditVal(const std::string& text) { tmpEditVal_ = text; }
  const std::string& tmpEditVal() const { return tmpEditVal_; }

  void controlTextDidChange();
  void enterPin_confirmButtonClickAction();
  void enterPin_cancelButtonClickAction();
  void enterPin_EnterKeyIsUpOperator(int keyCode) override;

 private:
  void confirmCheckPinPack();

  QLabel* title_ = nullptr;
  TextFieldExpand* field_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* confirm_ = nullptr;
  QLabel* emptyTip_ = nullptr;
  PinFormatter* formatter_ = nullptr;
  std::string tmpEditVal_;
  std::function<void(const std::string&)> pincodeCB_;
  foundation::Observation closeObservation_;
};

}  // namespace korvia
