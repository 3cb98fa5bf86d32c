#include "shell/TextFieldExpand.h"

#include <QKeyEvent>

namespace korvia {

TextFieldExpand::TextFieldExpand(QWidget* parent) : QLineEdit(parent) {}

void TextFieldExpand::keyReleaseEvent(QKeyEvent* event) {
  QLineEdit::keyReleaseEvent(event);
  bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (isReturn && !event->isAutoRepeat() && objectName() == "modifyDeviceNameEdit" && delegate_) {
    delegate_->modifyDeviceName_EnterKeyIsUpOperator(kReturnKeyCode);
  }
}

}  // namespace korvia
