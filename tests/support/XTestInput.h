#pragma once

// Real pointer and keyboard input through the X server's test extension (XTest): the server
// makes the same events a user's mouse and keys make and delivers them to the window under the
// pointer or holding the focus. Positions are the screen's pixels. Xlib's types stay inside the
// implementation, so its macros never meet the includer's headers.

namespace testsupport {

class XTestInput {
 public:
  // Opens the display DISPLAY names.
  XTestInput();
  ~XTestInput();
  XTestInput(const XTestInput&) = delete;
  XTestInput& operator=(const XTestInput&) = delete;

  // The display is open and has the test extension.
  bool ok() const { return ok_; }
  void moveTo(int x, int y);
  // Moves there, then presses and releases the button (1 left, 3 right).
  void click(int x, int y, int button = 1);
  // Presses and releases the key of a keysym name ("Escape", "Return").
  void pressKey(const char* keysymName);

 private:
  void* display_ = nullptr;
  bool ok_ = false;
};

}  // namespace testsupport
