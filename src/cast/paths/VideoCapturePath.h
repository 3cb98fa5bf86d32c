#pragma once

#include <string>

#include "platform/foundation/ProcessInfo.h"

namespace cast {

// Which video stream a cast uses: the shareable-content capture on 13.2 and later; below it
// the screen input on "Apple" CPUs and the display stream on every other.
enum class VideoCapturePath : int { DisplayStream = 0, ScreenInput = 1, ShareableContent = 2 };

VideoCapturePath videoCapturePathFor(const foundation::OSVersion& os, const std::string& cpuBrand);

// The same over foundation::ProcessInfo (which tests may override).
VideoCapturePath videoCapturePathForCurrentSystem();

}  // namespace cast
