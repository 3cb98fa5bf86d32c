/*
 * Sizes and places a run of child widgets along one axis. The setters store their value and call
 * updateGeometry(), which has a surrounding layout ask sizeHint() again; the items are moved in
 * layoutItems(), run on a resize or by a direct call. So a change that leaves the stack's own size
 * as it was needs that call to show.
 */
#include "platform/ui/StackView.h"

#include <cmath>

namespace ui {

StackView::StackView(Orientation orientation, QWidget* parent)
    : QWidget(parent), orientation_(orientation) {}

void StackView::addArrangedSubview(QWidget* view) {
  view->setParent(this);
  items_.push_back(view);
  updateGeometry();
}

void StackView::setSpacing(double spacing) {
  spacing_ = spacing;
  updateGeometry();
}

void StackView::setCustomSpacing(double spacing, QWidget* after) {
  custom_[after] = spacing;
  updateGeometry();
}

void StackView::setItemSize(QWidget* view, QSize size) {
  sizes_[view] = size;
  updateGeometry();
}

QSize StackView::itemSize(QWidget* view) const {
  auto it = sizes_.find(view);
  if (it != sizes_.end()) return it->second;
  // An invalid hint, which Qt gives as (-1, -1), counts as zero here and can't shrink the run.
  return view->sizeHint().expandedTo(view->minimumSizeHint()).expandedTo(QSize(0, 0));
}

QSize StackView::sizeHint() const {
  double along = 0, across = 0;
  const QWidget* last = nullptr;
  for (QWidget* v : items_) {
    if (v->isHidden()) continue;
    if (last) {
      // A gap belongs to the visible item before it, so hiding an item drops its custom spacing
      // too.
      auto it = custom_.find(const_cast<QWidget*>(last));
      along += it != custom_.end() ? it->second : spacing_;
    }
    QSize s = itemSize(v);
    bool h = orientation_ == Orientation::Horizontal;
    along += h ? s.width() : s.height();
    across = std::max<double>(across, h ? s.height() : s.width());
    last = v;
  }
  int a = int(std::lround(along)), c = int(std::lround(across));
  return orientation_ == Orientation::Horizontal ? QSize(a, c) : QSize(c, a);
}

void StackView::layoutItems() {
  bool h = orientation_ == Orientation::Horizontal;
  QSize need = sizeHint();
  // Centre the run of items along the axis when the stack is larger than they need.
  double pos = h ? (width() - need.width()) / 2.0 : (height() - need.height()) / 2.0;
  QWidget* last = nullptr;
  for (QWidget* v : items_) {
    if (v->isHidden()) continue;
    if (last) {
      auto it = custom_.find(last);
      pos += it != custom_.end() ? it->second : spacing_;
    }
    QSize s = itemSize(v);
    if (h) {
      // pos stays fractional and is rounded only when used, so errors don't add up: with 2.5
      // between items 10 wide, starts of 0, 12.5 and 25 become 0, 13 and 25.
      v->setGeometry(int(std::lround(pos)), (height() - s.height()) / 2, s.width(), s.height());
      pos += s.width();
    } else {
      v->setGeometry((width() - s.width()) / 2, int(std::lround(pos)), s.width(), s.height());
      pos += s.height();
    }
    last = v;
  }
}

void StackView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutItems();
}

}  // namespace ui
