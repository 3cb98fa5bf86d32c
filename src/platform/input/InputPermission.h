#pragma once

namespace input {

// Whether this process may post input events into the user's session. Posting through XTest
// needs no grant, so on X11 the answer is always yes; the question stays so that callers keep
// their prompt logic for systems where it is not.
class InputPermission {
 public:
  static bool isProcessTrusted() { return true; }
};

}  // namespace input
