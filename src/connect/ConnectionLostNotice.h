#pragma once

#include <QWidget>
#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace korvia {

// The word that a connection was lost, on a page the user lands on after it: the text and a
// Dismiss button. It stays until the user dismisses it or connects again, whatever page
// discovery shows meanwhile (both pages before a connection carry one).
class ConnectionLostNotice final : public QWidget {
 public:
  // `labelName` names the text label (tests and the page's driver find it by it).
  ConnectionLostNotice(QWidget* parent, const char* labelName, const char* dismissId);
  QLabel* label() const { return label_; }
  QPushButton* dismissButton() const { return dismiss_; }
  void say(const std::string& text);
  void clear();
  bool saying() const { return !isHidden(); }
  // Told when the user dismisses it.
  void setOnDismiss(std::function<void()> handler) { onDismiss_ = std::move(handler); }

 private:
  QLabel* label_ = nullptr;
  QPushButton* dismiss_ = nullptr;
  std::function<void()> onDismiss_;
};

}  // namespace korvia
