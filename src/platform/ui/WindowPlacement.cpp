#include "platform/ui/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace ui {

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
  // A shown window has a frame of known size; one not shown yet gets a title bar's worth.
  QSize frame = window->isVisible() ? window->frameGeometry().size() - window->geometry().size()
                                    : QSize(0, 0);
  std::optional<QRect> current;
  if (window->isVisible() || window->testAttribute(Qt::WA_Resized)) current = window->geometry();
  if (!window->isVisible()) current.reset();
  Placement placement = placementFor(available, preferred, minimum, current, frame);
  window->setMinimumSize(placement.minimum);
  if (!current || placement.geometry != *current) window->setGeometry(placement.geometry);
}

}  // namespace ui
