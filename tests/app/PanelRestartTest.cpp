// The real program on an X server of its own while the panel (the status area) restarts under
// it, the ways desktops restart one: the old panel ends and a new one starts after the program
// saw it go; the new one is up before the program has read the old one's end (a busy program, a
// quick restart: the program is stopped meanwhile, so the order is certain); a new one replaces
// the old while it still runs, which ends afterwards. After every restart the panel is asked to
// dock exactly one icon, and that icon is drawn; a panel being replaced is asked for none.
#include <gtest/gtest.h>
// Xlib's macros (None, Bool, Status...) come after the test framework's templates.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/ProgramRun.h"
#include "app/ProgramWindows.h"
#include "support/FakeTrayHost.h"
#include "support/PrivateNetwork.h"
#include "support/PrivateXvfb.h"
#include "support/ProcessState.h"

namespace panel_restart_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::FakeTrayHost;

// A window gone between two requests, or a dock request for a window already destroyed, is no
// failure of the test process (Xlib's default handler would end it).
int tolerateGoneWindows(Display*, XErrorEvent*) { return 0; }

// The test's own view of the server: finds the program's main window and knows when the
// program has read everything sent to it before: it answers a window manager's ping
// (_NET_WM_PING) on its event loop, in order with the X events before it, and with every request
// it made while handling them already sent.
class Probe {
 public:
  Probe() : dpy_(XOpenDisplay(nullptr)) {
    if (dpy_) XSelectInput(dpy_, DefaultRootWindow(dpy_), StructureNotifyMask);
  }
  ~Probe() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  Window mainWindow() { return apptest::findMainWindow(dpy_); }
  bool viewable(Window w) { return apptest::viewable(dpy_, w); }
  bool trayFree() {
    return XGetSelectionOwner(dpy_, XInternAtom(dpy_, "_NET_SYSTEM_TRAY_S0", False)) == 0;
  }
  void ping(Window program) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = program;
    e.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(dpy_, "_NET_WM_PING", False));
    e.xclient.data.l[1] = ++serial_;
    e.xclient.data.l[2] = long(program);
    XSendEvent(dpy_, program, False, NoEventMask, &e);
    XFlush(dpy_);
  }
  // The program's answer to the last ping.
  bool answered(std::chrono::seconds limit) {
    const Atom protocols = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        if (e.type == ClientMessage && e.xclient.message_type == protocols &&
            e.xclient.data.l[1] == serial_)
          return true;
      }
      int fd = ConnectionNumber(dpy_);
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fd, &set);
      timeval tv{0, 20000};
      ::select(fd + 1, &set, nullptr, nullptr, &tv);
    }
    return false;
  }
  bool roundTrip(Window program) {
    ping(program);
    return answered(60s);
  }

 private:
  Display* dpy_;
  long serial_ = 0;
};

// WCAG's contrast ratio between two colours.
double contrast(const FakeTrayHost::Rgb& a, const FakeTrayHost::Rgb& b) {
  auto luminance = [](const FakeTrayHost::Rgb& c) {
    auto linear = [](int v) {
      double s = v / 255.0;
      return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
  };
  double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Pixels of the first slot that stand out from the panel: the glyph's lines cover well over
// kGlyphPixels; an icon never drawn shows none.
constexpr int kGlyphPixels = 60;
int glyphPixels(const FakeTrayHost& tray) {
  int n = 0;
  for (const auto& p : tray.picture()) n += contrast(p, tray.panel()) >= 3.0;
  return n;
}

enum class Restart { EndThenStart, StartBeforeTheProgramReads, ReplaceThenEnd };

class PanelRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVIA_REQUIRE_PRIVATE_NETWORK();
    ASSERT_TRUE(xvfb_.startOwn()) << xvfb_.error();
    XSetErrorHandler(tolerateGoneWindows);
    home_ = apptest::freshProgramHome("panel-restart", "xcb");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // the panel's XEmbed tray, not a bus's status items
    fs::create_directories(home_ / ".config" / "Korvia");
    // A name is stored, so no first-run dialog comes up.
    std::ofstream(home_ / ".config" / "Korvia" / "defaults.json")
        << R"({"KorviaMacClientName": "Test Sender"})";
  }
  void TearDown() override {
    if (program_ > 0) {
      ::kill(program_, SIGCONT);
      ::kill(program_, SIGKILL);
      ::waitpid(program_, nullptr, 0);
    }
    tray_.reset();
    fs::remove_all(home_);
  }

  // After the program has read everything up to now: the tray was asked to dock one icon in
  // all, holds it, and it is drawn.
  void expectOneDrawnIcon(const char* when) {
    SCOPED_TRACE(when);
    ASSERT_TRUE(probe_->roundTrip(main_)) << "the program did not answer";
    tray_->sync();
    EXPECT_EQ(tray_->dockRequests(), 1) << "the panel was asked to dock that many icons";
    int drawn = 0;
    bool one = apptest::pollUntil(
        [&] {
          drawn = glyphPixels(*tray_);
          return tray_->icons().size() == 1 && drawn >= kGlyphPixels;
        },
        30s);
    EXPECT_TRUE(one) << tray_->icons().size() << " icon(s) docked, " << drawn
                     << " pixels of the first drawn";
  }

  testsupport::PrivateXvfb xvfb_;
  fs::path home_;
  std::unique_ptr<FakeTrayHost> tray_;
  std::unique_ptr<Probe> probe_;
  Window main_ = 0;
  pid_t program_ = -1;
};

TEST_F(PanelRestart, OneDrawnIconAfterEveryRestart) {
  tray_ = std::make_unique<FakeTrayHost>();
  ASSERT_TRUE(tray_->start());
  probe_ = std::make_unique<Probe>();
  ASSERT_TRUE(probe_->ok());
  program_ = apptest::spawnProgram({KORVIA_EXECUTABLE});
  ASSERT_GT(program_, 0);
  ASSERT_TRUE(apptest::pollUntil(
      [&] {
        main_ = probe_->mainWindow();
        return probe_->viewable(main_);
      },
      60s))
      << "the main window never showed";
  expectOneDrawnIcon("at start");

  const struct {
    Restart how;
    const char* what;
  } restarts[] = {
      {Restart::EndThenStart, "ended, then a new one started"},
      {Restart::StartBeforeTheProgramReads, "ended and a new one up before the program read it"},
      {Restart::ReplaceThenEnd, "replaced by a new one, then ended"},
  };
  for (int round = 1; round <= 3; ++round) {
    for (const auto& restart : restarts) {
      SCOPED_TRACE("round " + std::to_string(round) + ": " + restart.what);
      auto next = std::make_unique<FakeTrayHost>();
      switch (restart.how) {
        case Restart::EndThenStart:
          tray_.reset();
          ASSERT_TRUE(apptest::pollUntil([&] { return probe_->trayFree(); }, 30s));
          ASSERT_TRUE(probe_->roundTrip(main_));
          ASSERT_TRUE(next->start());
          break;
        case Restart::StartBeforeTheProgramReads:
          ASSERT_TRUE(testsupport::stopProcess(program_));
          tray_.reset();
          ASSERT_TRUE(apptest::pollUntil([&] { return probe_->trayFree(); }, 30s));
          ASSERT_TRUE(next->start());
          ::kill(program_, SIGCONT);
          break;
        case Restart::ReplaceThenEnd:
          ASSERT_TRUE(next->start());
          ASSERT_TRUE(probe_->roundTrip(main_));
          tray_->sync();
          EXPECT_EQ(tray_->dockRequests(), 1) << "the panel being replaced was asked again";
          tray_.reset();
          break;
      }
      tray_ = std::move(next);
      expectOneDrawnIcon("after the restart");
      if (HasFatalFailure()) return;
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(program_, &status, WNOHANG), 0) << "the program ended";
}

}  // namespace panel_restart_test
