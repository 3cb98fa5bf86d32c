#pragma once

#include <QRect>
#include <QSize>
#include <optional>

class QWidget;

namespace ui {

// Sizes a top-level window to `preferred` clamped to its screen's available geometry (keeping
// `minimum`), and centres it there; never resizes a window the user has already sized unless
// it no longer fits. Where the screen is smaller than `minimum` (a large scale factor on a small
// screen), the minimum gives way to the screen: the window's title bar stays reachable.
void placeInAvailableGeometry(QWidget* window, QSize preferred, QSize minimum = {});

// The rule itself: where a window goes in `available` (the frame is the client area; the
// desktop's frame around it is `frameMargins` wide in total: left+right, top+bottom).
// `current` is the geometry of a window the user has already sized (shown before), kept while it
// fits. Answers the geometry and the minimum size to set.
struct Placement {
  QRect geometry;
  QSize minimum;
};
Placement placementFor(const QRect& available, QSize preferred, QSize minimum,
                       std::optional<QRect> current = std::nullopt, QSize frameMargins = {});

}  // namespace ui
