#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/input/EventSink.h"

namespace input {

// An event sink that only writes down what it is given, for tests. The pointer follows the
// posted mouse events, as it does on a real screen.
class RecordingEventSink final : public EventSink {
 public:
  struct Event {
    enum class Kind { Mouse, Key, Scroll, Character, Beep };
    Kind kind = Kind::Mouse;
    MouseEventType mouseType = MouseEventType::MouseMoved;
    Point at;
    MouseButton button = MouseButton::Left;
    int64_t clickState = 0;
    uint16_t key = 0;
    bool down = false;
    int32_t wheel1 = 0;
    int32_t wheel2 = 0;
    char16_t character = 0;
  };

  void postMouse(MouseEventType type, Point at, MouseButton button, int64_t clickState) override;
  void postKey(uint16_t virtualKey, bool down) override;
  void postScroll(int32_t wheel1, int32_t wheel2) override;
  bool typeCharacter(char16_t c) override;
  std::optional<Point> pointerLocation() override { return pointer_; }
  void beep() override;

  const std::vector<Event>& events() const { return events_; }
  // One line per event, for comparing with a table:
  //   "move 100,200", "ldrag 10,20", "ldown 10,20 c1", "rup 5,5 c1", "key 36 down",
  //   "scroll 3,-1", "char A", "beep".
  std::vector<std::string> lines() const;
  void clear() { events_.clear(); }
  void setPointer(Point p) { pointer_ = p; }
  // Characters that no key types.
  void setUntypable(std::set<char16_t> chars) { untypable_ = std::move(chars); }

  static std::string describe(const Event& e);

 private:
  std::vector<Event> events_;
  Point pointer_;
  std::set<char16_t> untypable_;
};

}  // namespace input
