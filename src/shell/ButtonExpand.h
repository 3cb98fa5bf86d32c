#pragma once

#include <QPointF>
#include <QPushButton>

namespace korvia {

// The pages' settings buttons hand their press to the page by identifier.
class ButtonExpandOperator {
 public:
  virtual ~ButtonExpandOperator() = default;
  virtual void showView_buttonExpand_mouseDownOperator(QPointF locationInWindow) {}
  virtual void searchView_buttonExpand_mouseDownOperator(QPointF locationInWindow) {}
  virtual void connectView_buttonExpand_mouseDownOperator(QPointF locationInWindow) {}
  virtual void castView_buttonExpand_mouseDownOperator(QPointF locationInWindow) {}
};

// A button whose press goes to its delegate, chosen by the button's identifier
// ("showViewSetButton", "searchViewSetButton", "connectViewSetButton", "castViewSetButton"),
// never to the ordinary clicked action. Every drawing re-arms it: the first press after a
// redraw counts even before the pointer's entry is reported; later presses count only while
// the pointer is inside.
class ButtonExpand : public QPushButton {
 public:
  explicit ButtonExpand(QWidget* parent = nullptr);
  void setButtonExpandDelegate(ButtonExpandOperator* delegate) { delegate_ = delegate; }
  ButtonExpandOperator* buttonExpandDelegate() const { return delegate_; }
  bool isInArea() const { return isInArea_; }
  bool isFirst() const { return isFirst_; }

  // The drawing's re-arming, the pointer's entry and leaving, and a press, callable directly
  // (tests have no pointer of their own).
  void rearm();
  void pointerEntered() { isInArea_ = true; }
  void pointerLeft() { isInArea_ = false; }
  void press(QPointF locationInWindow);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  ButtonExpandOperator* delegate_ = nullptr;
  bool isInArea_ = false;
  bool isFirst_ = true;
};

}  // namespace korvia
