#pragma once

#include <cstdint>
#include <optional>

namespace input {

// A point in global screen pixels, origin at the top left of the X screen.
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// Mouse event kinds, numbered as the remote-control peer's platform numbers them.
enum class MouseEventType : int {
  LeftMouseDown = 1,
  LeftMouseUp = 2,
  RightMouseDown = 3,
  RightMouseUp = 4,
  MouseMoved = 5,
  LeftMouseDragged = 6,
  RightMouseDragged = 7,
  OtherMouseDown = 25,
  OtherMouseUp = 26,
  OtherMouseDragged = 27,
};

enum class MouseButton : int { Left = 0, Right = 1, Center = 2 };

// Where injected input goes: the running X server (XTestEventSink) or, in tests, a list
// (RecordingEventSink). All calls come from one thread.
class EventSink {
 public:
  virtual ~EventSink() = default;

  // Moves (moved and dragged types) or presses/releases a button at `at`.
  virtual void postMouse(MouseEventType type, Point at, MouseButton button, int64_t clickState) = 0;
  // A key of the peer's platform (its virtual key code), pressed or released.
  virtual void postKey(uint16_t virtualKey, bool down) = 0;
  // A scroll in pixels: wheel 1 vertical (positive: towards the top), wheel 2 horizontal
  // (positive: towards the left).
  virtual void postScroll(int32_t wheel1, int32_t wheel2) = 0;
  // Types one UTF-16 code unit with whatever key (and shift/third-level modifier) produces it.
  // False when nothing can type it.
  virtual bool typeCharacter(char16_t c) = 0;
  // The pointer's current position, or nothing when it can't be read.
  virtual std::optional<Point> pointerLocation() = 0;
  // The system alert sound.
  virtual void beep() = 0;
};

}  // namespace input
