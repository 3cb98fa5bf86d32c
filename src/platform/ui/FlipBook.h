#pragma once

#include <QPixmap>
#include <QPointer>
#include <memory>
#include <vector>

#include "platform/foundation/Clock.h"

class QLabel;

namespace foundation {
class Timer;
}

namespace ui {

// Shows a sequence of images in a label, one per interval, on a timer of the main queue (so a
// virtual clock drives it in tests). Stopping (or destroying) it leaves the current frame.
class FlipBook {
 public:
  FlipBook(QLabel* target, std::vector<QPixmap> frames, foundation::Duration interval,
           bool repeats = true);
  ~FlipBook();
  FlipBook(const FlipBook&) = delete;
  FlipBook& operator=(const FlipBook&) = delete;

  void start();
  void stop();
  bool isRunning() const;
  size_t currentFrame() const { return index_; }

 private:
  void step();

  QPointer<QLabel> target_;
  std::vector<QPixmap> frames_;
  foundation::Duration interval_;
  bool repeats_;
  size_t index_ = 0;
  std::shared_ptr<foundation::Timer> timer_;
};

}  // namespace ui
