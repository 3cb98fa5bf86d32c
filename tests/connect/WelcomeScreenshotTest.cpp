// Renders the welcome page on a real X server (Qt's xcb platform under Xvfb) and reads the
// window back from the server, so what a user would see is checked, not just the widget tree.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QWindow>
#include <cstdlib>

#include "connect/WelcomeViewController.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Assets.h"
#include "support/PrivateXvfb.h"
#include "support/ScreenGrab.h"
#include "support/ScreenStates.h"

namespace {

TEST(WelcomeScreenshot, TheWelcomePageIsDrawnAt960By576) {
  foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  korvia::WelcomeViewController page;
  page.setNetworkStatusSource([] {
    return korvia::WelcomeViewController::NetworkStatus{true, ""};
  });
  QMainWindow window;
  window.setCentralWidget(page.view());
  window.resize(960, 576);
  window.move(0, 0);
  window.show();
  // Not blank means many colours over the page.
  auto colourCount = [](const QImage& image) { return testsupport::colourCount(image, 4); };
  QImage image = testsupport::grabWhenDrawn(
      &window, [&](const QImage& i) { return colourCount(i) > 200; },
      testsupport::GrabFrom::Window);
  ASSERT_TRUE(window.windowHandle()->isExposed());
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(960, 576));
  testsupport::saveTestOutput(image, "welcome-page.png");

  // Not blank, the dark title text, the blue logo.
  EXPECT_GT(colourCount(image), 200);
  QRect title(page.titleLabel()->mapTo(&window, QPoint(0, 0)), page.titleLabel()->size());
  int dark = 0;
  for (int y = title.top(); y <= title.bottom(); ++y) {
    for (int x = title.left(); x <= title.right(); ++x) dark += qGray(image.pixel(x, y)) < 80;
  }
  EXPECT_GT(dark, 500) << "the title's text is drawn";
  QPoint logoCentre = page.heroLogoView()->mapTo(&window, QPoint(10, 44));
  QColor logo = image.pixelColor(logoCentre);
  EXPECT_GT(logo.blue(), logo.red() + 60) << "the logo is drawn";

  // On a wired link the bar says "Ethernet" next to the wired icon.
  page.setNetworkStatusSource([] {
    return korvia::WelcomeViewController::NetworkStatus{true, "", true};
  });
  page.refreshNetworkStatus();
  for (int i = 0; i < 10; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
  image = window.screen()->grabWindow(window.winId()).toImage();
  testsupport::saveTestOutput(image, "welcome-page-ethernet.png");
  EXPECT_EQ(page.networkLabel()->text(), ui::LQ("Welcome_EthernetConnected"));
}

}  // namespace

int main(int argc, char** argv) { return testsupport::screenshotMain(argc, argv); }
