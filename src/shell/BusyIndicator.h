#pragma once

#include <QTimer>
#include <QWidget>

namespace korvia {

// A small circular progress indicator: twelve spokes, the bright one going round while it
// animates; hidden when stopped.
class BusyIndicator : public QWidget {
 public:
  explicit BusyIndicator(QWidget* parent = nullptr);
  void startAnimation();
  void stopAnimation();
  bool isAnimating() const { return timer_.isActive(); }
  QSize sizeHint() const override { return {32, 32}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QTimer timer_;
  int step_ = 0;
};

}  // namespace korvia
