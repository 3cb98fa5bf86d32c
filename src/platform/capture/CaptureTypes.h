#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/MediaTime.h"
#include "platform/media/VideoFrame.h"

namespace capture {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool empty() const { return !(width > 0 && height > 0); }
  double intersectionArea(const Rect& o) const;
  bool operator==(const Rect&) const = default;
};

// One display of the X screen: an XRandR monitor (id = the monitor's name atom).
struct DisplayInfo {
  uint32_t id = 0;
  std::string name;
  Rect frame;  // in screen pixels
  bool primary = false;
};

// One top-level window, as the window manager lists it (EWMH), or as the server does when no
// window manager runs.
struct WindowInfo {
  uint32_t id = 0;
  std::string title;
  std::string appId;    // WM_CLASS class part: stands for the owning application
  std::string appName;  // WM_CLASS instance part
  int pid = 0;
  Rect frame;              // in screen pixels; empty when unknown
  bool onScreen = false;   // mapped and not iconic or hidden
  bool minimized = false;  // unmapped, iconic or hidden
  std::string windowType;  // _NET_WM_WINDOW_TYPE short name ("normal", "dock", ...)
};

struct ShareableContent {
  std::vector<DisplayInfo> displays;
  std::vector<WindowInfo> windows;
};

// Top-level windows a display picture leaves out, together with the frame a window manager
// may have put around each.
struct WindowExclusion {
  std::vector<uint32_t> windows;  // top-level or client window ids
  int ownerPid = 0;               // also every window whose _NET_WM_PID is this (0: none)
};

// What a capture stream shows: a whole display (optionally only some applications'
// windows), or one window on its own.
struct ContentFilter {
  enum class Kind { Display, DisplayIncludingApplications, Window };
  Kind kind = Kind::Display;
  DisplayInfo display;
  WindowInfo window;
  std::vector<std::string> includedApps;  // for DisplayIncludingApplications
};

struct StreamConfiguration {
  int width = 0;  // output size in pixels, even
  int height = 0;
  double minimumFrameInterval = 0;  // seconds between delivered pictures
  int queueDepth = 3;               // pictures the consumer may hold at once
  bool showsCursor = true;
};

// One delivery of a capture stream. A sample without a picture says "nothing changed".
struct CapturedSample {
  media::VideoFramePtr picture;
  media::MediaTime pts;
};

}  // namespace capture
