/*
 * Converts frames between y-up coordinates from the parent's bottom left and Qt's y-down ones from
 * its top left. A dynamic property on the parent switches the conversion off for its children.
 * setFrame and frame look up the parent's height and flag and leave the sums to toQt and fromQt.
 */
#include "platform/ui/Geometry.h"

#include <QVariant>
#include <QWidget>
#include <cmath>

namespace ui {

namespace {
constexpr char kFlipped[] = "korviaFlipped";
int px(double v) { return static_cast<int>(std::lround(v)); }
}  // namespace

void setFlipped(QWidget* view, bool flipped) { view->setProperty(kFlipped, flipped); }

bool isFlipped(const QWidget* view) { return view && view->property(kFlipped).toBool(); }

QRect toQt(const Rect& f, double parentHeight, bool parentFlipped) {
  // In a parent 100 high, y 10 and height 30 put the top at 100 - 10 - 30 = 60; fromQt turns 60
  // back into 10.
  double top = parentFlipped ? f.y : parentHeight - f.y - f.height;
  return QRect(px(f.x), px(top), px(f.width), px(f.height));
}

Rect fromQt(const QRect& g, double parentHeight, bool parentFlipped) {
  double y = parentFlipped ? g.y() : parentHeight - g.y() - g.height();
  return Rect{double(g.x()), y, double(g.width()), double(g.height())};
}

void setFrame(QWidget* view, const Rect& f) {
  QWidget* parent = view->parentWidget();
  // A window or a parentless widget has no height to convert against, so its frame is taken as
  // Qt's own.
  if (!parent || view->isWindow()) {
    view->setGeometry(px(f.x), px(f.y), px(f.width), px(f.height));
    return;
  }
  // The parent's present height counts; if it changes, the child must be placed again to keep its
  // distance from the bottom.
  view->setGeometry(toQt(f, parent->height(), isFlipped(parent)));
}

Rect frame(const QWidget* view) {
  QWidget* parent = view->parentWidget();
  if (!parent || view->isWindow()) {
    QRect g = view->geometry();
    return Rect{double(g.x()), double(g.y()), double(g.width()), double(g.height())};
  }
  return fromQt(view->geometry(), parent->height(), isFlipped(parent));
}

QPointF toQtOffset(QPointF offset) { return QPointF(offset.x(), -offset.y()); }

}  // namespace ui
