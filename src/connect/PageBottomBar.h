#pragma once

#include <QWidget>

class QAbstractButton;
class QHBoxLayout;
class QLabel;

namespace korvia {

// The bottom bar of the pages before a connection (welcome, list, IP/PIN, history): the network
// in the middle (a dot, its name, a Wi-Fi or Ethernet icon), trailing controls and the gear at
// the right end. One bar, so every page shows it the same way.
class PageBottomBar : public QWidget {
 public:
  static constexpr int kHeight = 36;

  // `gear` becomes the bar's gear (the pages' own button classes); none: a plain one.
  explicit PageBottomBar(QWidget* parent = nullptr, QAbstractButton* gear = nullptr);
  // No network hides the dot, the name and the icon.
  void setNetwork(bool connected, const QString& label, bool wired);
  // Before the gear, e.g. the history link.
  void addTrailing(QWidget* widget);
  QAbstractButton* gearButton() const { return gear_; }
  QWidget* networkGroup() const { return group_; }
  QWidget* networkDot() const { return dot_; }
  QLabel* networkLabel() const { return label_; }
  QLabel* networkIcon() const { return icon_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* group_;
  QWidget* dot_;
  QLabel* label_;
  QLabel* icon_;
  QHBoxLayout* trailing_;
  QAbstractButton* gear_;
};

}  // namespace korvia
