#pragma once

// Screenshot tests of whole windows on a real X server (Qt's xcb platform under Xvfb): shows a
// window in the states a user meets (its minimum size and maximised, or a dialog at its own
// size), runs the layout and contrast checks over it (under the default palette and under a dark
// desktop palette), saves what the server shows as PNGs under the build's test output and
// answers every problem found, one readable line each.
//
// A binary of such tests is declared with korvia_screenshot_test() (cmake/Korvia.cmake), which
// registers it twice: as it is and at QT_SCALE_FACTOR=2; its main() is screenshotMain().

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/ApplicationEvents.h"
#include "platform/ui/Theme.h"
#include "support/LayoutCheck.h"
#include "support/PrivateXvfb.h"
#include "support/ScreenGrab.h"

namespace testsupport {

// "@2x" when the program runs at QT_SCALE_FACTOR=2, else "" (any other factor: "@<factor>x").
inline std::string scaleSuffix() {
  const char* factor = std::getenv("QT_SCALE_FACTOR");
  if (!factor || !*factor || std::string(factor) == "1") return "";
  return "@" + std::string(factor) + "x";
}

enum class States {
  MinimumAndMaximised,  // a page: "<name>-min" and "<name>-max"
  AsShown,              // a dialog or tip at its own size: "<name>"
};

struct ScreenStateOptions {
  States states = States::MinimumAndMaximised;
  double minimumContrast = 4.5;
  // Also check (and save "<name>-…-dark") under a dark desktop palette.
  bool darkDesktop = true;
  // What the picture must show (e.g. a text drawn): waited for before it is read, and a problem
  // when it never holds; default: more than two colours. A picture of one colour is always one.
  std::function<bool(const QImage&)> drawn = nullptr;
  // Receives the picture of the last state under the default palette (for a test's own checks).
  QImage* picture = nullptr;
};

namespace screenstates {

inline std::function<bool(const QImage&)> drawnCheck(const ScreenStateOptions& options) {
  if (options.drawn) return options.drawn;
  return [](const QImage& image) { return colourCount(image, 3) > 2; };
}

inline QImage showAndGrab(QWidget* window, const ScreenStateOptions& options) {
  window->show();
  window->raise();
  return grabWhenDrawn(window, drawnCheck(options), GrabFrom::Window);
}

// Every pixel the same colour: nothing of the window was drawn (or only its background).
inline bool oneColour(const QImage& image) {
  if (image.isNull()) return true;
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != first) return false;
    }
  }
  return true;
}

// A picture of one colour, or one that never became what the test waits for, shows the user
// nothing of what the state should: a problem, not a picture to save and pass.
inline void pictureProblems(const QImage& image, const std::string& label,
                            const ScreenStateOptions& options, std::vector<std::string>& out) {
  if (oneColour(image)) {
    out.push_back(label + ": one colour in every pixel, nothing drawn");
  } else if (!drawnCheck(options)(image)) {
    out.push_back(label + ": the picture never showed what the state should");
  }
}

inline void runChecks(QWidget* window, const std::string& state, double minimumContrast,
                      bool layout, std::vector<std::string>& out) {
  if (layout) {
    for (auto& p : layoutProblems(window)) out.push_back(state + ": " + p);
  }
  for (auto& p : contrastProblems(window, minimumContrast)) out.push_back(state + ": " + p);
}

// Under a dark desktop palette: the desktop's palette goes on the application, and the app's
// theme goes over it again where the program had applied it (as the app does at start); where
// it had not, the window must keep its own look by itself.
class DarkDesktop {
 public:
  DarkDesktop()
      : previous_(QApplication::palette()),
        themed_(QApplication::palette() == ui::theme::palette()) {
    QApplication::setPalette(darkDesktopPalette());
    if (themed_) QApplication::setPalette(ui::theme::palette());
  }
  ~DarkDesktop() { QApplication::setPalette(previous_); }
  DarkDesktop(const DarkDesktop&) = delete;
  DarkDesktop& operator=(const DarkDesktop&) = delete;

 private:
  QPalette previous_;
  bool themed_;
};

inline void state(QWidget* window, const std::string& name, const std::string& label,
                  const std::function<void()>& arrange, const ScreenStateOptions& options,
                  std::vector<std::string>& out) {
  arrange();
  QImage image = showAndGrab(window, options);
  if (image.isNull()) {
    out.push_back(label + ": the window was never drawn");
    return;
  }
  saveTestOutput(image, name + scaleSuffix() + ".png");
  if (options.picture) *options.picture = image;
  pictureProblems(image, label, options, out);
  runChecks(window, label, options.minimumContrast, true, out);
  if (!options.darkDesktop) return;
  DarkDesktop dark;
  QApplication::processEvents();
  window->update();
  QImage darkImage = showAndGrab(window, options);
  if (!darkImage.isNull()) saveTestOutput(darkImage, name + "-dark" + scaleSuffix() + ".png");
  pictureProblems(darkImage, label + " (dark desktop)", options, out);
  runChecks(window, label + " (dark desktop)", options.minimumContrast, false, out);
}

}  // namespace screenstates

// Shows `window` at its minimum size and maximised (or, for States::AsShown, at its own size),
// runs the checks, saves "<name>-min.png"/"<name>-max.png" ("<name>.png"; suffix "@2x" when
// QT_SCALE_FACTOR=2; "-dark" for the dark desktop's pictures), and returns the problems found.
inline std::vector<std::string> checkScreenStates(QWidget* window, const std::string& name,
                                                  const ScreenStateOptions& options = {}) {
  std::vector<std::string> out;
  if (!window) return {"no window"};
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
  if (options.states == States::AsShown) {
    screenstates::state(
        window, name, name, [&] { window->show(); }, options, out);
    return out;
  }
  screenstates::state(
      window, name + "-min", name + " min",
      [&] {
        QSize min = window->minimumSize();
        if (min.isEmpty()) min = window->minimumSizeHint();
        window->showNormal();
        window->setGeometry(QRect(available.topLeft(), min.boundedTo(available.size())));
      },
      options, out);
  screenstates::state(
      window, name + "-max", name + " max",
      [&] {
        // No window manager under Xvfb: maximised is the whole available area.
        window->setGeometry(available);
      },
      options, out);
  return out;
}

// main() of a screenshot test binary: a private X server of its own (1920x1080; 3840x2160 at
// QT_SCALE_FACTOR=2, a HiDPI monitor; KORVIA_TEST_SCREEN="WxH" chooses another), Qt's xcb
// platform, and the app's theme applied as the app applies it at start unless `applyTheme` is
// false.
inline int screenshotMain(int argc, char** argv, bool applyTheme = true) {
  ::testing::InitGoogleTest(&argc, argv);
  // A screen of our own even when the caller gave one: pictures are read back from the screen,
  // and another program's windows on a shared display would lie over ours.
  unsetenv("DISPLAY");
  std::string size = scaleSuffix().empty() ? "1920x1080" : "3840x2160";
  if (const char* chosen = std::getenv("KORVIA_TEST_SCREEN"); chosen && *chosen) size = chosen;
  PrivateXvfb xvfb;
  if (!xvfb.startOwn(size)) {
    std::fprintf(stderr, "no X server: %s\n", xvfb.error().c_str());
    return 1;
  }
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication app(argc, argv);
  ui::ApplicationEvents::install();
  if (applyTheme) ui::theme::applyTo(app);
  return RUN_ALL_TESTS();
}

// A widget's area in its window's picture, in the picture's pixels (twice the points at 2x).
inline QRect pixelArea(const QImage& image, QWidget* widget) {
  QRect points(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
  // The picture of the whole window: its width says the ratio, whatever the pixmap was told.
  int windowWidth = widget->window()->width();
  double ratio = windowWidth > 0 ? double(image.width()) / windowWidth : 1.0;
  return QRect(QPoint(int(points.x() * ratio), int(points.y() * ratio)),
               QSize(int(points.width() * ratio), int(points.height() * ratio)));
}

// Dark pixels (text on the light theme) inside a widget's area of its window's picture.
inline int darkPixelsIn(const QImage& image, QWidget* widget) {
  return darkPixels(image, pixelArea(image, widget));
}

// Lines joined for a test's failure message.
inline std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "\n  " + line;
  return out;
}

}  // namespace testsupport
