#pragma once

#include <functional>
#include <optional>

class QDialog;

namespace ui {

// Runs a dialog modally and returns its result code. Tests install a hook that answers for the
// dialog (a result) instead of waiting for a user; a hook that answers nothing lets the dialog
// run as usual.
class ModalRun {
 public:
  using Hook = std::function<std::optional<int>(QDialog*)>;
  static int run(QDialog* dialog);
  static void setHook(Hook hook);
};

}  // namespace ui
