/*
 * Stores each input call as an Event in the order it came and turns the list into short text lines
 * that a test can compare. An Event has room for every kind of input; its kind tells which fields
 * were filled in, and the others keep their defaults. Clearing the events leaves the pointer and
 * the set of untypable characters as they were.
 */
#include "platform/input/RecordingEventSink.h"

#include <cstdio>

namespace input {

void RecordingEventSink::postMouse(MouseEventType type, Point at, MouseButton button,
                                   int64_t clickState) {
  Event e;
  e.kind = Event::Kind::Mouse;
  e.mouseType = type;
  e.at = at;
  e.button = button;
  e.clickState = clickState;
  events_.push_back(e);
  // Presses, releases and drags move the pointer too, not just plain moves.
  pointer_ = at;
}

void RecordingEventSink::postKey(uint16_t virtualKey, bool down) {
  Event e;
  e.kind = Event::Kind::Key;
  e.key = virtualKey;
  e.down = down;
  events_.push_back(e);
}

void RecordingEventSink::postScroll(int32_t wheel1, int32_t wheel2) {
  Event e;
  e.kind = Event::Kind::Scroll;
  e.wheel1 = wheel1;
  e.wheel2 = wheel2;
  events_.push_back(e);
}

bool RecordingEventSink::typeCharacter(char16_t c) {
  // A refused character leaves no event behind, so the list holds only what was typed.
  if (untypable_.count(c)) return false;
  Event e;
  e.kind = Event::Kind::Character;
  e.character = c;
  events_.push_back(e);
  return true;
}

void RecordingEventSink::beep() {
  Event e;
  e.kind = Event::Kind::Beep;
  events_.push_back(e);
}

std::vector<std::string> RecordingEventSink::lines() const {
  std::vector<std::string> out;
  out.reserve(events_.size());
  for (const auto& e : events_) out.push_back(describe(e));
  return out;
}

std::string RecordingEventSink::describe(const Event& e) {
  char buf[96];
  switch (e.kind) {
    case Event::Kind::Mouse: {
      const char* name = "?";
      bool withClick = true;
      switch (e.mouseType) {
        case MouseEventType::LeftMouseDown: name = "ldown"; break;
        case MouseEventType::LeftMouseUp: name = "lup"; break;
        case MouseEventType::RightMouseDown: name = "rdown"; break;
        case MouseEventType::RightMouseUp: name = "rup"; break;
        case MouseEventType::OtherMouseDown: name = "odown"; break;
        case MouseEventType::OtherMouseUp: name = "oup"; break;
        case MouseEventType::MouseMoved: name = "move", withClick = false; break;
        case MouseEventType::LeftMouseDragged: name = "ldrag", withClick = false; break;
        case MouseEventType::RightMouseDragged: name = "rdrag", withClick = false; break;
        case MouseEventType::OtherMouseDragged: name = "odrag", withClick = false; break;
      }
      // Button events show the click count; moves and drags don't. %g drops needless decimals and
      // keeps six significant digits, so 100.0 prints as 100 and 1234567 as 1.23457e+06.
      if (withClick)
        std::snprintf(buf, sizeof buf, "%s %g,%g c%lld", name, e.at.x, e.at.y,
                      static_cast<long long>(e.clickState));
      else
        std::snprintf(buf, sizeof buf, "%s %g,%g", name, e.at.x, e.at.y);
      return buf;
    }
    case Event::Kind::Key:
      std::snprintf(buf, sizeof buf, "key %u %s", unsigned(e.key), e.down ? "down" : "up");
      return buf;
    case Event::Kind::Scroll:
      std::snprintf(buf, sizeof buf, "scroll %d,%d", e.wheel1, e.wheel2);
      return buf;
    case Event::Kind::Character:
      // Only printable ASCII is shown as itself; a tab comes out as "char U+0009", which keeps
      // each event on one line.
      if (e.character >= 0x20 && e.character < 0x7F)
        std::snprintf(buf, sizeof buf, "char %c", char(e.character));
      else
        std::snprintf(buf, sizeof buf, "char U+%04X", unsigned(e.character));
      return buf;
    case Event::Kind::Beep: return "beep";
  }
  return "?";
}

}  // namespace input
