#pragma once

#include <QRect>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

class QWidget;

namespace ui {

enum class Attribute { Leading, Trailing, Top, Bottom, CenterX, CenterY, Width, Height };
enum class Relation { Equal, GreaterOrEqual, LessOrEqual };

// item.attribute (relation) toItem.toAttribute × multiplier + constant. Without toItem the
// right side is the constant alone. Top/bottom offsets grow downwards, as in the screens'
// constraint descriptions ("top = page top + 20" is 20 below the top).
struct Constraint {
  QWidget* item = nullptr;
  Attribute attribute = Attribute::Width;
  Relation relation = Relation::Equal;
  QWidget* toItem = nullptr;
  Attribute toAttribute = Attribute::Width;
  double multiplier = 1.0;
  double constant = 0.0;
  int priority = 1000;  // 1000 is required; lower ones give way to higher ones on a clash
};

// Anchor-style layout of a container's direct children: edges, centres, widths and heights,
// relative to the container, to siblings or to constants, with multipliers, ≥/≤ limits on
// widths and heights, and priorities. Frames are computed without painting (apply() or
// frame()), so tests read numbers. A child whose size is not fixed takes its size hint.
// Each axis of each child must be fixed by equalities; the layout does not search for
// solutions beyond that.
class ConstraintLayout {
 public:
  explicit ConstraintLayout(QWidget* container);

  ConstraintLayout& add(const Constraint& c);
  ConstraintLayout& add(std::initializer_list<Constraint> cs);

  // Shorthands: a = b (+ c); a = constant (sizes).
  static Constraint equal(QWidget* item, Attribute a, QWidget* to, Attribute b, double c = 0);
  static Constraint equal(QWidget* item, Attribute a, QWidget* to, double c = 0) {
    return equal(item, a, to, a, c);
  }
  static Constraint fixed(QWidget* item, Attribute a, double value);
  static Constraint atMost(QWidget* item, Attribute a, double value);
  static Constraint atLeast(QWidget* item, Attribute a, double value);
  // Pins all four edges to another view's.
  ConstraintLayout& fill(QWidget* item, QWidget* to);

  // Computes every child's frame in the container's coordinates and sets it.
  void apply();
  // The computed frame (after apply, or computed now), in the container's coordinates.
  QRect frame(QWidget* item);
  QWidget* container() const { return container_; }
  // Applies the layout now and again whenever the container is resized; the container keeps
  // the layout alive from then on.
  static void keepApplied(std::shared_ptr<ConstraintLayout> layout);

 private:
  struct Axis {
    double start = 0, end = 0, size = 0;
    bool resolved = false;
  };
  struct Item {
    Axis h, v;
  };
  void solve();
  bool valueOf(QWidget* w, Attribute a, double& out) const;

  QWidget* container_;
  std::vector<Constraint> constraints_;
  std::vector<QWidget*> order_;
  std::map<QWidget*, Item> items_;
};

}  // namespace ui
