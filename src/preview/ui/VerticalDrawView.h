#pragma once

#include <QColor>
#include <QPointF>
#include <QWidget>
#include <memory>
#include <vector>

#include "platform/foundation/Scheduler.h"

namespace preview {

// What the canvas reports: points in the receiver's 1280 x 720 frame (origin top left).
class VerticalMouseDelegate {
 public:
  virtual ~VerticalMouseDelegate() = default;
  virtual void mouseDidTouchDown(double x, double y, int32_t colour, int32_t size) {}
  virtual void mouseDidMoved(double x, double y) {}
  virtual void mouseDidTouchUp(double x, double y) {}
};

// The annotation canvas over the portrait preview: draws the pen strokes locally until 3 s
// after a release (each release starts its own wipe, which empties every stroke) and reports
// every stroke point to its delegate. Shown only while annotation is on.
class verticalDrawView : public QWidget {
 public:
  explicit verticalDrawView(QWidget* parent = nullptr);
  ~verticalDrawView() override;

  void setDelegate(VerticalMouseDelegate* delegate) { mDelegate_ = delegate; }
  int32_t receiveColor() const { return receiveColor_; }
  int32_t receiveLineSize() const { return receiveLineSize_; }
  size_t strokeCount() const { return lines_.size(); }
  double lineWidth() const;

  // Entry points in the view's coordinates (tests use them too).
  void pressAt(QPointF p);
  void dragTo(QPointF p);
  void releaseAt(QPointF p);
  void removeLocalAnnotation();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  using Stroke = std::shared_ptr<std::vector<QPointF>>;
  std::vector<Stroke> lines_;
  Stroke nowLine_;
  int32_t receiveColor_ = static_cast<int32_t>(0xFFFF0000u);
  int32_t receiveLineSize_ = 3;
  QColor localPenColor_ = Qt::red;
  VerticalMouseDelegate* mDelegate_ = nullptr;
  std::vector<std::shared_ptr<foundation::Timer>> wipes_;
  std::shared_ptr<verticalDrawView*> alive_;
};

}  // namespace preview
