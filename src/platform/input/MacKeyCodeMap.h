#pragma once

#include <cstdint>
#include <optional>

namespace input {

// The remote-control peer sends the virtual key codes of the desktop platform the sender was
// first written for (position-based codes of a US keyboard). This is the one table that turns
// them into X keysyms.
class MacKeyCodeMap {
 public:
  // The X keysym for a virtual key code, or nothing for codes that name no key.
  static std::optional<unsigned long> keysymFor(uint16_t virtualKey);
};

}  // namespace input
