/*
 * Routes a mouse press to one of four delegate methods by the button's identifier, leaving Qt's
 * own click handling out. Painting, entering and leaving set two flags that press() reads before
 * it lets a press through, so a repaint changes which presses count.
 */
#include "shell/ButtonExpand.h"

#include <QMouseEvent>

#include "platform/ui/Identifiers.h"

namespace korvia {

ButtonExpand::ButtonExpand(QWidget* parent) : QPushButton(parent) {}

void ButtonExpand::rearm() {
  isInArea_ = false;
  isFirst_ = true;
}

void ButtonExpand::paintEvent(QPaintEvent* event) {
  QPushButton::paintEvent(event);
  rearm();
}

void ButtonExpand::enterEvent(QEnterEvent* event) {
  QPushButton::enterEvent(event);
  pointerEntered();
}

void ButtonExpand::leaveEvent(QEvent* event) {
  QPushButton::leaveEvent(event);
  pointerLeft();
}

void ButtonExpand::mousePressEvent(QMouseEvent* event) {
  press(mapTo(window(), event->position().toPoint()));
}

void ButtonExpand::mouseReleaseEvent(QMouseEvent*) {}

void ButtonExpand::press(QPointF locationInWindow) {
  // Turned away only when the first press since a repaint is used up and the pointer is not known
  // to be inside; that first press also marks it as inside.
  if (!isFirst_ && !isInArea_) return;
  if (isFirst_) {
    isFirst_ = false;
    isInArea_ = true;
  }
  if (!delegate_) return;
  std::string id = ui::identifier(this);
  if (id == "showViewSetButton") {
    delegate_->showView_buttonExpand_mouseDownOperator(locationInWindow);
  } else if (id == "searchViewSetButton") {
    delegate_->searchView_buttonExpand_mouseDownOperator(locationInWindow);
  } else if (id == "connectViewSetButton") {
    delegate_->connectView_buttonExpand_mouseDownOperator(locationInWindow);
  } else if (id == "castViewSetButton") {
    delegate_->castView_buttonExpand_mouseDownOperator(locationInWindow);
  }
}

}  // namespace korvia
