// Program entry: the crash reporter first, then the Qt application and its start-up order.
#include <QApplication>
#include <QMainWindow>
#include <QObject>
#include <QScreen>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/AppDelegate.h"
#include "app/AppLifetime.h"
#include "app/DefaultAppServices.h"
#include "app/QuitOnSignal.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ApplicationEvents.h"
#include "platform/ui/DesktopDialogs.h"
#include "platform/ui/DriverSocket.h"
#include "platform/ui/QtMainQueue.h"
#include "services/KRCrashReporter.h"
#include "shell/KorviaGlobalUI.h"

namespace {

// Options for scripted runs (scripts/run): save a picture of the main window, and quit the
// usual way after a while.
struct RunOptions {
  std::optional<std::string> screenshot;
  std::optional<double> quitAfter;
};

RunOptions parseOptions(int argc, char** argv) {
  RunOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--screenshot=", 0) == 0) o.screenshot = a.substr(13);
    if (a.rfind("--quit-after=", 0) == 0) o.quitAfter = std::atof(a.c_str() + 13);
  }
  return o;
}

void saveScreenshot(const std::string& path) {
  QMainWindow* window = korvia::KorviaGlobalUI::getOnlyWindow();
  if (!window) {
    KLOG_ERROR("screenshot: no main window");
    return;
  }
  // What the display server shows for the window; the window's own rendering where the
  // platform can't read the screen back.
  QPixmap shot;
  if (QScreen* screen = window->screen()) shot = screen->grabWindow(window->winId());
  if (shot.isNull()) shot = window->grab();
  if (shot.save(QString::fromStdString(path))) {
    KLOG_INFO("screenshot saved to %s", path.c_str());
  } else {
    KLOG_ERROR("screenshot: can't write %s", path.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  korvia::KRCrashReporter::install();

  RunOptions options = parseOptions(argc, argv);
  // On a Wayland session the windows run on XWayland: they place themselves and keep floating
  // levels, which Wayland leaves to the compositor, and display thumbnails leave out the main
  // window by its X id. A platform the user names is kept.
  if (std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
    ::setenv("QT_QPA_PLATFORM", "xcb", 0);
  ui::preferDesktopFileChooser();
  QApplication app(argc, argv);
  // Declared here so that it goes last, just before the application object.
  korvia::EventLoopEnd eventLoopEnd;
  QApplication::setApplicationName("Korvia");
  // Links the windows with the installed desktop entry (its name and icon in the shell).
  QGuiApplication::setDesktopFileName("com.korvia.Korvia");
  QApplication::setQuitOnLastWindowClosed(false);  // the status item brings the window back
  ui::QtMainQueue mainQueue;
  ui::ApplicationEvents::install();

  korvia::DefaultAppServices services;
  korvia::AppDelegate delegate(services);
  // SIGTERM, SIGINT and SIGHUP take the Quit menu's way out.
  auto quitOnSignal = korvia::quitOnSignals(delegate);
  if (!delegate.applicationWillFinishLaunching()) return services.notLaunchedExitCode();
  QObject::connect(&app, &QCoreApplication::aboutToQuit,
                   [&delegate] { delegate.applicationWillTerminate(); });
  delegate.applicationDidFinishLaunching();
  // Qt's own exit when the X server goes away gives the user's sound back first too.
  korvia::EndWithoutQuit endWithoutQuit(delegate);
  // Scripted runs (the end-to-end test, scripts/demo) drive the window through a local socket;
  // without its environment variable none exists.
  auto driver = ui::DriverSocket::fromEnvironment();

  std::shared_ptr<foundation::Timer> shotTimer, quitTimer;
  if (options.screenshot) {
    // Just before quitting when a quit time is given, else after the first seconds.
    double at = options.quitAfter ? std::max(0.5, *options.quitAfter - 0.5) : 2.5;
    shotTimer =
        foundation::Timer::schedule(foundation::DispatchQueue::main(), foundation::seconds(at),
                                    false, [path = *options.screenshot] { saveScreenshot(path); });
  }
  if (options.quitAfter) {
    quitTimer = foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                            foundation::seconds(*options.quitAfter), false,
                                            [&delegate] { delegate.terminateSelf(); });
  }
  int rc = app.exec();
  // Settings are written by a writer of their own, soon after each change: the quit ends once
  // the file holds them all.
  foundation::UserDefaults::standard().flush();
  KLOG_INFO("korvia: quit cleanly");
  return rc;
}
