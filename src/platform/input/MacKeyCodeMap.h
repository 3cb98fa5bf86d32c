#pragma once

#include <cstdint>
#include <optional>

namespace input {

// The remote-control peer sends the virtual key codes of the desktop platform the sender was
// first written for (position-based codes of a US keyboard). This is the one table that turns
// them into X keysyms.
class MacKeyCodeMap {
 public:
  // What the peer's Command keys become. On this desktop Control is the shortcut modifier, so
  // Command+C copies by default; Super keeps the key as the platform's own meta key.
  enum class CommandKey { Control, Super };
  // The user setting (a bool, off by default) that keeps Command as Super.
  static constexpr const char* kCommandAsSuperKey = "KorviaRemoteCommandAsSuper";

  // The X keysym for a virtual key code, or nothing for codes that name no key.
  static std::optional<unsigned long> keysymFor(uint16_t virtualKey,
                                                CommandKey command = CommandKey::Control);
  // The choice stored in the user defaults.
  static CommandKey commandKeySetting();
};

}  // namespace input
