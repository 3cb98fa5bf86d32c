#pragma once

#include <QWidget>
#include <string>

#include "preview/PreviewRules.h"

namespace preview {

// What a touch overlay needs of the preview that made it.
class MirrorTouchTarget {
 public:
  virtual ~MirrorTouchTarget() = default;
  virtual bool isAllowControl() const = 0;
  virtual void sendMsgToHost(const std::string& text) = 0;
};

// A transparent view over a preview picture that turns presses, drags and right clicks into
// touches in the receiver's 1280 x 720 space ("MIRRORTOUCHEVENT", and the long press
// "SWICHEVENT ... TOUCHLOGNPRESS"), mapped over the 16:9 picture inside the view. While its
// preview does not allow control, events pass through to the views below.
class ConnectSucceedMirrorTouchOverlayView : public QWidget {
 public:
  explicit ConnectSucceedMirrorTouchOverlayView(QWidget* parent = nullptr);

  void setSession(MirrorTouchTarget* session) { session_ = session; }
  MirrorTouchTarget* session() const { return session_; }
  bool isBeingManipulated() const { return isBeingManipulated_; }

  // Entry points named after the events (positions in the view's coordinates, y down), also
  // used by tests; each returns whether the event was taken.
  bool handleMouseEvent(QPointF position, int action);
  bool handleRightMouseUpEvent(QPointF position);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool gateOpen() const { return session_ && session_->isAllowControl(); }

  MirrorTouchTarget* session_ = nullptr;
  bool isBeingManipulated_ = false;
  rules::MoveThrottle throttle_;
};

}  // namespace preview
