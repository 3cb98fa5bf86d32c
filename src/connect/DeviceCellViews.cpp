#include "connect/DeviceCellViews.h"

#include <algorithm>
#include <cmath>

namespace korvia {

DeviceInformationCellView::DeviceInformationCellView(QWidget* parent)
    : QWidget(parent),
      name_(new QLabel(this)),
      ip_(new QLabel(this)),
      tag_(new QLabel(this)),
      icon_(new QLabel(this)) {}

void DeviceInformationCellView::showDevice_applyBriskoLayoutIfNeeded() {
  tag_->hide();
  if (auto l = layoutFor(width(), height(), false)) {
    ui::setFrame(icon_, l->icon);
    ui::setFrame(name_, l->name);
    ui::setFrame(ip_, l->address);
  }
}

std::optional<DeviceInformationCellView::Layout> DeviceInformationCellView::layoutFor(
    double w, double h, bool flipped) {
  if (w <= 0 || h <= 0) return std::nullopt;
  double c = (h - 10) * 0.5 + (flipped ? 0 : 10);
  Layout l;
  l.icon = {1, std::floor(c - 20), 40, 40};
  double x = l.icon.x + l.icon.width + 10;
  double column = std::max(w - x - 12, 80.0);
  l.name = {x, std::floor(c) + 1, column, 18};
  l.address = {x, std::floor(c) - 17, column, 16};
  return l;
}

void DeviceInformationCellView::resizeEvent(QResizeEvent*) {
  showDevice_applyBriskoLayoutIfNeeded();
}

ConnectCellView::ConnectCellView(QWidget* parent)
    : QWidget(parent), button_(new QPushButton(this)) {}

std::optional<ui::Rect> ConnectCellView::buttonFrame(double w, double h, bool flipped) {
  if (w <= 0 || h <= 0) return std::nullopt;
  return ui::Rect{w - 32 - 77, std::floor((h - 10) * 0.5 + (flipped ? 0 : 10) - 15), 77, 30};
}

void ConnectCellView::resizeEvent(QResizeEvent*) {
  if (auto f = buttonFrame(width(), height(), false)) ui::setFrame(button_, *f);
}

}  // namespace korvia
