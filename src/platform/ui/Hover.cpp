/*
 * Turns Qt's enter, leave and hover events on one view into one handler call per change. The
 * tracker filters its parent view's events and passes them on, so the view still reacts to them.
 */
#include "platform/ui/Hover.h"

#include <QEvent>
#include <QWidget>

namespace ui {

HoverTracker::HoverTracker(QWidget* view, Handler handler)
    : QObject(view), handler_(std::move(handler)) {
  view->setAttribute(Qt::WA_Hover);
  view->installEventFilter(this);
}

HoverTracker* HoverTracker::track(QWidget* view, Handler handler) {
  return new HoverTracker(view, std::move(handler));  // owned by the view
}

bool HoverTracker::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Enter || event->type() == QEvent::HoverEnter) {
    // One entry can arrive as both Enter and HoverEnter; the flag lets only the first through. It
    // changes before the call, so isInside() already agrees within the handler.
    if (!inside_) {
      inside_ = true;
      if (handler_) handler_(true);
    }
  } else if (event->type() == QEvent::Leave || event->type() == QEvent::HoverLeave) {
    if (inside_) {
      inside_ = false;
      if (handler_) handler_(false);
    }
  }
  return QObject::eventFilter(watched, event);
}

void setHandCursor(QWidget* view) { view->setCursor(Qt::PointingHandCursor); }

}  // namespace ui
