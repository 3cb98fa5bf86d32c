// The real program on an X server of its own, with and without a status area (a tray host, there
// from the start or started after the program) and with and without a window manager: closing
// the main window, starting the program again and quitting must never leave a copy running that
// the user can't see or end.
#include <gtest/gtest.h>
// Xlib's macros (None, Bool, Status...) come after the test framework's templates.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ProgramRun.h"
#include "app/ProgramWindows.h"
#include "support/FakeTrayHost.h"
#include "support/PrivateNetwork.h"
#include "support/PrivateXvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using apptest::spawnProgram;

// The exit code, or nothing when it still runs at the limit (it is then killed).
std::optional<int> waitExit(pid_t pid, std::chrono::seconds limit) {
  auto code = apptest::exitWithin(pid, limit);
  if (!code) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return code;
}

bool running(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

// Windows come and go while the test walks the tree: an error about a window that just went is
// no failure (the default handler would end the test process and leave the program running).
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// What the test sees of the program's windows, through its own connection.
class Screen {
 public:
  Screen() : dpy_(XOpenDisplay(nullptr)) { XSetErrorHandler(ignoreXError); }
  ~Screen() {
    if (blocker_) XDestroyWindow(dpy_, blocker_);
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  Window mainWindow() { return apptest::findMainWindow(dpy_); }
  bool viewable(Window w) { return apptest::viewable(dpy_, w); }
  // Mapped and above every other shown top-level window (frames included).
  bool viewableOnTop(Window w) {
    if (!viewable(w)) return false;
    Window top = topLevelOf(w);
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &n)) return false;
    Window highest = 0;
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(dpy_, children[i], &a) && a.map_state == IsViewable &&
          !a.override_redirect)
        highest = children[i];
    }
    if (children) XFree(children);
    return highest == top;
  }
  // The close button, as a window manager sends it.
  void close(Window w) { apptest::closeAsTheWindowManagerDoes(dpy_, w); }
  // Another application's window shown over everything.
  void coverWithAnotherWindow() {
    blocker_ =
        XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 100, 100, 1200, 800, 0, 0, 0xFFFFFF);
    XMapRaised(dpy_, blocker_);
    XSync(dpy_, False);
  }
  bool blockerOnTop() { return blocker_ && viewableOnTop(blocker_); }
  void raiseBlocker() {
    XRaiseWindow(dpy_, blocker_);
    XSync(dpy_, False);
  }
  void click(int x, int y) {
    XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
    XSync(dpy_, False);
  }

 private:
  Window topLevelOf(Window w) {
    Window rootWindow = DefaultRootWindow(dpy_);
    while (true) {
      Window root, parent, *children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(dpy_, w, &root, &parent, &children, &n)) return w;
      if (children) XFree(children);
      if (parent == rootWindow || parent == 0) return w;
      w = parent;
    }
  }

  Display* dpy_;
  Window blocker_ = 0;
};

enum class Tray { Absent, AtStart, Later };

struct Desktop {
  Tray tray;
  bool windowManager;
  const char* name;
};

class MainWindowLife : public ::testing::TestWithParam<Desktop> {
 protected:
  void SetUp() override {
    KORVIA_REQUIRE_PRIVATE_NETWORK();
    ASSERT_TRUE(xvfb_.startOwn()) << xvfb_.error();
    home_ = fs::temp_directory_path() /
            ("korvia-window-life-" + std::to_string(::getpid()) + "-" + GetParam().name);
    fs::remove_all(home_);
    fs::create_directories(home_ / ".config" / "Korvia");
    // A name is stored, so no first-run dialog comes between the test and the window.
    std::ofstream(home_ / ".config" / "Korvia" / "defaults.json")
        << R"({"KorviaMacClientName": "Test Sender"})";
    ::setenv("KORVIA_HOME", home_.c_str(), 1);
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                             "XDG_STATE_HOME", "XDG_CACHE_HOME", "DBUS_SESSION_BUS_ADDRESS"})
      ::unsetenv(name);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (GetParam().windowManager) {
      // On a loaded machine openbox has been seen to give up on a display that had just
      // answered Xvfb's start: it is started again when it ends without taking the screen. One
      // that neither takes it nor ends in a minute is ended before the next try (waiting for it
      // to end by itself would hang the test).
      for (int attempt = 0; attempt < 3 && !wmRunning(); ++attempt) {
        if (wm_ > 0 && running(wm_)) {
          ::kill(wm_, SIGKILL);
          ::waitpid(wm_, nullptr, 0);
        }
        wm_ = spawnProgram({"openbox", "--sm-disable"});
        ASSERT_GT(wm_, 0) << "openbox is not installed";
        apptest::pollUntil([this] { return wmRunning() || !running(wm_); }, 60s);
      }
      ASSERT_TRUE(wmRunning()) << "openbox did not start";
    }
    if (GetParam().tray == Tray::AtStart) {
      ASSERT_TRUE(startTray());
    }
  }
  void TearDown() override {
    for (pid_t pid : {second_, first_}) {
      if (pid > 0 && running(pid)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
    if (wm_ > 0) {
      ::kill(wm_, SIGTERM);
      ::waitpid(wm_, nullptr, 0);
    }
    fs::remove_all(home_);
  }

  bool startTray() {
    tray_.emplace();
    return tray_->start();
  }
  // The panel ends; its selection is free once the server has dropped it (and told the
  // program), so what the test sends after comes after it.
  void stopTray() {
    tray_.reset();
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    Atom selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
    EXPECT_TRUE(apptest::pollUntil([&] { return XGetSelectionOwner(d, selection) == 0; }, 60s));
    XCloseDisplay(d);
  }

  static bool wmRunning() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    bool owned = XGetSelectionOwner(d, XInternAtom(d, "WM_S0", False)) != 0;
    XCloseDisplay(d);
    return owned;
  }

  // Starts the program again and expects it to hand over and end with status 0.
  void startAgain() {
    second_ = spawnProgram({KORVIA_EXECUTABLE});
    ASSERT_GT(second_, 0);
    auto code = waitExit(second_, 30s);
    second_ = -1;
    ASSERT_TRUE(code.has_value()) << "the second start kept running";
    EXPECT_EQ(*code, 0);
  }

  testsupport::PrivateXvfb xvfb_;
  fs::path home_;
  std::optional<testsupport::FakeTrayHost> tray_;
  pid_t wm_ = -1, first_ = -1, second_ = -1;
};

TEST_P(MainWindowLife, CloseStartAgainAndQuit) {
  Screen screen;
  ASSERT_TRUE(screen.ok());
  first_ = spawnProgram({KORVIA_EXECUTABLE});
  ASSERT_GT(first_, 0);
  Window main = 0;
  ASSERT_TRUE(apptest::pollUntil(
      [&] {
        main = screen.mainWindow();
        return screen.viewable(main);
      },
      30s))
      << "the main window never showed";

  // Another window covers it; a second start brings it back on top and ends.
  screen.coverWithAnotherWindow();
  // The program may still bring its window up once as it settles (a slow start on a loaded
  // machine): the cover counts once it has stayed on top for a moment.
  ASSERT_TRUE(apptest::pollUntil(
      [&] {
        if (!screen.blockerOnTop()) screen.raiseBlocker();
        std::this_thread::sleep_for(300ms);
        return screen.blockerOnTop();
      },
      15s))
      << "the covering window never stayed on top";
  startAgain();
  EXPECT_TRUE(apptest::pollUntil([&] { return screen.viewableOnTop(main); }, 60s))
      << "the running copy did not raise its window";
  ASSERT_TRUE(running(first_));

  if (GetParam().tray == Tray::Later) {
    // A panel that starts after the program (autostart order, a panel restart): the icon docks.
    ASSERT_TRUE(startTray());
    ASSERT_TRUE(apptest::pollUntil([&] { return tray_->docked() != 0; }, 60s))
        << "no icon docked in a tray that started later";
  }

  screen.close(main);
  if (GetParam().tray != Tray::Absent) {
    // The window hides; the process and its status item stay.
    EXPECT_TRUE(apptest::pollUntil([&] { return !screen.viewable(main); }, 60s)) << "still shown";
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(running(first_)) << "closing the window ended the program";
    // A left click on the status icon shows it again.
    ASSERT_TRUE(apptest::pollUntil([&] { return tray_->docked() != 0; }, 60s)) << "no icon docked";
    screen.click(tray_->centre(), tray_->centre());
    EXPECT_TRUE(apptest::pollUntil([&] { return screen.viewable(main); }, 60s))
        << "the status icon did not show the window";
    // Hidden again, a second start shows and raises it.
    screen.close(main);
    ASSERT_TRUE(apptest::pollUntil([&] { return !screen.viewable(main); }, 60s));
    startAgain();
    EXPECT_TRUE(apptest::pollUntil([&] { return screen.viewableOnTop(main); }, 60s))
        << "a second start did not bring the hidden window back";
    if (GetParam().tray == Tray::Later) {
      // The panel goes again: nothing could bring a hidden window back now, so closing quits.
      stopTray();
      screen.close(main);
    } else {
      ::kill(first_, SIGTERM);
    }
    auto code = waitExit(first_, 30s);
    first_ = -1;
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
  } else {
    // Nothing could bring a hidden window back: closing it quits.
    auto code = waitExit(first_, 30s);
    first_ = -1;
    ASSERT_TRUE(code.has_value()) << "the program kept running without a window";
    EXPECT_EQ(*code, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Desktops, MainWindowLife,
                         ::testing::Values(Desktop{Tray::Absent, false, "bare"},
                                           Desktop{Tray::AtStart, false, "tray"},
                                           Desktop{Tray::Absent, true, "wm"},
                                           Desktop{Tray::AtStart, true, "tray_wm"},
                                           Desktop{Tray::Later, false, "tray_later"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
