// Draws the shell's small windows on a real X server (Qt's xcb platform under Xvfb) and reads
// them back from the server, so what a user would see is checked and kept as a picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWindow>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/StatusItem.h"
#include "platform/ui/Theme.h"
#include "services/X11ActiveWindowWatch.h"
#include "shell/BriskoSettingsPanelController.h"
#include "shell/KRNetworkDiagnosisBarChartView.h"
#include "shell/KRNetworkDiagnosisManager.h"
#include "shell/KorviaGlobalUI.h"
#include "shell/NetworkDiagnosisWindowController.h"
#include "support/PrivateXvfb.h"
#include "support/ScreenGrab.h"
#include "support/ScreenStates.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include "support/FakeTrayHost.h"
// clang-format on

namespace {

using testsupport::colourCount;

// Shows the window, waits (bounded, real time) until the server has its drawn content, saves
// it under the test output and returns it.
QImage grab(QWidget* window, const std::string& file,
            const std::function<bool(const QImage&)>& drawn) {
  window->move(40, 40);
  window->show();
  QImage image = testsupport::grabWhenDrawn(window, drawn, testsupport::GrabFrom::Window);
  testsupport::saveTestOutput(image, file);
  return image;
}

QImage grab(QWidget* window, const std::string& file, int minColours) {
  // A window's own background can have that many colours before its texts are drawn: wait for
  // some text too.
  return grab(window, file, [minColours](const QImage& image) {
    return colourCount(image) > minColours - 1 && testsupport::darkPixels(image) > 20;
  });
}

// Counts dark pixels (text) inside a widget's area of the window's picture.
int darkPixelsIn(const QImage& image, QWidget* widget) {
  QRect r(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
  int dark = 0;
  for (int y = r.top(); y <= r.bottom() && y < image.height(); ++y) {
    for (int x = r.left(); x <= r.right() && x < image.width(); ++x) {
      dark += qGray(image.pixel(x, y)) < 110;
    }
  }
  return dark;
}

class ShellScreenshot : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  }
};

// The shell's dialogs and tips: tests/shell/DialogScreenshotTest.cpp.

// The diagnosis window over a host, first waiting for data, then with a run of samples: the
// value in its colour, the bars and the statistics are drawn.
TEST_F(ShellScreenshot, NetworkDiagnosisWindowShowsTheRoundTrips) {
  KRNetworkDiagnosisManager manager(
      [](const net::PingClientOptions&, std::weak_ptr<net::PingClientDelegate>) {
        return std::unique_ptr<net::PingClient>();  // no ICMP: the heartbeat feeds it
      });
  manager.startMonitoringHost("127.0.0.1");
  NetworkDiagnosisWindowController window(manager);
  // The server may hold part of the window's first picture for a moment: wait for the value.
  QImage waiting = grab(window.window(), "network-diagnosis-waiting.png", [&](const QImage& shot) {
    return colourCount(shot) > 7 && darkPixelsIn(shot, window.currentRttField()) > 100;
  });
  ASSERT_FALSE(waiting.isNull());
  EXPECT_EQ(waiting.size(), QSize(360, 400));
  EXPECT_GT(darkPixelsIn(waiting, window.currentRttField()), 100) << "\"--\" is drawn";

  for (int64_t ms : {12, 18, 15, 22, 35, 48, 61, 40, 28, 19, 24, 95, 130, 44, 31, 26, 23, 38}) {
    manager.pushHeartbeatRttSample(ms);
  }
  foundation::RunLoop::runUntil([&] { return manager.recentSamples().size() == 18; },
                                std::chrono::seconds(5));
  window.refreshFromManager();
  // Green, orange and red bars on the chart.
  QRect chart(window.chartView()->mapTo(window.window(), QPoint(0, 0)), window.chartView()->size());
  auto bars = [&](const QImage& shot) {
    int green = 0, orange = 0, red = 0;
    for (int y = chart.top(); y <= chart.bottom(); ++y) {
      for (int x = chart.left(); x <= chart.right(); ++x) {
        QColor c = shot.pixelColor(x, y);
        green += c == KRNetworkDiagnosisBarChartView::colorForRttMs(10);
        orange += c == KRNetworkDiagnosisBarChartView::colorForRttMs(60);
        red += c == KRNetworkDiagnosisBarChartView::colorForRttMs(100);
      }
    }
    return std::array<int, 3>{green, orange, red};
  };
  // The window is already on the server with its waiting picture: wait for the new one.
  QImage image = grab(window.window(), "network-diagnosis.png", [&](const QImage& shot) {
    auto [green, orange, red] = bars(shot);
    return colourCount(shot) > 19 && darkPixelsIn(shot, window.peakField()) > 30 && green > 200 &&
           orange > 50 && red > 50;
  });
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(window.currentRttField()->text(), "38");
  EXPECT_GT(darkPixelsIn(image, window.peakField()), 30) << "the peak is drawn";
  auto [green, orange, red] = bars(image);
  EXPECT_GT(green, 200);
  EXPECT_GT(orange, 50);
  EXPECT_GT(red, 50);
}

// The active-window watch on the real server: the root's active window and that window's
// full-screen state and class, as a window manager would set them.
TEST_F(ShellScreenshot, SettingsPopoverStandsAboveItsGearButton) {
  foundation::UserDefaults::standard().setString("KorviaMacClientName", "Board Room Mac");
  QWidget host;
  host.resize(700, 560);
  host.setAutoFillBackground(true);
  QPalette palette = host.palette();
  palette.setColor(QPalette::Window, Qt::white);
  host.setPalette(palette);
  auto* gear = new QPushButton("Settings", &host);
  gear->setGeometry(620, 500, 60, 32);
  grab(&host, "settings-popover-host.png", 2);
  auto& panel = korvia::BriskoSettingsPanelController::sharedPanel();
  panel.showAttachedToView(gear);
  ASSERT_TRUE(panel.isVisible());
  QWidget* w = panel.window();
  QImage image = testsupport::grabWhenDrawn(w, 19);
  testsupport::saveTestOutput(image, "settings-popover.png");
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width(), korvia::BriskoSettingsPanelController::kWidth);
  EXPECT_GT(darkPixelsIn(image, panel.deviceNameValueLabel()), 0);
  // The panel's surface is drawn to its edge.
  EXPECT_EQ(image.pixelColor(47, image.height() - 20), ui::theme::color(ui::theme::Role::Surface));
  panel.dismissPanel();
}

// Runs Qt's event loop until `done` holds or the real-time limit passes; returns `done`.
bool qtRunUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// WCAG's relative luminance and contrast ratio.
double luminance(const testsupport::FakeTrayHost::Rgb& c) {
  auto linear = [](int v) {
    double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
}
double contrast(const testsupport::FakeTrayHost::Rgb& a, const testsupport::FakeTrayHost::Rgb& b) {
  double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The status icon docked in a tray host on panels light and dark, where the panel names the
// colour of its icons, where only the desktop's palette tells and where nothing tells (the
// colours are optional for a tray, and a light desktop may have a dark panel); with the tray
// there before the icon is made, one that starts later (a panel started after the program) and
// one that takes over from another that ended (a panel restarted). The glyph's lines stand out
// from the panel by at least 3:1, what a control's picture needs, and a named colour is the one
// drawn.
TEST(StatusArea, TheIconReadsOnLightAndDarkPanels) {
  using Rgb = testsupport::FakeTrayHost::Rgb;
  enum class Start { First, Later, AfterAnother };
  struct Case {
    const char* what;
    Rgb panel;
    std::optional<Rgb> iconColour;
    bool darkDesktop;
    Start start;
  };
  const Rgb dark{0x30, 0x30, 0x30}, light{0xf2, 0xf2, 0xf2};
  const Rgb lightInk{0xee, 0xee, 0xec}, darkInk{0x2e, 0x34, 0x36};
  const Case cases[] = {
      {"dark-panel-named-colour", dark, lightInk, false, Start::First},
      {"light-panel-named-colour", light, darkInk, false, Start::First},
      {"dark-panel-dark-desktop", dark, std::nullopt, true, Start::First},
      {"light-panel-light-desktop", light, std::nullopt, false, Start::First},
      {"dark-panel-light-desktop", dark, std::nullopt, false, Start::First},
      {"dark-panel-light-desktop-later", dark, std::nullopt, false, Start::Later},
      {"light-panel-named-colour-later", light, darkInk, false, Start::Later},
      {"dark-panel-named-colour-later", dark, lightInk, false, Start::Later},
      // The panel before was light and named a dark colour.
      {"dark-panel-light-desktop-restarted", dark, std::nullopt, false, Start::AfterAnother},
  };
  // The glyph's lines at 1x cover well over this many pixels, and their solid middle over
  // kSolidPixels; a stray pixel or a soft rim alone does not.
  constexpr int kGlyphPixels = 60, kSolidPixels = 24;
  const QPalette desktop = ui::theme::desktopPalette();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The last case's tray has ended, and Qt has read its end: a status item made before that
    // would be docked once into the tray Qt still had in mind (a new tray's window may take the
    // same id) and again as Qt reads the old one's end.
    ASSERT_TRUE(qtRunUntil([] { return !QSystemTrayIcon::isSystemTrayAvailable(); },
                           std::chrono::seconds(10)));
    testsupport::FakeTrayHost host(c.panel, c.iconColour);
    std::optional<testsupport::FakeTrayHost> before;
    if (c.start == Start::First) {
      ASSERT_TRUE(host.start());
    } else if (c.start == Start::AfterAnother) {
      before.emplace(light, darkInk);
      ASSERT_TRUE(before->start());
    }
    if (c.darkDesktop) {
      QApplication::setPalette(testsupport::darkDesktopPalette());
      ui::theme::applyTo(*qApp);
    }
    QMenu menu;
    korvia::KorviaGlobalUI::initStatusItem(&menu);
    ui::StatusItem* item = korvia::KorviaGlobalUI::statusItem();
    if (before) {
      ASSERT_TRUE(qtRunUntil([&] { return before->docked() != 0; }, std::chrono::seconds(5)));
      before.reset();
    }
    if (c.start != Start::First) {
      // The last tray has gone: no tray until this one starts.
      EXPECT_TRUE(qtRunUntil([&] { return !item->hasTray(); }, std::chrono::seconds(5)));
      ASSERT_TRUE(host.start());
      EXPECT_TRUE(qtRunUntil([&] { return item->hasTray(); }, std::chrono::seconds(5)));
    }
    ASSERT_TRUE(item->hasTray());
    // The icon docks and draws its glyph: its pixels that stand out from the panel, and those
    // in the colour the panel names.
    int standingOut = 0, named = 0;
    std::vector<Rgb> shown;
    auto drawn = [&] {
      if (host.docked() == 0) return false;
      shown = host.picture();
      standingOut = named = 0;
      for (const Rgb& p : shown) {
        standingOut += contrast(p, c.panel) >= 3.0;
        if (c.iconColour)
          named += std::abs(p.red - c.iconColour->red) + std::abs(p.green - c.iconColour->green) +
                       std::abs(p.blue - c.iconColour->blue) <=
                   12;
      }
      return standingOut >= kGlyphPixels && (!c.iconColour || named >= kSolidPixels);
    };
    qtRunUntil(drawn, std::chrono::seconds(5));
    EXPECT_NE(host.docked(), 0u) << "no icon docked";
    EXPECT_GE(standingOut, kGlyphPixels) << "the icon is lost on the panel";
    if (c.iconColour) {
      EXPECT_GE(named, kSolidPixels) << "not drawn in the panel's colour";
    }
    if (shown.size() == size_t(host.kSize * host.kSize)) {
      QImage picture(host.kSize, host.kSize, QImage::Format_RGB32);
      for (int i = 0; i < int(shown.size()); ++i)
        picture.setPixel(i % host.kSize, i / host.kSize,
                         qRgb(shown[i].red, shown[i].green, shown[i].blue));
      testsupport::saveTestOutput(picture.scaled(host.kSize * 4, host.kSize * 4),
                                  std::string("status-icon-") + c.what + ".png");
    }
    korvia::KorviaGlobalUI::reset();
    if (c.darkDesktop) {
      QApplication::setPalette(desktop);
      ui::theme::applyTo(*qApp);
    }
  }
}

TEST(ActiveWindowWatch, FollowsTheActiveWindowsFullScreenStateAndClass) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  Window root = DefaultRootWindow(dpy);
  Window w = XCreateSimpleWindow(dpy, root, 0, 0, 100, 100, 0, 0, 0);
  XClassHint hint{const_cast<char*>("wpp"), const_cast<char*>("wpp")};
  XSetClassHint(dpy, w, &hint);
  Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
  Atom fullscreen = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
  Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  XChangeProperty(dpy, root, active, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&w), 1);
  XSync(dpy, False);

  std::vector<korvia::ActiveWindowSnapshot> seen;
  auto watch = korvia::X11ActiveWindowWatch::start(
      [&seen](const korvia::ActiveWindowSnapshot& s) { seen.push_back(s); });
  ASSERT_TRUE(watch);
  ASSERT_TRUE(
      foundation::RunLoop::runUntil([&] { return !seen.empty(); }, foundation::seconds(10)));
  EXPECT_EQ(seen.back().window, w);
  EXPECT_EQ(seen.back().wmClass, "wpp");
  EXPECT_FALSE(seen.back().fullScreen);

  XChangeProperty(dpy, w, state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&fullscreen), 1);
  XSync(dpy, False);
  ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return seen.back().fullScreen; },
                                            foundation::seconds(10)));
  XChangeProperty(dpy, w, state, XA_ATOM, 32, PropModeReplace, nullptr, 0);
  XSync(dpy, False);
  ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return !seen.back().fullScreen; },
                                            foundation::seconds(10)));
  // The active window goes away: the root says none.
  Window none = 0;
  XChangeProperty(dpy, root, active, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&none), 1);
  XDestroyWindow(dpy, w);
  XSync(dpy, False);
  ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return seen.back().window == 0; },
                                            foundation::seconds(10)));
  watch.reset();
  XDeleteProperty(dpy, root, active);
  XCloseDisplay(dpy);
}

}  // namespace

int main(int argc, char** argv) { return testsupport::screenshotMain(argc, argv); }
