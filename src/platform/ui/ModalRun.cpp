/*
 * Runs a dialog modally unless a process-wide hook answers first; a null dialog counts as
 * rejected.
 */
#include "platform/ui/ModalRun.h"

#include <QDialog>

namespace ui {

namespace {
ModalRun::Hook& hook() {
  static ModalRun::Hook h;
  return h;
}
}  // namespace

int ModalRun::run(QDialog* dialog) {
  if (!dialog) return QDialog::Rejected;
  if (hook()) {
    if (auto answer = hook()(dialog)) {
      // exec() is skipped here, so the answer is stored for later calls to result().
      dialog->setResult(*answer);
      return *answer;
    }
  }
  return dialog->exec();
}

void ModalRun::setHook(Hook h) { hook() = std::move(h); }

}  // namespace ui
