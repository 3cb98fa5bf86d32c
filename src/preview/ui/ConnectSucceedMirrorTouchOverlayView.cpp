#include "preview/ui/ConnectSucceedMirrorTouchOverlayView.h"

#include <QMouseEvent>

#include "platform/foundation/Scheduler.h"

namespace preview {

ConnectSucceedMirrorTouchOverlayView::ConnectSucceedMirrorTouchOverlayView(QWidget* parent)
    : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(true);  // moves without a button are seen (and sent only while pressed)
}

bool ConnectSucceedMirrorTouchOverlayView::handleMouseEvent(QPointF position, int action) {
  if (action == 2) {
    if (!throttle_.pass(static_cast<double>(foundation::uptimeMs()))) return true;
  }
  rules::Rect rect = rules::videoRectForBounds(width(), height());
  if (rect.empty()) return true;
  const bool inside = position.x() >= rect.x && position.x() <= rect.x + rect.w &&
                      position.y() >= rect.y && position.y() <= rect.y + rect.h;
  if (action == 0 && !inside) return true;  // a press beside the picture is no touch
  auto point = rules::overlayPoint(position.x(), position.y(), rect);
  if (point && session_) session_->sendMsgToHost(rules::touchText(action, *point));
  return true;
}

bool ConnectSucceedMirrorTouchOverlayView::handleRightMouseUpEvent(QPointF position) {
  // An empty view has no picture to press on (and nothing to divide by).
  rules::Rect rect = rules::videoRectForBounds(width(), height());
  auto point = rules::overlayPoint(position.x(), position.y(), rect);
  if (point && session_) session_->sendMsgToHost(rules::longPressText(*point));
  return true;
}

void ConnectSucceedMirrorTouchOverlayView::mousePressEvent(QMouseEvent* event) {
  if (!gateOpen() || event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  isBeingManipulated_ = true;
  handleMouseEvent(event->position(), 0);
}

void ConnectSucceedMirrorTouchOverlayView::mouseMoveEvent(QMouseEvent* event) {
  if (!gateOpen()) {
    event->ignore();
    return;
  }
  // A drag, or a move while the press is still held.
  if ((event->buttons() & Qt::LeftButton) || isBeingManipulated_) {
    handleMouseEvent(event->position(), 2);
  }
}

void ConnectSucceedMirrorTouchOverlayView::mouseReleaseEvent(QMouseEvent* event) {
  if (!gateOpen()) {
    event->ignore();
    return;
  }
  if (event->button() == Qt::LeftButton) {
    isBeingManipulated_ = false;
    handleMouseEvent(event->position(), 1);
  } else if (event->button() == Qt::RightButton) {
    isBeingManipulated_ = false;
    handleRightMouseUpEvent(event->position());
  } else {
    event->ignore();
  }
}

}  // namespace preview
