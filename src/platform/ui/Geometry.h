#pragma once

#include <QPointF>
#include <QRect>

class QWidget;

namespace ui {

// A frame as the screens describe it: origin at the bottom left of the parent, y growing
// upwards, in points (one point is one device-independent pixel here).
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// Views that lay out from the top left ("flipped") take frames as given; every other parent
// gets them converted from bottom-left to Qt's top-left coordinates. This is the one place that
// conversion happens.
void setFlipped(QWidget* view, bool flipped);
bool isFlipped(const QWidget* view);

// The Qt geometry for a bottom-left frame inside a parent of the given height.
QRect toQt(const Rect& frame, double parentHeight, bool parentFlipped = false);
Rect fromQt(const QRect& geometry, double parentHeight, bool parentFlipped = false);
// Sets or reads a child's frame in its parent's coordinates (the parent's flipped flag applies).
void setFrame(QWidget* view, const Rect& frame);
Rect frame(const QWidget* view);
// Offsets (shadows, moves) given with y upwards, as Qt wants them (y downwards).
QPointF toQtOffset(QPointF offset);

}  // namespace ui
