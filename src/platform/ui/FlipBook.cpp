/*
 * Steps through the frames on a repeating main-queue timer that start creates and stop discards;
 * step shows the next frame for as long as the label exists.
 */
#include "platform/ui/FlipBook.h"

#include <QLabel>

#include "platform/foundation/Scheduler.h"

namespace ui {

FlipBook::FlipBook(QLabel* target, std::vector<QPixmap> frames, foundation::Duration interval,
                   bool repeats)
    : target_(target), frames_(std::move(frames)), interval_(interval), repeats_(repeats) {}

FlipBook::~FlipBook() { stop(); }

void FlipBook::start() {
  // A restart drops the running timer first, so two never step at once.
  stop();
  if (frames_.empty()) return;
  index_ = 0;
  if (target_) target_->setPixmap(frames_[0]);
  // The timer lives no longer than this object, so the raw capture is safe.
  timer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(), interval_, true,
                                       [this] { step(); });
}

void FlipBook::stop() {
  if (timer_) timer_->invalidate();
  timer_.reset();
}

bool FlipBook::isRunning() const { return timer_ && timer_->isValid(); }

void FlipBook::step() {
  // Three frames go 0, 1, 2 and back to 0 when repeating; otherwise the tick after frame 2 stops
  // the timer.
  if (index_ + 1 >= frames_.size()) {
    if (!repeats_) {
      stop();
      return;
    }
    index_ = 0;
  } else {
    ++index_;
  }
  if (target_) target_->setPixmap(frames_[index_]);
}

}  // namespace ui
