#pragma once

// Reading windows back from a real X server (Qt's xcb platform under Xvfb) for screenshot tests:
// wait until what a user would see is drawn, count colours and dark pixels, and keep the picture
// under the build's test output (KORVIA_TEST_OUTPUT_DIR, defined by each screenshot binary).

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QRect>
#include <QScreen>
#include <QSet>
#include <QWidget>
#include <QWindow>
#include <filesystem>
#include <functional>
#include <string>

namespace testsupport {

// Distinct colours over every step-th pixel of every step-th row: a blank picture has one or two.
inline int colourCount(const QImage& image, int step = 2) {
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += step) {
    for (int x = 0; x < image.width(); x += step) colours.insert(image.pixel(x, y));
  }
  return colours.size();
}

// Pixels darker than `below` (grey level) in an area of the picture (all of it when empty):
// drawn text on a light background.
inline int darkPixels(const QImage& image, QRect area = {}, int below = 110) {
  area = area.isEmpty() ? image.rect() : area.intersected(image.rect());
  int dark = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) dark += qGray(image.pixel(x, y)) < below;
  }
  return dark;
}

// A widget's area in its top-level window's picture.
inline QRect areaIn(QWidget* window, QWidget* widget) {
  return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

// Where the picture is read: the screen over the window's area (what a user sees there, and the
// only way for a window whose level changed, which gets a new native window), or the window's
// own contents.
enum class GrabFrom { Screen, Window };

// Waits (in real time, at most 60 s: a maximised window at 2x takes seconds to paint and read
// back on a loaded machine, and the limit is only reached by a window that never draws) until
// the window is exposed and `drawn` holds for its picture: a window is exposed before its first
// paint has reached the server. A paint can also
// reach the server in parts, so once `drawn` holds the picture is read again until two reads
// agree (for at most half a second more: a spinner never stops). Answers the last picture read
// (null when the window never showed). `pump` runs the event loop between reads.
inline QImage grabWhenDrawn(
    QWidget* window, const std::function<bool(const QImage&)>& drawn,
    GrabFrom from = GrabFrom::Screen, const std::function<void()>& pump = [] {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    }) {
  auto read = [&] {
    // What the server holds may still be an older drawing (a window shown again over its own
    // last picture, whose Expose the program has not painted yet on a loaded machine): the
    // window draws what it is now, and the server has it before it is read, on this same
    // connection.
    window->repaint();
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (from == GrabFrom::Window) return screen->grabWindow(window->winId()).toImage();
    QRect area = window->geometry();
    return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
  };
  QImage image;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 60000) {
    pump();
    if (!window->windowHandle() || !window->windowHandle()->isExposed()) continue;
    image = read();
    if (image.isNull() || !drawn(image)) continue;
    QElapsedTimer settling;
    settling.start();
    while (settling.elapsed() < 500) {
      pump();
      QImage again = read();
      if (again.isNull() || !drawn(again)) break;  // changed under us: wait for `drawn` again
      bool same = again == image;
      image = again;
      if (same) return image;
    }
    if (settling.elapsed() >= 500) return image;
  }
  return image;
}

// The same, drawn meaning more than minColours colours.
inline QImage grabWhenDrawn(QWidget* window, int minColours, GrabFrom from = GrabFrom::Screen) {
  return grabWhenDrawn(
      window, [minColours](const QImage& image) { return colourCount(image) > minColours; }, from);
}

// Saves the picture as `name` under the build's test output.
inline void saveTestOutput(const QImage& image, const std::string& name) {
  auto dir = std::filesystem::path(KORVIA_TEST_OUTPUT_DIR);
  std::filesystem::create_directories(dir);
  image.save(QString::fromStdString((dir / name).string()));
}

}  // namespace testsupport
