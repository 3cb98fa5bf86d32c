/*
 * Computes frames for a container's children from linear constraints and applies them as widget
 * geometry. Each child has a horizontal and a vertical axis, and repeated passes resolve an axis
 * once the values it refers to are known. Adding constraints only records them; applying solves
 * afresh and sets the geometry, while asking for a frame solves only if no solution is held. An
 * event filter owned by the container can repeat this as the container changes size. Widgets are
 * held as plain pointers, so they must outlive the layout's use of them.
 */
#include "platform/ui/ConstraintLayout.h"

#include <QCoreApplication>
#include <QEvent>
#include <QResizeEvent>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/foundation/Log.h"

namespace ui {

namespace {
bool horizontal(Attribute a) {
  return a == Attribute::Leading || a == Attribute::Trailing || a == Attribute::CenterX ||
         a == Attribute::Width;
}

// Re-applies a layout when its container changes size; a child object of the container.
class LayoutKeeper : public QObject {
 public:
  // The base class is initialised first, so it reads the container before the pointer is moved
  // into layout_. From then on only layout_ may be used.
  LayoutKeeper(std::shared_ptr<ConstraintLayout> layout)
      : QObject(layout->container()), layout_(std::move(layout)) {
    layout_->container()->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The container already has its new size when this event arrives, so apply() measures against
    // the right numbers. The event then goes on to the container as usual.
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show) layout_->apply();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::shared_ptr<ConstraintLayout> layout_;
};
}  // namespace

void ConstraintLayout::keepApplied(std::shared_ptr<ConstraintLayout> layout) {
  layout->apply();
  new LayoutKeeper(std::move(layout));  // owned by the container
}

ConstraintLayout::ConstraintLayout(QWidget* container) : container_(container) {}

ConstraintLayout& ConstraintLayout::add(const Constraint& c) {
  // The container is only a reference for others; its own frame is never set here.
  if (!c.item || c.item == container_) return *this;
  if (std::find(order_.begin(), order_.end(), c.item) == order_.end()) order_.push_back(c.item);
  constraints_.push_back(c);
  return *this;
}

ConstraintLayout& ConstraintLayout::add(std::initializer_list<Constraint> cs) {
  for (auto& c : cs) add(c);
  return *this;
}

// The offset is added as it stands, so an inset from the right or bottom edge is negative:
// trailing = container trailing with -20 in a container 300 wide gives 280.
Constraint ConstraintLayout::equal(QWidget* item, Attribute a, QWidget* to, Attribute b, double c) {
  return Constraint{item, a, Relation::Equal, to, b, 1.0, c, 1000};
}

Constraint ConstraintLayout::fixed(QWidget* item, Attribute a, double value) {
  return Constraint{item, a, Relation::Equal, nullptr, a, 1.0, value, 1000};
}

Constraint ConstraintLayout::atMost(QWidget* item, Attribute a, double value) {
  return Constraint{item, a, Relation::LessOrEqual, nullptr, a, 1.0, value, 1000};
}

Constraint ConstraintLayout::atLeast(QWidget* item, Attribute a, double value) {
  return Constraint{item, a, Relation::GreaterOrEqual, nullptr, a, 1.0, value, 1000};
}

ConstraintLayout& ConstraintLayout::fill(QWidget* item, QWidget* to) {
  for (auto a : {Attribute::Leading, Attribute::Trailing, Attribute::Top, Attribute::Bottom}) {
    add(equal(item, a, to, a));
  }
  return *this;
}

// Returns false while the axis asked for is unresolved, or when the widget is neither the
// container nor an item of this layout; the caller then tries again in a later pass. The container
// counts as resolved from the start, with its origin at 0 because children are placed in its own
// coordinates.
bool ConstraintLayout::valueOf(QWidget* w, Attribute a, double& out) const {
  Axis axis;
  if (w == container_) {
    axis.resolved = true;
    axis.start = 0;
    axis.size = horizontal(a) ? container_->width() : container_->height();
    axis.end = axis.size;
  } else {
    auto it = items_.find(w);
    if (it == items_.end()) return false;
    axis = horizontal(a) ? it->second.h : it->second.v;
  }
  if (!axis.resolved) return false;
  switch (a) {
    case Attribute::Leading:
    case Attribute::Top: out = axis.start; break;
    case Attribute::Trailing:
    case Attribute::Bottom: out = axis.end; break;
    case Attribute::CenterX:
    case Attribute::CenterY: out = (axis.start + axis.end) / 2; break;
    case Attribute::Width:
    case Attribute::Height: out = axis.size; break;
  }
  return true;
}

void ConstraintLayout::solve() {
  items_.clear();
  for (QWidget* w : order_) items_[w] = Item{};
  // Strongest first, so a weaker equality never fixes what a stronger one decides.
  std::vector<const Constraint*> sorted;
  // These pointers stay valid only while constraints_ is unchanged, so nothing may be added during
  // a solve.
  for (auto& c : constraints_) sorted.push_back(&c);
  // The sort is stable, so among equal priorities the constraint added first comes first.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](auto* a, auto* b) { return a->priority > b->priority; });

  // Each pass that goes on resolves at least one of the two axes per item, so 2n passes and a last
  // one without progress are enough. Constraints that refer to each other in a circle end the loop
  // through the lack of progress.
  for (int pass = 0; pass < 2 * int(order_.size()) + 2; ++pass) {
    bool progress = false;
    for (QWidget* w : order_) {
      // The horizontal axis goes first, so a height tied to the item's own width can be resolved
      // in the same pass.
      for (bool hor : {true, false}) {
        Axis& axis = hor ? items_[w].h : items_[w].v;
        if (axis.resolved) continue;
        std::optional<double> start, end, centre, size;
        bool sizeConstrained = false;
        std::vector<const Constraint*> limits;
        for (const Constraint* c : sorted) {
          if (c->item != w || horizontal(c->attribute) != hor) continue;
          bool isSize = c->attribute == Attribute::Width || c->attribute == Attribute::Height;
          if (c->relation != Relation::Equal) {
            // Limits are kept for widths and heights only; an inequality on an edge or centre has
            // no effect.
            if (isSize) limits.push_back(c);
            continue;
          }
          // Noted before the target is looked up: a width tied to an unresolved sibling must wait
          // for it and not fall back to the size hint.
          if (isSize) sizeConstrained = true;
          double v = c->constant;
          if (c->toItem) {
            double other = 0;
            if (!valueOf(c->toItem, c->toAttribute, other)) continue;
            // The multiplier applies to the target's value, not to the constant: half of a width
            // of 400 with constant -10 gives 190.
            v += other * c->multiplier;
          }
          auto& slot =
              isSize                                                                       ? size
              : (c->attribute == Attribute::Leading || c->attribute == Attribute::Top)     ? start
              : (c->attribute == Attribute::Trailing || c->attribute == Attribute::Bottom) ? end
                                                                                           : centre;
          // The first value to reach a slot keeps it; later ones in the sorted order are ignored.
          if (!slot) slot = v;
        }
        int positions = int(start.has_value()) + int(end.has_value()) + int(centre.has_value());
        if (!size) {
          if (positions >= 2) {
            // Two positions fix the size: leading 10 and trailing 110 give 100, and so do leading
            // 10 and centre 60, as the centre is half the size away.
            size = start && end ? *end - *start
                   : start      ? 2 * (*centre - *start)
                                : 2 * (*end - *centre);
          } else if (!sizeConstrained && positions == 1) {
            QSize hint = w->sizeHint().expandedTo(w->minimumSizeHint());
            size = hor ? hint.width() : hint.height();
          } else {
            continue;  // waits for the views it refers to, or is not constrained at all
          }
        }
        for (const Constraint* c : limits) {
          double v = c->constant;
          if (c->toItem) {
            double other = 0;
            if (!valueOf(c->toItem, c->toAttribute, other)) continue;
            v += other * c->multiplier;
          }
          if (c->relation == Relation::LessOrEqual) size = std::min(*size, v);
          if (c->relation == Relation::GreaterOrEqual) size = std::max(*size, v);
        }
        // A known size alone does not place the item, so the axis stays unresolved.
        if (positions == 0) continue;
        // The strongest position wins when positions and size over-determine the axis.
        if (start) {
          axis.start = *start;
        } else if (centre) {
          axis.start = *centre - *size / 2;
        } else {
          axis.start = *end - *size;
        }
        axis.size = *size;
        axis.end = axis.start + axis.size;
        axis.resolved = true;
        progress = true;
      }
    }
    if (!progress) break;
  }
  for (QWidget* w : order_) {
    auto& it = items_[w];
    // Not fatal: frame() keeps the widget's current position and size on an unresolved axis.
    if (!it.h.resolved || !it.v.resolved) {
      KLOG_DEBUG("layout: %s is not fully constrained", w->objectName().toUtf8().constData());
    }
  }
}

void ConstraintLayout::apply() {
  items_.clear();
  solve();
  for (QWidget* w : order_) {
    // Read before setGeometry(), which would overwrite the size needed for the comparison below.
    QSize old = w->size();
    w->setGeometry(frame(w));
    // A hidden view hears of its new size only when shown; its own layout needs it now, so
    // that frames can be read before anything is painted.
    if (!w->isVisible() && w->size() != old) {
      QResizeEvent event(w->size(), old);
      QCoreApplication::sendEvent(w, &event);
    }
  }
}

QRect ConstraintLayout::frame(QWidget* item) {
  // Later calls reuse this solution until apply() solves again.
  if (items_.empty()) solve();
  auto it = items_.find(item);
  if (it == items_.end()) return item->geometry();
  const Item& i = it->second;
  QRect current = item->geometry();
  // Position and size are rounded separately, halves away from zero: start 10.5 and size 20.2 give
  // 11 and 20.
  auto r = [](double v) { return int(std::lround(v)); };
  int x = i.h.resolved ? r(i.h.start) : current.x();
  int w = i.h.resolved ? r(i.h.size) : current.width();
  int y = i.v.resolved ? r(i.v.start) : current.y();
  int h = i.v.resolved ? r(i.v.size) : current.height();
  return QRect(x, y, w, h);
}

}  // namespace ui
