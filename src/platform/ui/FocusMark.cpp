/*
 * Shows a ring around a focused control by means of a separate widget on the control's parent.
 * markKeyboardFocus creates the hidden ring, notes it in a property of the control and installs a
 * FocusWatch, which places, shows and hides it as the control's events pass by. focusRingOf reads
 * the property back, which also keeps a control from being marked twice.
 */
#include "platform/ui/FocusMark.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include "platform/ui/Theme.h"

namespace ui {

namespace {

constexpr const char* kRingProperty = "korviaFocusRing";
constexpr int kRingGap = 3;

class FocusRing : public QWidget {
 public:
  explicit FocusRing(QWidget* parent) : QWidget(parent) {
    // The raised ring covers the control and would otherwise take its clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // Drawn over the control's neighbours on purpose (the layout check knows it).
    setProperty("korviaOverlay", true);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme::color(theme::Role::Accent), 2));
    p.setBrush(Qt::NoBrush);
    // The inset of 1 keeps the whole 2-wide line inside the widget, which would clip its outer
    // half.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
  }
};

// Shows the ring while the control has the focus and keeps it around the control.
class FocusWatch : public QObject {
 public:
  FocusWatch(QWidget* control, FocusRing* ring) : QObject(control), ring_(ring) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* control = static_cast<QWidget*>(watched);
    switch (event->type()) {
      case QEvent::FocusIn:
      case QEvent::Move:
      case QEvent::Resize:
        if (ring_ && control->hasFocus()) {
          // Ring and control share a parent and so its coordinates: a 20 by 20 control at (10, 10)
          // gets a 26 by 26 ring at (7, 7).
          ring_->setGeometry(
              control->geometry().adjusted(-kRingGap, -kRingGap, kRingGap, kRingGap));
          ring_->show();
          ring_->raise();
        }
        break;
      case QEvent::FocusOut:
      case QEvent::Hide:
        if (ring_) ring_->hide();
        break;
      default: break;
    }
    // The event is only observed; the control still handles it.
    return false;
  }

 private:
  // The parent owns the ring, so it can be gone before the control is.
  QPointer<FocusRing> ring_;
};

}  // namespace

void markKeyboardFocus(QWidget* control) {
  if (!control || !control->parentWidget() || focusRingOf(control)) return;
  control->setFocusPolicy(Qt::StrongFocus);
  auto* ring = new FocusRing(control->parentWidget());
  control->setProperty(kRingProperty, QVariant::fromValue(static_cast<QObject*>(ring)));
  control->installEventFilter(new FocusWatch(control, ring));
}

QWidget* focusRingOf(const QWidget* control) {
  if (!control) return nullptr;
  return qobject_cast<QWidget*>(control->property(kRingProperty).value<QObject*>());
}

}  // namespace ui
