#pragma once

#include <string>

#include "platform/ui/WindowController.h"

class QLabel;
class QPushButton;

namespace session {

// The owner of the reconnecting window; told when the user gives up reconnecting.
class ReconnectingWindowOperator {
 public:
  virtual ~ReconnectingWindowOperator() = default;
  virtual void reconnecting_cancelButtonClick() {}
};

// The small window shown while a dropped cast is tried again: "attempt n of 5" and Cancel.
// One per process; every attempt rewrites its message in place. Main thread only.
class ReconnectingWindowController : public ui::WindowController {
 public:
  static constexpr int kMaxAttempts = 5;

  static ReconnectingWindowController& sharedReconnectingWindow();
  static void resetShared();

  QLabel* reconnecting_tipContext() const { return text_; }
  QPushButton* reconnecting_cancelButton() const { return cancel_; }
  // Held weakly: the owner clears it before it goes away.
  void setReconnectingWindowDelegate(ReconnectingWindowOperator* delegate) { delegate_ = delegate; }
  ReconnectingWindowOperator* reconnectingWindowDelegate() const { return delegate_; }
  // The message for attempt n of 5, naming the receiver (when known), and the Cancel title.
  void showAttempt(int attempt, const std::string& receiverName = std::string());
  bool isVisible() const;

  // Closes first, then tells the delegate.
  void reconnecting_cancelButtonClickAction();

  ReconnectingWindowController();
  ~ReconnectingWindowController() override;

 private:
  QLabel* text_ = nullptr;
  QPushButton* cancel_ = nullptr;
  ReconnectingWindowOperator* delegate_ = nullptr;
};

}  // namespace session
