#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "link/Device.h"

namespace preview {

class H264Decoder;

// What the preview screens use of the rest of the program. live() binds the process-wide
// decoder, the current receiver, the text command channel and the moderator flag; tests fill
// their own.
struct PreviewEnvironment {
  H264Decoder* decoder = nullptr;
  // The connected receiver now (read at every step, never stored); null when none.
  std::function<krlink::DevicePtr()> currentReceiver;
  // Writes one text on the command channel, fire-and-forget (no time-out, tag 0, no reply).
  std::function<void(const std::string& text, int64_t tag)> sendText;
  std::function<bool()> isModeratorMode;
  // The receiver's one-button warning (text, button title, identifier).
  std::function<void(const std::string&, const std::string&, const std::string&)> showWarning;
  uint16_t reverseCastPort = 51035;
  uint16_t snapshotPort = 48689;

  static PreviewEnvironment live();
};

}  // namespace preview
