#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <vector>

struct _XDisplay;
struct _XkbDesc;

namespace input {

// One key press that types a character: the keycode and the modifiers to hold with it.
struct KeyStroke {
  unsigned keycode = 0;
  bool shift = false;
  bool level3 = false;  // the third-level chooser (AltGr)
  bool operator==(const KeyStroke&) const = default;
};

// Which key types which character on the server's current keyboard map, from the XKB map:
// every keycode is translated with no modifier, shift, third level and both, and the first
// combination found for a character wins. The table is rebuilt only when the server reports a
// keyboard mapping change. Characters the layout lacks are typed through spare keycodes (ones
// the map leaves empty), remapped on demand and reused least recently used first, so a
// character just typed keeps its key while the receiving client reads the event.
class X11KeyboardMap {
 public:
  explicit X11KeyboardMap(_XDisplay* dpy);
  ~X11KeyboardMap();
  X11KeyboardMap(const X11KeyboardMap&) = delete;
  X11KeyboardMap& operator=(const X11KeyboardMap&) = delete;

  // The stroke for a UTF-16 code unit, remapping a spare keycode when the layout has no key
  // for it. Nothing for control characters, surrogates, or when no spare keycode exists.
  std::optional<KeyStroke> strokeFor(char16_t c);
  // Keycodes of the modifier keys pressed around a stroke (0 when the map has none).
  unsigned shiftKeycode();
  unsigned level3Keycode();
  // Reads the connection's pending events and notes keyboard mapping changes.
  void processPendingEvents();
  size_t spareKeycodeCount() const { return spare_.size(); }

  // The character a keysym types, or 0 when it types none (function keys, keypad keys).
  static char32_t keysymToCharacter(unsigned long keysym);
  // The keysym that types a character (Latin-1 keysyms are the code points themselves).
  static unsigned long characterToKeysym(char32_t c);

 private:
  void rebuildIfNeeded();
  std::optional<KeyStroke> remapSpare(char16_t c);

  _XDisplay* dpy_;
  bool dirty_ = true;
  bool xkb_ = false;
  std::map<char32_t, KeyStroke> table_;
  unsigned shiftKeycode_ = 0;
  unsigned level3Keycode_ = 0;
  std::vector<unsigned> spare_;  // found on the first build, kept for good
  std::map<char16_t, unsigned> spareAssigned_;
  std::deque<unsigned> spareOrder_;  // least recently used first
};

}  // namespace input
