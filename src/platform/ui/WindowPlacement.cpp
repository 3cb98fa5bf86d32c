#include "platform/ui/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace ui {

namespace {
// The desktop's title bar and frame around a window not shown yet, whose frame is unknown.
constexpr int kAssumedTitleBar = 32;
}  // namespace

Placement placementFor(const QRect& available, QSize preferred, QSize minimum,
                       std::optional<QRect> current, QSize frameMargins) {
  frameMargins = frameMargins.expandedTo(QSize(0, 0));
  QSize room(std::max(1, available.width() - frameMargins.width()),
             std::max(1, available.height() - frameMargins.height()));
  QSize min = minimum.isValid() ? minimum : QSize(0, 0);
  min = min.boundedTo(room);
  if (current && current->isValid() && available.contains(*current) &&
      current->width() >= min.width() && current->height() >= min.height()) {
    return {*current, min};
  }
  QSize size =
      (current && current->isValid() ? current->size() : preferred).expandedTo(min).boundedTo(room);
  int x = available.x() + (available.width() - size.width()) / 2;
  int y = available.y() + (available.height() - size.height() - frameMargins.height()) / 2 +
          frameMargins.height();
  // Centred in the room the frame leaves, the title bar on screen.
  y = std::max(y, available.y() + frameMargins.height());
  return {QRect(QPoint(x, y), size), min};
}

void placeInAvailableGeometry(QWidget* window, QSize preferred, QSize minimum) {
  if (!window) return;
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect available = screen->availableGeometry();
  bool shown = window->isVisible();
  // A shown window has a frame of known size; one not shown yet is given a title bar's worth,
  // which the desktop adds above it.
  QSize frame = shown ? window->frameGeometry().size() - window->geometry().size()
                      : QSize(0, kAssumedTitleBar);
  std::optional<QRect> current;
  if (shown) current = window->geometry();
  Placement placement = placementFor(available, preferred, minimum, current, frame);
  window->setMinimumSize(placement.minimum);
  if (shown) {
    if (placement.geometry != *current) window->setGeometry(placement.geometry);
    return;
  }
  window->resize(placement.geometry.size());
  // move() places the frame: its title bar goes above the client area.
  window->move(placement.geometry.topLeft() - QPoint(0, frame.height()));
}

}  // namespace ui
