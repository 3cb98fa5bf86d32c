/*
 * Finds the keycode and modifiers that type a character on the X server's current keymap.
 * strokeFor first brings the table of characters up to date, rebuilding it when the server has
 * announced a new mapping, and looks the character up there. A character that no key carries is
 * put on a keycode the keymap leaves empty, and the least recently used of these is taken over
 * when all are in use. The destructor empties the borrowed keycodes again, so the display must
 * still be open when the map is destroyed.
 */
#include "platform/input/X11KeyboardMap.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <memory>

#include "platform/foundation/Log.h"

namespace input {

namespace {

struct XkbDescDeleter {
  // True frees the whole description, the structure itself included, whatever the component mask
  // says.
  void operator()(XkbDescPtr d) const { XkbFreeKeyboard(d, 0, True); }
};

struct ModifierMapDeleter {
  void operator()(XModifierKeymap* m) const { XFreeModifiermap(m); }
};

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

X11KeyboardMap::X11KeyboardMap(_XDisplay* dpy) : dpy_(dpy) {
  int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  xkb_ = XkbQueryExtension(dpy_, &opcode, &event, &error, &major, &minor);
}

X11KeyboardMap::~X11KeyboardMap() {
  // Spare keycodes go back to being empty, so the server's map is as we found it.
  for (auto& [c, keycode] : spareAssigned_) {
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(dpy_, int(keycode), 1, &none, 1);
  }
  if (!spareAssigned_.empty()) XSync(dpy_, False);
}

char32_t X11KeyboardMap::keysymToCharacter(unsigned long keysym) {
  switch (keysym) {
    case XK_Return: return U'\r';
    case XK_Tab: return U'\t';
    case XK_BackSpace: return 0x08;
    case XK_Escape: return 0x1B;
    default: break;
  }
  if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF))
    return char32_t(keysym);
  // Unicode keysyms hold the code point in their low 24 bits: 0x010020AC gives U+20AC. A keysym
  // outside the ranges handled here gives 0, and the table skips it.
  if ((keysym & 0xFF000000UL) == 0x01000000UL) return char32_t(keysym & 0x00FFFFFFUL);
  return 0;
}

unsigned long X11KeyboardMap::characterToKeysym(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  return 0x01000000UL | c;
}

// Reads the connection's queue until it is empty and drops all events but mapping changes, so
// nothing else can wait for events on this connection. Xlib's cached keymap is refreshed before
// the table is marked for rebuilding from it.
void X11KeyboardMap::processPendingEvents() {
  while (XPending(dpy_) > 0) {
    XEvent ev;
    XNextEvent(dpy_, &ev);
    if (ev.type == MappingNotify) {
      XRefreshKeyboardMapping(&ev.xmapping);
      if (ev.xmapping.request != MappingPointer) dirty_ = true;
    }
  }
}

void X11KeyboardMap::rebuildIfNeeded() {
  processPendingEvents();
  if (!dirty_) return;
  dirty_ = false;
  table_.clear();
  shiftKeycode_ = XKeysymToKeycode(dpy_, XK_Shift_L);
  level3Keycode_ = XKeysymToKeycode(dpy_, XK_ISO_Level3_Shift);
  if (!level3Keycode_) level3Keycode_ = XKeysymToKeycode(dpy_, XK_Mode_switch);

  // Which modifier bit the third-level key sets.
  unsigned level3Mask = 0;
  // The bit follows the modifier's row: a key found in row 7 gives 0x80. If no row holds the key
  // the mask stays 0, and the third-level combinations are left out below.
  if (level3Keycode_) {
    std::unique_ptr<XModifierKeymap, ModifierMapDeleter> mods(XGetModifierMapping(dpy_));
    for (int m = 0; mods && m < 8; ++m)
      for (int k = 0; k < mods->max_keypermod; ++k)
        if (mods->modifiermap[m * mods->max_keypermod + k] == level3Keycode_) level3Mask = 1u << m;
  }

  int minKey = 8, maxKey = 255;
  XDisplayKeycodes(dpy_, &minKey, &maxKey);
  std::unique_ptr<_XkbDesc, XkbDescDeleter> xkb;
  if (xkb_) xkb.reset(XkbGetMap(dpy_, XkbAllClientInfoMask, XkbUseCoreKbd));
  const bool firstBuild = spare_.empty() && spareOrder_.empty();

  struct Level {
    unsigned mods;
    bool shift, level3;
  };
  std::vector<Level> levels = {{0, false, false}, {ShiftMask, true, false}};
  if (level3Mask) {
    levels.push_back({level3Mask, false, true});
    levels.push_back({ShiftMask | level3Mask, true, true});
  }
  // Levels run from no modifier to both, and emplace keeps the first entry, so a character found
  // on several keys gets the earliest level and, within it, the lowest keycode.
  for (const Level& level : levels) {
    for (int kc = minKey; kc <= maxKey; ++kc) {
      // Spare keycodes carry borrowed characters that may be replaced at any time, so the table
      // must not point at them; remapSpare keeps track of those.
      if (std::find(spare_.begin(), spare_.end(), unsigned(kc)) != spare_.end()) continue;
      KeySym sym = NoSymbol;
      if (xkb) {
        unsigned modsOut = 0;
        if (!XkbTranslateKeyCode(xkb.get(), KeyCode(kc), level.mods, &modsOut, &sym)) continue;
      } else {
        int index = (level.shift ? 1 : 0) + (level.level3 ? 2 : 0);
        sym = XkbKeycodeToKeysym(dpy_, KeyCode(kc), 0, index);
      }
      char32_t c = keysymToCharacter(sym);
      if (c == 0) continue;
      table_.emplace(c, KeyStroke{unsigned(kc), level.shift, level.level3});
    }
  }
  // Spares are gathered only while none are known: once one has been assigned it has a symbol and
  // would no longer look empty.
  if (firstBuild) {
    for (int kc = minKey; kc <= maxKey; ++kc) {
      bool empty = xkb ? XkbKeyNumSyms(xkb.get(), kc) == 0
                       : XkbKeycodeToKeysym(dpy_, KeyCode(kc), 0, 0) == NoSymbol;
      if (empty) spare_.push_back(unsigned(kc));
    }
    spareOrder_.assign(spare_.begin(), spare_.end());
  }
  // Line feed is typed with the Return key.
  if (!table_.count(U'\n') && table_.count(U'\r')) table_[U'\n'] = table_[U'\r'];
}

std::optional<KeyStroke> X11KeyboardMap::strokeFor(char16_t c) {
  if (isSurrogate(c)) return std::nullopt;
  if (c < 0x20 && c != u'\t' && c != u'\r' && c != u'\n' && c != 0x08 && c != 0x1B)
    return std::nullopt;
  if (c == 0x7F) return std::nullopt;
  // Must come before the lookup, as a keymap switched since the last call would make the stored
  // keycodes type something else.
  rebuildIfNeeded();
  if (auto it = table_.find(char32_t(c)); it != table_.end()) return it->second;
  return remapSpare(c);
}

// The front of spareOrder_ is the spare unused for longest. With spares 97 and 98 and three
// characters p, q and r that no key has, typing p, q, p, r puts p on 97 and q on 98, moves 97 to
// the back, and so gives 98 to r.
std::optional<KeyStroke> X11KeyboardMap::remapSpare(char16_t c) {
  if (auto it = spareAssigned_.find(c); it != spareAssigned_.end()) {
    spareOrder_.erase(std::find(spareOrder_.begin(), spareOrder_.end(), it->second));
    spareOrder_.push_back(it->second);
    return KeyStroke{it->second, false, false};
  }
  if (spareOrder_.empty()) {
    KLOG_WARN("no spare keycode to type U+%04X", unsigned(c));
    return std::nullopt;
  }
  unsigned keycode = spareOrder_.front();
  spareOrder_.pop_front();
  spareOrder_.push_back(keycode);
  // The keycode's former character is forgotten; otherwise typing it again would find this keycode
  // and produce the new character.
  for (auto it = spareAssigned_.begin(); it != spareAssigned_.end(); ++it) {
    if (it->second == keycode) {
      spareAssigned_.erase(it);
      break;
    }
  }
  // Both levels carry the keysym, so a held shift still types the same character.
  KeySym syms[2] = {characterToKeysym(c), characterToKeysym(c)};
  XChangeKeyboardMapping(dpy_, int(keycode), 2, syms, 1);
  // Waits until the server has handled the change, so the keycode carries its symbol before the
  // caller gets the stroke.
  XSync(dpy_, False);
  spareAssigned_[c] = keycode;
  return KeyStroke{keycode, false, false};
}

// The result is 0 when the keymap has no such key.
unsigned X11KeyboardMap::shiftKeycode() {
  rebuildIfNeeded();
  return shiftKeycode_;
}

unsigned X11KeyboardMap::level3Keycode() {
  rebuildIfNeeded();
  return level3Keycode_;
}

}  // namespace input
