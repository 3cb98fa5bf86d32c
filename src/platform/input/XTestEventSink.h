#pragma once

#include <memory>
#include <string>

#include "platform/input/EventSink.h"
#include "platform/input/MacKeyCodeMap.h"
#include "platform/input/WheelAccumulator.h"

struct _XDisplay;

namespace capture {
class X11Connection;
}

namespace input {

class X11KeyboardMap;

// Posts input into the running X server through the XTest extension, which needs no
// permission. Pixel scrolls become wheel clicks (buttons 4 to 7) with the leftover carried
// to the next scroll; keys of the peer's platform go through MacKeyCodeMap; typed characters
// through the server's keyboard map.
class XTestEventSink final : public EventSink {
 public:
  // Null when no X server answers on the display ($DISPLAY when empty) or it lacks XTest.
  static std::unique_ptr<XTestEventSink> open(const std::string& displayName = {});
  ~XTestEventSink() override;
  XTestEventSink(const XTestEventSink&) = delete;
  XTestEventSink& operator=(const XTestEventSink&) = delete;

  void postMouse(MouseEventType type, Point at, MouseButton button, int64_t clickState) override;
  void postKey(uint16_t virtualKey, bool down) override;
  void postScroll(int32_t wheel1, int32_t wheel2) override;
  bool typeCharacter(char16_t c) override;
  std::optional<Point> pointerLocation() override;
  void beep() override;
  // What the peer's Command keys post (Control unless set otherwise).
  void setCommandKey(MacKeyCodeMap::CommandKey command) { commandKey_ = command; }

  explicit XTestEventSink(std::unique_ptr<capture::X11Connection> connection);

 private:
  bool serverThere() const;
  void moveTo(Point at);
  void clickButton(unsigned button, int times);
  void key(unsigned keycode, bool down);

  std::unique_ptr<capture::X11Connection> connection_;
  _XDisplay* dpy_;
  std::unique_ptr<X11KeyboardMap> keyboard_;
  WheelAccumulator vertical_;
  WheelAccumulator horizontal_;
  MacKeyCodeMap::CommandKey commandKey_ = MacKeyCodeMap::CommandKey::Control;
};

}  // namespace input
