#include "preview/ui/TextFieldInput.h"

#include <QKeyEvent>

namespace preview {

TextFieldInput::TextFieldInput(QWidget* parent) : QLineEdit(parent) {
  // Never seen: one point in the corner, under the picture that is laid over it, taking the
  // keys while it has the focus.
  setFrame(false);
  setGeometry(0, 0, 1, 1);
  setProperty("korviaOverlay", true);
  lower();
}

void TextFieldInput::keyPressEvent(QKeyEvent* event) {
  // The editing keys go out as key codes on release; they never edit the (empty) field.
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Backspace:
    case Qt::Key_Delete: event->accept(); return;
    default: QLineEdit::keyPressEvent(event);
  }
}

void TextFieldInput::keyReleaseEvent(QKeyEvent* event) {
  rules::EditingKey key = rules::EditingKey::Other;
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: key = rules::EditingKey::Return; break;
    case Qt::Key_Backspace: key = rules::EditingKey::Backspace; break;
    case Qt::Key_Delete: key = rules::EditingKey::ForwardDelete; break;
    default: break;
  }
  if (!event->isAutoRepeat() && normal_inputKey) normal_inputKey(key);
  QLineEdit::keyReleaseEvent(event);
}

}  // namespace preview
