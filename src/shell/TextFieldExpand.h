#pragma once

#include <QLineEdit>

namespace korvia {

// Receives the key events of a TextFieldExpand; the field's identifier tells the operation.
class TextFieldExpandOperator {
 public:
  virtual ~TextFieldExpandOperator() = default;
  // Return (key code 36) released in the field "modifyDeviceNameEdit".
  virtual void modifyDeviceName_EnterKeyIsUpOperator(int keyCode) {}
};

// The edit field of the dialogs and pages: hands its key events to its delegate, choosing the
// call by the field's identifier.
class TextFieldExpand : public QLineEdit {
 public:
  static constexpr int kReturnKeyCode = 36;
  explicit TextFieldExpand(QWidget* parent = nullptr);
  void setTextFieldExpandDelegate(TextFieldExpandOperator* delegate) { delegate_ = delegate; }
  TextFieldExpandOperator* textFieldExpandDelegate() const { return delegate_; }

 protected:
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  TextFieldExpandOperator* delegate_ = nullptr;
};

}  // namespace korvia
