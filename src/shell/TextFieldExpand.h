#pragma once

#include <QLineEdit>
#include <QPointF>
#include <memory>
#include <vector>

namespace foundation {
class Timer;
}

namespace korvia {

// Receives the events of a TextFieldExpand; the field's identifier tells the operation. Every
// operation is optional.
class TextFieldExpandOperator {
 public:
  virtual ~TextFieldExpandOperator() = default;
  // Return (key code 36) released in "showDeviceIpOrPinEdit", focus and clicks there.
  virtual void show_EnterKeyIsUpOperator(int keyCode) {}
  virtual void show_becomeFirstResponderOperator() {}
  virtual void show_resignFirstResponderOperator() {}
  virtual void show_TextFieldMouseDownOperator(QPointF location) {}
  // The same for "searchDeviceIpOrPinEdit".
  virtual void search_EnterKeyIsUpOperator(int keyCode) {}
  virtual void search_becomeFirstResponderOperator() {}
  virtual void search_resignFirstResponderOperator() {}
  virtual void search_TextFieldMouseDownOperator(QPointF location) {}
  // Return released in "modifyDeviceNameEdit" and in "enterIpNameEdit".
  virtual void modifyDeviceName_EnterKeyIsUpOperator(int keyCode) {}
  virtual void enterPin_EnterKeyIsUpOperator(int keyCode) {}
};

// The edit field of the dialogs and pages: hands Return (on key-up), focus changes and clicks
// to its delegate, choosing the call by the field's identifier. A click reaches the delegate
// 0.1 s later (on the scheduler), each click with its own timer.
class TextFieldExpand : public QLineEdit {
 public:
  static constexpr int kReturnKeyCode = 36;
  static constexpr double kMouseDownDelay = 0.1;
  explicit TextFieldExpand(QWidget* parent = nullptr);
  ~TextFieldExpand() override;
  void setTextFieldExpandDelegate(TextFieldExpandOperator* delegate) { delegate_ = delegate; }
  TextFieldExpandOperator* textFieldExpandDelegate() const { return delegate_; }

  // The events as the handlers pass them on, callable directly by tests.
  void returnKeyUp();
  void becameFirstResponder();
  void resignedFirstResponder();
  void mouseDownAt(QPointF location);

 protected:
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  TextFieldExpandOperator* delegate_ = nullptr;
  std::vector<std::shared_ptr<foundation::Timer>> clickTimers_;
};

}  // namespace korvia
