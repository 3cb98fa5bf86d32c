/*
 * Collects left-button strokes, paints them, and hands their points to the delegate after
 * rules::annotationPoint has converted them to the receiver's frame. A stroke goes from pressAt
 * through dragTo to releaseAt, which share nowLine_ as the stroke being drawn. A release also
 * schedules a wipe on the main queue; it reaches the view through a weak handle, so a wipe that
 * fires after the view is gone does nothing.
 */
#include "preview/ui/VerticalDrawView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "platform/foundation/DispatchQueue.h"
#include "preview/PreviewRules.h"

namespace preview {

verticalDrawView::verticalDrawView(QWidget* parent)
    : QWidget(parent), alive_(std::make_shared<verticalDrawView*>(this)) {
  setAttribute(Qt::WA_TranslucentBackground);
  hide();  // annotation starts off
}

verticalDrawView::~verticalDrawView() {
  alive_.reset();
  for (auto& t : wipes_) t->invalidate();
}

double verticalDrawView::lineWidth() const {
  // Worked out at each paint, so strokes already drawn can change width too when the window enters
  // or leaves full screen.
  const bool full = window() && window()->isFullScreen();
  return rules::annotationLineWidth(receiveLineSize_, full);
}

void verticalDrawView::pressAt(QPointF p) {
  // lines_ and nowLine_ share this one vector: points added through nowLine_ show up in the stroke
  // that is painted.
  nowLine_ = std::make_shared<std::vector<QPointF>>(1, p);
  lines_.push_back(nowLine_);
  auto r = rules::annotationPoint(p.x(), p.y(), width(), height());
  if (mDelegate_) mDelegate_->mouseDidTouchDown(r.x, r.y, receiveColor_, receiveLineSize_);
}

void verticalDrawView::dragTo(QPointF p) {
  // A drag with no press before it still gets a stroke to add to.
  if (!nowLine_) {
    nowLine_ = std::make_shared<std::vector<QPointF>>();
    lines_.push_back(nowLine_);
  }
  nowLine_->push_back(p);
  update();
  auto r = rules::annotationPoint(p.x(), p.y(), width(), height());
  if (mDelegate_) mDelegate_->mouseDidMoved(r.x, r.y);
}

void verticalDrawView::releaseAt(QPointF p) {
  if (!nowLine_) {
    nowLine_ = std::make_shared<std::vector<QPointF>>();
    lines_.push_back(nowLine_);
  }
  nowLine_->push_back(p);
  // Never cancelled: the first wipe to fire empties every stroke then in the list.
  std::weak_ptr<verticalDrawView*> alive = alive_;
  // With releases at 0 s and 2 s, the wipe at 3 s also takes the second stroke, 1 s after its
  // release.
  wipes_.push_back(foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                               foundation::seconds(3.0), false, [alive] {
                                                 if (auto self = alive.lock()) {
                                                   (*self)->removeLocalAnnotation();
                                                 }
                                               }));
  auto r = rules::annotationPoint(p.x(), p.y(), width(), height());
  if (mDelegate_) mDelegate_->mouseDidTouchUp(r.x, r.y);
}

void verticalDrawView::removeLocalAnnotation() {
  lines_.clear();
  // Finished timers are dropped as they go.
  std::erase_if(wipes_, [](const auto& t) { return !t->isValid(); });
  update();
}

void verticalDrawView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressAt(event->position());
}

void verticalDrawView::mouseMoveEvent(QMouseEvent* event) {
  // A move event names no single button, so the held ones are tested instead.
  if (event->buttons() & Qt::LeftButton) dragTo(event->position());
}

void verticalDrawView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) releaseAt(event->position());
}

void verticalDrawView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(localPenColor_, lineWidth(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  for (const auto& stroke : lines_) {
    if (stroke->empty()) continue;
    QPainterPath path((*stroke)[0]);
    for (size_t i = 1; i < stroke->size(); i++) path.lineTo((*stroke)[i]);
    painter.drawPath(path);
  }
}

}  // namespace preview
