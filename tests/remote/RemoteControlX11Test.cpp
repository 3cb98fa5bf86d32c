// The executor against a private X server: a fake receiver sends records over loopback TCP,
// events are injected through XTest, and a plain Xlib window reads what arrives.

#include <gtest/gtest.h>

#include "cast/remote/RemoteController.h"
#include "cast/remote/X11RemoteScreenGeometry.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/input/InputPermission.h"
#include "platform/input/XTestEventSink.h"
#include "platform/net/IoThread.h"
#include "remote/RemoteTestEnvironment.h"
#include "support/XvfbSuite.h"
#include "support/remotefake/FakeRemoteReceiver.h"
#include "support/remotefake/RemoteRecordBytes.h"

// Xlib's macros (None, Bool, ...) must come after the test framework's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include "support/X11TestWindow.h"

namespace {

using testsupport::RemoteRecord;

constexpr int kScreenW = 1920;
constexpr int kScreenH = 1080;

class RemoteControlX11Test : public testsupport::XvfbSuite<kScreenW, kScreenH> {
 protected:
  void SetUp() override {
    KORVIA_REQUIRE_XVFB(*server_);
    ASSERT_TRUE(receiver.listening());
    display = std::make_unique<testsupport::X11TestDisplay>(server_->display());
    ASSERT_NE(display->get(), nullptr);
  }
  void TearDown() override {
    if (controller) controller->stopController();
    controller.reset();
  }

  // A controller connected to the fake receiver, with the cast source chosen first.
  void connect(int64_t sourceType, uint32_t windowId = 0, uint64_t virtualDisplay = 0,
               const std::function<void(cast::RemoteControlEnvironment&)>& adjust = nullptr) {
    state.connection->setCastSourceType(sourceType);
    state.connection->setCastWindowID(windowId);
    state.connection->setVirtualDisplayID(uint32_t(virtualDisplay));
    cast::RemoteControlEnvironment env;
    env.sink = input::XTestEventSink::open(server_->display());
    env.screen = cast::X11RemoteScreenGeometry::open(server_->display());
    env.connection = state.connection;
    if (adjust) adjust(env);
    ASSERT_TRUE(env.sink && env.screen);
    controller = std::make_unique<cast::RemoteController>(state.device, env, receiver.port());
    controller->startController();
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return receiver.tryAccept(); },
                                              foundation::seconds(5)));
  }

  void send(const std::vector<RemoteRecord>& records) {
    auto bytes = testsupport::remoteRecordBytes(records);
    ASSERT_TRUE(receiver.send(bytes));
  }

  // Sends the records and returns once the controller has handled them: the sender took every
  // byte from the system, the I/O thread handed it on and the main queue ran.
  void sendAndWaitHandled(const std::vector<RemoteRecord>& records) {
    send(records);
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return receiver.peerHasReadEverything(); },
                                              foundation::seconds(5)));
    net::waitForIoThread();
    foundation::DispatchQueue::main().drain();
  }

  std::pair<int, int> pointer() {
    Window root, child;
    int rx = 0, ry = 0, wx, wy;
    unsigned mask;
    XQueryPointer(display->get(), display->root(), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
  }

  bool waitForPointer(int x, int y) {
    return foundation::RunLoop::runUntil([&] { return pointer() == std::make_pair(x, y); },
                                         foundation::seconds(5));
  }

  // A window that reports buttons and keys, with the keyboard focus.
  std::unique_ptr<testsupport::X11TestWindow> inputWindow(int x, int y, int w, int h) {
    auto win = std::make_unique<testsupport::X11TestWindow>(*display, x, y, w, h, "remote input");
    XSelectInput(display->get(), win->id(),
                 ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask);
    win->map();
    XSetInputFocus(display->get(), win->id(), RevertToParent, CurrentTime);
    display->sync();
    return win;
  }

  // Runs the main queue and gathers the window's events until `enough` says so.
  bool collect(std::vector<XEvent>& events, const std::function<bool()>& enough) {
    return foundation::RunLoop::runUntil(
        [&] {
          while (XPending(display->get()) > 0) {
            XEvent ev;
            XNextEvent(display->get(), &ev);
            if (ev.type == MappingNotify) {
              XRefreshKeyboardMapping(&ev.xmapping);
              continue;
            }
            events.push_back(ev);
          }
          return enough();
        },
        foundation::seconds(5));
  }

  static std::vector<XEvent> ofType(const std::vector<XEvent>& events, int type) {
    std::vector<XEvent> out;
    for (const auto& e : events)
      if (e.type == type) out.push_back(e);
    return out;
  }

  remotetest::RemoteFixtureState state;
  testsupport::FakeRemoteReceiver receiver;
  std::unique_ptr<testsupport::X11TestDisplay> display;
  std::unique_ptr<cast::RemoteController> controller;
};

TEST_F(RemoteControlX11Test, PointerLandsOnTheMainDisplay) {
  connect(0);
  struct Case {
    int32_t x, y;
    int px, py;
  };
  for (const Case& c : std::vector<Case>{{5500, 5500, 960, 540},
                                         {1100, 2200, 192, 216},
                                         {11000, 11000, 1919, 1079},
                                         {-400, 30000, 0, 1079}}) {
    send({{8, c.x}, {9, c.y}});
    EXPECT_TRUE(waitForPointer(c.px, c.py)) << c.x << "," << c.y;
  }
}

// Until the user allows it, a receiver drives nothing here: its records are dropped and the
// permission window is asked for once, the very first session too; after Allow the pointer
// moves; Don't Allow keeps dropping; taking the grant back stops it again.
TEST_F(RemoteControlX11Test, NothingMovesUntilTheUserAllowsIt) {
  // An X11 session, whatever the session running the tests is.
  setenv("XDG_SESSION_TYPE", "x11", 1);
  unsetenv("WAYLAND_DISPLAY");
  foundation::UserDefaults::standard().setInteger("axAskFirstTime", 1);  // a first run
  state.device->mDevicename = "Board Room";
  std::vector<cast::RemoteControlPermissionPrompt> prompts;
  connect(0, 0, 0, [&](cast::RemoteControlEnvironment& env) {
    env.isProcessTrusted = cast::RemoteControlEnvironment::system().isProcessTrusted;
    env.showPermissionWindow = [&](const cast::RemoteControlPermissionPrompt& p) {
      prompts.push_back(p);
    };
  });
  display->warpPointer(5, 5);
  display->sync();

  EXPECT_FALSE(cast::remoteControlAllowedByUser()) << "not given on a first run";
  sendAndWaitHandled({{8, 5500}, {9, 5500}});
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].receiverName, "Board Room");
  EXPECT_EQ(prompts[0].openButtonIdentifier, "getPermission_remoteControl");
  EXPECT_EQ(pointer(), std::make_pair(5, 5)) << "moved before the user allowed it";

  // Don't Allow stores nothing: still dropped, and not asked again in this session.
  sendAndWaitHandled({{8, 1100}, {9, 2200}, {120, 1100, 2200, 0}});
  EXPECT_EQ(prompts.size(), 1u);
  EXPECT_EQ(pointer(), std::make_pair(5, 5));

  input::InputPermission::setProcessTrusted(true);  // Allow
  EXPECT_TRUE(cast::remoteControlAllowedByUser());
  send({{8, 5500}, {9, 5500}});
  EXPECT_TRUE(waitForPointer(960, 540));

  input::InputPermission::setProcessTrusted(false);  // taken back from the menu
  sendAndWaitHandled({{8, 1100}, {9, 2200}});
  EXPECT_EQ(pointer(), std::make_pair(960, 540));
  EXPECT_EQ(prompts.size(), 1u);
}

TEST_F(RemoteControlX11Test, PointerLandsInTheCastWindow) {
  testsupport::X11TestWindow win(*display, 100, 200, 800, 600, "cast window");
  win.map();
  connect(2, uint32_t(win.id()));
  send({{8, 5500}, {9, 5500}});
  EXPECT_TRUE(waitForPointer(500, 500));
  send({{8, 0}, {9, 11000}});
  EXPECT_TRUE(waitForPointer(100, 799));
  // Once the window is gone, the main display is the target.
  win.destroy();
  send({{8, 5500}, {9, 5500}});
  EXPECT_TRUE(waitForPointer(960, 540));
}

TEST_F(RemoteControlX11Test, PointerLandsOnTheVirtualDisplayRegion) {
  // The virtual extended display is an XRandR monitor over a region of the screen.
  Display* dpy = display->get();
  Atom name = XInternAtom(dpy, "KORVIA-REMOTE-TEST", False);
  XRRMonitorInfo* m = XRRAllocateMonitor(dpy, 0);
  ASSERT_NE(m, nullptr);
  m->name = name;
  m->x = 1280;
  m->y = 600;
  m->width = 640;
  m->height = 480;
  m->mwidth = 160;
  m->mheight = 120;
  XRRSetMonitor(dpy, display->root(), m);
  XRRFreeMonitors(m);
  display->sync();

  connect(1, 0, name);
  send({{8, 5500}, {9, 5500}});
  EXPECT_TRUE(waitForPointer(1600, 840));
  // Both zero: the previous point again, wherever the pointer went meanwhile.
  display->warpPointer(5, 5);
  send({{8, 0}, {9, 0}});
  EXPECT_TRUE(waitForPointer(1600, 840));
  send({{8, 11000}, {9, 0}});
  EXPECT_TRUE(waitForPointer(1919, 600));
  XRRDeleteMonitor(dpy, display->root(), name);
  display->sync();
}

TEST_F(RemoteControlX11Test, ClicksDoubleClicksAndRightClicksReachTheWindow) {
  auto win = inputWindow(300, 300, 400, 300);
  connect(2, uint32_t(win->id()));
  send({{120, 5500, 5500, 0}, {121, 5500, 5500}, {120, 1100, 1100, 1}});
  std::vector<XEvent> events;
  ASSERT_TRUE(collect(events, [&] { return ofType(events, ButtonRelease).size() >= 3; }));
  auto presses = ofType(events, ButtonPress);
  ASSERT_EQ(presses.size(), 3u);
  EXPECT_EQ(presses[0].xbutton.button, 1u);
  EXPECT_EQ(presses[1].xbutton.button, 1u);
  EXPECT_EQ(presses[2].xbutton.button, 3u);
  // Window-relative: the middle, then a tenth in.
  EXPECT_EQ(std::make_pair(presses[0].xbutton.x, presses[0].xbutton.y), std::make_pair(200, 150));
  EXPECT_EQ(std::make_pair(presses[2].xbutton.x, presses[2].xbutton.y), std::make_pair(40, 30));
  // The second click follows the first within a double-click interval.
  EXPECT_LT(presses[1].xbutton.time - presses[0].xbutton.time, 500u);
}

TEST_F(RemoteControlX11Test, PressAndReleaseRecordsDragWithTheButtonHeld) {
  auto win = inputWindow(0, 0, 1920, 1080);
  connect(0);
  send({{8, 1100}, {9, 1100}, {5, 0x100}, {8, 2200}, {9, 2200}, {4, 0x100}});
  std::vector<XEvent> events;
  ASSERT_TRUE(collect(events, [&] { return !ofType(events, ButtonRelease).empty(); }));
  auto press = ofType(events, ButtonPress);
  auto release = ofType(events, ButtonRelease);
  ASSERT_EQ(press.size(), 1u);
  EXPECT_EQ(std::make_pair(press[0].xbutton.x, press[0].xbutton.y), std::make_pair(192, 108));
  EXPECT_EQ(std::make_pair(release[0].xbutton.x, release[0].xbutton.y), std::make_pair(384, 216));
  EXPECT_TRUE(release[0].xbutton.state & Button1Mask);
}

TEST_F(RemoteControlX11Test, TypedTextArrivesAsText) {
  auto win = inputWindow(0, 0, 400, 300);
  connect(0);
  const std::string text = "Hello, World!";
  std::vector<RemoteRecord> records;
  for (char c : text) records.push_back({13, c});
  send(records);
  std::string typed;
  std::vector<XEvent> events;
  ASSERT_TRUE(collect(events, [&] {
    typed.clear();
    for (auto e : ofType(events, KeyPress)) {
      char buf[8];
      KeySym sym;
      int n = XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
      typed.append(buf, size_t(std::max(n, 0)));
    }
    return typed.size() >= text.size();
  })) << typed;
  EXPECT_EQ(typed, text);
}

TEST_F(RemoteControlX11Test, CharactersTheLayoutLacksUseASpareKeycode) {
  auto win = inputWindow(0, 0, 400, 300);
  connect(0);
  // e-acute and the euro sign are on no key of the server's US layout.
  send({{13, 0xE9}, {13, 0x20AC}, {13, 'a'}, {13, 0xE9}});
  std::vector<KeySym> syms;
  std::vector<XEvent> events;
  ASSERT_TRUE(collect(events, [&] { return ofType(events, KeyPress).size() >= 4; }));
  for (auto e : ofType(events, KeyPress)) {
    char buf[8];
    KeySym sym = NoSymbol;
    XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
    syms.push_back(sym);
  }
  ASSERT_EQ(syms.size(), 4u);
  EXPECT_EQ(syms[0], KeySym(XK_eacute));
  EXPECT_TRUE(syms[1] == XK_EuroSign || syms[1] == 0x10020ACUL) << std::hex << syms[1];
  EXPECT_EQ(syms[2], KeySym(XK_a));
  EXPECT_EQ(syms[3], KeySym(XK_eacute));
}

TEST_F(RemoteControlX11Test, KeysAndModifiers) {
  auto win = inputWindow(0, 0, 400, 300);
  connect(0);
  // Shift + a, then Control + c, then Return, then Command + v (Control here): virtual key codes
  // of the peer's platform.
  send({{2, 0x38},
        {2, 0x00},
        {1, 0x00},
        {1, 0x38},
        {130, 0x3B},
        {130, 0x08},
        {131, 0x08},
        {131, 0x3B},
        {2, 0x24},
        {8, 0x24},
        {2, 0x7B},
        {1, 0x7B},
        {2, 0x3F},
        {1, 0x3F},
        {2, 0x37},
        {2, 0x09},
        {1, 0x09},
        {1, 0x37}});
  std::vector<XEvent> events;
  ASSERT_TRUE(collect(events, [&] { return ofType(events, KeyRelease).size() >= 8; }));
  auto presses = ofType(events, KeyPress);
  ASSERT_EQ(presses.size(), 8u);  // the Function key has no X counterpart
  std::vector<std::pair<KeySym, unsigned>> got;
  for (auto& e : presses) {
    char buf[8];
    KeySym sym = NoSymbol;
    XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
    got.push_back({sym, e.xkey.state & (ShiftMask | ControlMask)});
  }
  const std::vector<std::pair<KeySym, unsigned>> expected = {
      {XK_Shift_L, 0}, {XK_A, ShiftMask}, {XK_Control_L, 0}, {XK_c, ControlMask},
      {XK_Return, 0},  {XK_Left, 0},      {XK_Control_L, 0}, {XK_v, ControlMask}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(ofType(events, KeyRelease).size(), 8u);
}

TEST_F(RemoteControlX11Test, ScrollingProducesWheelClicks) {
  auto win = inputWindow(0, 0, 1920, 1080);
  connect(0);
  // 30 px up, 25 px down (2 clicks, 5 left over), 5 px down (the carried 5 make a third),
  // 20 px to the right.
  send({{10, -30}, {10, 25}, {10, 5}, {14, 20}, {10, 0}});
  std::vector<XEvent> events;
  ASSERT_TRUE(collect(events, [&] { return ofType(events, ButtonRelease).size() >= 8; }));
  std::vector<unsigned> buttons;
  for (auto& e : ofType(events, ButtonPress)) buttons.push_back(e.xbutton.button);
  EXPECT_EQ(buttons, (std::vector<unsigned>{4, 4, 4, 5, 5, 5, 7, 7}));
}

TEST_F(RemoteControlX11Test, StopClosesTheConnectionAndNothingIsWrittenBack) {
  connect(0);
  send({{8, 5500}, {9, 5500}});
  ASSERT_TRUE(waitForPointer(960, 540));
  controller->stopController();
  EXPECT_TRUE(
      foundation::RunLoop::runUntil([&] { return receiver.peerClosed(); }, foundation::seconds(5)));
  // A receiver that is not listening: starting fails quietly.
  uint16_t unused = 0;
  {
    testsupport::FakeRemoteReceiver closed;
    unused = closed.port();
  }
  cast::RemoteControlEnvironment env;
  auto other = std::make_unique<cast::RemoteController>(state.device, env, unused);
  other->startController();
  // Gives the refusal time to come back before the stop (nothing is asserted: the controller
  // reports no state for it, and either order must be quiet).
  foundation::RunLoop::runFor(foundation::milliseconds(100));
  other->stopController();
}

}  // namespace
