#pragma once

#include <QEvent>
#include <QWidget>

namespace preview {

// Keeps a child widget covering its parent's whole area (the four edges pinned), also after the
// parent changes size: the layers of a picture (the picture, the touch layer, the waiting text,
// the floating controls) lie on one another by design, so each is marked as an overlay.
class FillParent : public QObject {
 public:
  static void pin(QWidget* child) {
    if (!child || !child->parentWidget()) return;
    child->setProperty("korviaOverlay", true);
    child->setGeometry(child->parentWidget()->rect());
    child->parentWidget()->installEventFilter(new FillParent(child));
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize && child_->parentWidget() == watched) {
      child_->setGeometry(child_->parentWidget()->rect());
    }
    return false;
  }

 private:
  explicit FillParent(QWidget* child) : QObject(child), child_(child) {}
  QWidget* child_;
};

}  // namespace preview
