/*
 * Drives the pointer and keyboard over one display connection that the object opens and closes.
 * The sending methods do nothing when that connection did not open, and otherwise end in XSync, so
 * the server has processed the events before the call returns.
 */
#include "support/XTestInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace testsupport {

namespace {
Display* dpy(void* d) { return static_cast<Display*>(d); }
}  // namespace

XTestInput::XTestInput() : display_(XOpenDisplay(nullptr)) {
  int event = 0, error = 0, major = 0, minor = 0;
  ok_ = display_ && XTestQueryExtension(dpy(display_), &event, &error, &major, &minor);
}

XTestInput::~XTestInput() {
  if (display_) XCloseDisplay(dpy(display_));
}

void XTestInput::moveTo(int x, int y) {
  if (!display_) return;
  // Screen -1 stands for the screen the pointer is on.
  XTestFakeMotionEvent(dpy(display_), -1, x, y, CurrentTime);
  XSync(dpy(display_), False);
}

void XTestInput::click(int x, int y, int button) {
  if (!display_) return;
  moveTo(x, y);
  XTestFakeButtonEvent(dpy(display_), unsigned(button), True, CurrentTime);
  XTestFakeButtonEvent(dpy(display_), unsigned(button), False, CurrentTime);
  XSync(dpy(display_), False);
}

void XTestInput::pressKey(const char* keysymName) {
  if (!display_) return;
  KeySym sym = XStringToKeysym(keysymName);
  // An unknown name and a keysym no key carries both give code 0, and nothing is sent.
  KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy(display_), sym);
  if (!code) return;
  XTestFakeKeyEvent(dpy(display_), code, True, CurrentTime);
  XTestFakeKeyEvent(dpy(display_), code, False, CurrentTime);
  XSync(dpy(display_), False);
}

}  // namespace testsupport
