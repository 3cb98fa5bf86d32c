#include "platform/input/XTestEventSink.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cmath>
#include <cstdlib>

#include "platform/capture/X11Connection.h"
#include "platform/capture/X11ExitGate.h"
#include "platform/foundation/Log.h"
#include "platform/input/MacKeyCodeMap.h"
#include "platform/input/X11KeyboardMap.h"

namespace input {

std::unique_ptr<XTestEventSink> XTestEventSink::open(const std::string& displayName) {
  // X errors (a window gone between two requests) are counted, not fatal; a lost server marks
  // the connection dead and does not end the program.
  auto connection = capture::X11Connection::open(displayName);
  if (!connection) {
    KLOG_WARN("input: no X server to post events to");
    return nullptr;
  }
  Display* dpy = connection->display();
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(dpy, &event, &error, &major, &minor)) {
    KLOG_WARN("input: the X server has no XTest extension");
    return nullptr;
  }
  // Posted events must get through even while another client grabs the server.
  XTestGrabControl(dpy, True);
  return std::make_unique<XTestEventSink>(std::move(connection));
}

XTestEventSink::XTestEventSink(std::unique_ptr<capture::X11Connection> connection)
    : connection_(std::move(connection)),
      dpy_(connection_->display()),
      keyboard_(std::make_unique<X11KeyboardMap>(dpy_)) {}

XTestEventSink::~XTestEventSink() {
  capture::X11ExitGatePass pass;
  if (pass && connection_->isAlive()) {
    keyboard_.reset();  // gives the spare keycodes it remapped back
  } else {
    // Nothing may be asked of a lost server's connection, nor of any after the X library's
    // shut-down.
    capture::keepPastX11Exit(std::shared_ptr<X11KeyboardMap>(std::move(keyboard_)));
  }
  connection_.reset();
}

// Once the server is lost, nothing is posted: the X library keeps a lost server's connection
// locked for the thread that found it gone, and a request from another thread would wait for
// good.
bool XTestEventSink::serverThere() const { return connection_->isAlive(); }

void XTestEventSink::moveTo(Point at) {
  XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), int(std::lround(at.x)), int(std::lround(at.y)),
                       CurrentTime);
}

void XTestEventSink::postMouse(MouseEventType type, Point at, MouseButton button,
                               int64_t clickState) {
  if (!serverThere()) return;
  // X numbers the middle button 2 and the right one 3.
  unsigned xbutton = button == MouseButton::Left ? 1 : button == MouseButton::Right ? 3 : 2;
  moveTo(at);
  switch (type) {
    case MouseEventType::LeftMouseDown:
    case MouseEventType::RightMouseDown:
    case MouseEventType::OtherMouseDown:
      XTestFakeButtonEvent(dpy_, xbutton, True, CurrentTime);
      break;
    case MouseEventType::LeftMouseUp:
    case MouseEventType::RightMouseUp:
    case MouseEventType::OtherMouseUp:
      XTestFakeButtonEvent(dpy_, xbutton, False, CurrentTime);
      break;
    default: break;  // moves and drags: the button state is the server's own
  }
  // Wait until the server has applied it, so the next read of the pointer sees it.
  XSync(dpy_, False);
}

void XTestEventSink::key(unsigned keycode, bool down) {
  XTestFakeKeyEvent(dpy_, keycode, down ? True : False, CurrentTime);
}

void XTestEventSink::postKey(uint16_t virtualKey, bool down) {
  if (!serverThere()) return;
  auto keysym = MacKeyCodeMap::keysymFor(virtualKey, commandKey_);
  if (!keysym) {
    KLOG_INFO("input: ignoring unknown virtual key code %u", unsigned(virtualKey));
    return;
  }
  keyboard_->processPendingEvents();
  KeyCode keycode = XKeysymToKeycode(dpy_, *keysym);
  if (!keycode) {
    KLOG_INFO("input: no key on this keyboard for virtual key code %u", unsigned(virtualKey));
    return;
  }
  key(keycode, down);
  XSync(dpy_, False);
}

void XTestEventSink::clickButton(unsigned button, int times) {
  for (int i = 0; i < times; ++i) {
    XTestFakeButtonEvent(dpy_, button, True, CurrentTime);
    XTestFakeButtonEvent(dpy_, button, False, CurrentTime);
  }
}

void XTestEventSink::postScroll(int32_t wheel1, int32_t wheel2) {
  if (!serverThere()) return;
  int32_t up = vertical_.add(wheel1);
  int32_t left = horizontal_.add(wheel2);
  // Button 4 scrolls up, 5 down, 6 left, 7 right.
  if (up > 0) clickButton(4, up);
  if (up < 0) clickButton(5, -up);
  if (left > 0) clickButton(6, left);
  if (left < 0) clickButton(7, -left);
  if (up || left) XSync(dpy_, False);
}

bool XTestEventSink::typeCharacter(char16_t c) {
  if (!serverThere()) return false;
  auto stroke = keyboard_->strokeFor(c);
  if (!stroke) return false;
  unsigned shift = stroke->shift ? keyboard_->shiftKeycode() : 0;
  unsigned level3 = stroke->level3 ? keyboard_->level3Keycode() : 0;
  if (shift) key(shift, true);
  if (level3) key(level3, true);
  key(stroke->keycode, true);
  key(stroke->keycode, false);
  if (level3) key(level3, false);
  if (shift) key(shift, false);
  XSync(dpy_, False);
  return true;
}

std::optional<Point> XTestEventSink::pointerLocation() {
  if (!serverThere()) return std::nullopt;
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &rx, &ry, &wx, &wy, &mask))
    return std::nullopt;
  return Point{double(rx), double(ry)};
}

void XTestEventSink::beep() {
  if (!serverThere()) return;
  XBell(dpy_, 0);
  XFlush(dpy_);
}

}  // namespace input
