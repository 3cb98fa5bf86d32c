#pragma once

#include <QLineEdit>
#include <functional>

#include "preview/PreviewRules.h"

namespace preview {

// The hidden field that holds the keyboard focus in the portrait window: typed text and the
// editing keys Return, Backspace and Delete reach the receiver through it.
class TextFieldInput : public QLineEdit {
 public:
  explicit TextFieldInput(QWidget* parent = nullptr);
  // The editing key released (Return, Backspace, Delete; others are Other).
  std::function<void(rules::EditingKey)> normal_inputKey;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
};

}  // namespace preview
