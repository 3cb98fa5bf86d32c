#pragma once

#include <QLabel>
#include <QPointer>
#include <functional>
#include <memory>

#include "platform/ui/StyledView.h"
#include "platform/ui/Toast.h"
#include "shell/ToastConfig.h"

namespace foundation {
class Timer;
}

namespace korvia {

// Shows short messages near the top of a view, one at a time for the whole process; each goes
// away on its own after its duration. Main thread only.
//
// Where the view holds a ui::ToastArea (a slot in its layout that keeps its room), the message
// goes there, covering and moving nothing; elsewhere it floats at the view's top centre, over
// the content (marked as an overlay for the layout check).
class ToastManager {
 public:
  static ToastManager& sharedManager();

  void showToastInView(QWidget* host, const ToastConfig& config);
  // Replaces whatever toast is shown (in any view); the replaced toast's completion runs first.
  void showToastInView(QWidget* host, const ToastConfig& config, std::function<void()> completion);
  // Removes the current toast at once and runs its completion.
  void hideToast();
  // The same, only when the current toast lies inside `host` (a page going away takes its
  // messages with it) or shows exactly `text` (a message whose state has ended).
  void hideToastInView(const QWidget* host);
  void hideToastWithText(const std::string& text);

  // The toast now shown, or null; its icon and text labels (tests read the layout).
  ui::StyledView* currentToastView() const { return toast_; }
  QLabel* currentIconView() const { return icon_; }
  QLabel* currentTextLabel() const { return label_; }
  // The slot the current toast is shown in, or null when it floats.
  ui::ToastArea* currentToastArea() const { return area_; }

 private:
  ToastManager() = default;

  QPointer<ui::StyledView> toast_;
  QPointer<QLabel> icon_;
  QPointer<QLabel> label_;
  QPointer<ui::ToastArea> area_;
  std::shared_ptr<foundation::Timer> dismissTimer_;
  std::function<void()> completion_;
};

}  // namespace korvia
