// Renders the welcome page on a real X server (Qt's xcb platform under Xvfb) and reads the
// window back from the server, so what a user would see is checked, not just the widget tree.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QSet>
#include <QWindow>
#include <cstdlib>
#include <filesystem>

#include "connect/WelcomeViewController.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Assets.h"
#include "support/PrivateXvfb.h"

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
  // Wait (in real time, bounded) until the server shows the drawn page: the window is exposed
  // before its first paint has reached the server. Not blank means many colours over the page.
  auto colourCount = [](const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4) {
      for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
    }
    return colours.size();
  };
  QImage image;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 10000) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!window.windowHandle()->isExposed()) continue;
    image = window.screen()->grabWindow(window.winId()).toImage();
    if (colourCount(image) > 200) break;
  }
  ASSERT_TRUE(window.windowHandle()->isExposed());
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(960, 576));
  auto dir = std::filesystem::path(KORVIA_TEST_OUTPUT_DIR);
  std::filesystem::create_directories(dir);
  image.save(QString::fromStdString((dir / "welcome-page.png").string()));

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
  image.save(QString::fromStdString((dir / "welcome-page-ethernet.png").string()));
  EXPECT_EQ(page.networkLabel()->text(), ui::LQ("Welcome_EthernetConnected"));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A display of our own when the caller gave none; Qt draws through the X server.
  testsupport::PrivateXvfb xvfb;
  if (!xvfb.ensureDisplay()) {
    std::fprintf(stderr, "no X server: %s\n", xvfb.error().c_str());
    return 1;
  }
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
