/*
 * Drives the panel's thumbnail captures and its sharing clock, both from timers on the main queue.
 * Each timer callback holds a weak_ptr to alive_ and does nothing once its owner is gone. A
 * capture runs from start through captureOnce to a handler that compares generation_, which stop
 * advances. The clock works from start_ and pausedAt_, and its text is computed anew at each tick.
 */
#include "session/CastActivePreview.h"

#include "cast/ScaledPreviewImage.h"
#include "platform/foundation/DispatchQueue.h"
#include "session/SharingPanelRules.h"

namespace session {

CastActivePreview::CastActivePreview(Hooks hooks) : hooks_(std::move(hooks)) {}

CastActivePreview::~CastActivePreview() {
  // Reset first, so a delayed block still queued finds its weak_ptr expired and does not touch
  // this object.
  alive_.reset();
  stop();
}

void CastActivePreview::start(bool immediate) {
  if (!source_ && hooks_.makeSource) source_ = hooks_.makeSource();
  std::weak_ptr<bool> alive = alive_;
  if (immediate) {
    captureOnce();
  } else {
    foundation::DispatchQueue::main().asyncAfter(foundation::seconds(kFirstCaptureDelaySeconds),
                                                 [this, alive] {
                                                   if (alive.lock() && hooks_.panelVisible())
                                                     captureOnce();
                                                 });
  }
  // A second start without a stop keeps the running timer, so periodic captures do not double up.
  if (!timer_) {
    timer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                         foundation::seconds(kPeriodSeconds), true, [this, alive] {
                                           if (alive.lock()) captureOnce();
                                         });
  }
}

void CastActivePreview::stop() {
  if (timer_) timer_->invalidate();
  timer_.reset();
  if (source_) source_->invalidate();
  source_.reset();
  capturing_ = false;
  ++generation_;
}

void CastActivePreview::captureOnce() {
  if (capturing_ || !source_ || !hooks_.panelVisible()) return;
  // Set before the request, so a source that answers at once clears the mark instead of leaving it
  // stuck.
  capturing_ = true;
  std::weak_ptr<bool> alive = alive_;
  uint64_t generation = generation_;
  auto handler = [this, alive, generation](std::optional<media::RgbaImage> image) {
    if (!alive.lock() || generation != generation_) return;
    capturing_ = false;
    auto scaled = cast::scaledPreviewImage(image, kMaxPixelSize);
    if (scaled && scaled->width > 0 && hooks_.onImage) hooks_.onImage(*scaled);
  };
  uint32_t windowId = hooks_.castWindowId();
  if (hooks_.castSourceType() == 2 && windowId != 0)
    source_->captureWindowPreviewWithWindowID(windowId, kMaxPixelSize, handler);
  else
    source_->captureCastTargetDisplayPreviewWithMaxPixelSize(kMaxPixelSize, handler);
}

CastActiveElapsed::CastActiveElapsed(std::function<void(const std::string&)> onText)
    : onText_(std::move(onText)) {}

CastActiveElapsed::~CastActiveElapsed() {
  alive_.reset();
  stop();
}

void CastActiveElapsed::startFresh() {
  start_ = foundation::Scheduler::shared().now();
  pausedAt_.reset();
  startTimer();
}

void CastActiveElapsed::reset() {
  stop();
  start_.reset();
  pausedAt_.reset();
}

void CastActiveElapsed::pause() {
  if (!start_ || pausedAt_) return;
  // Ticks before pausedAt_ is set, because tick does nothing while paused; the text held then
  // dates from the pause.
  tick();
  pausedAt_ = foundation::Scheduler::shared().now();
  stop();
}

// Moves the start on by the length of the pause: started at 100 s, paused at 130 and resumed at
// 190, it becomes 160, so the text goes on from 30 s.
void CastActiveElapsed::resume() {
  if (!start_ || !pausedAt_) return;
  *start_ += foundation::Scheduler::shared().now() - *pausedAt_;
  pausedAt_.reset();
  startTimer();
}

void CastActiveElapsed::startTimer() {
  stop();
  std::weak_ptr<bool> alive = alive_;
  timer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(), foundation::seconds(1.0),
                                       true, [this, alive] {
                                         if (alive.lock()) tick();
                                       });
  tick();
}

void CastActiveElapsed::stop() {
  if (timer_) timer_->invalidate();
  timer_.reset();
}

void CastActiveElapsed::tick() {
  if (!start_ || pausedAt_) return;
  double s = std::chrono::duration<double>(foundation::Scheduler::shared().now() - *start_).count();
  if (onText_) onText_(castActiveElapsedText(s));
}

}  // namespace session
