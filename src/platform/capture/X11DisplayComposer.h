#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/capture/CaptureTypes.h"
#include "platform/media/Scaler.h"

namespace capture {

class X11Connection;

// Pictures of a display with some top-level windows left out.
//
// A plain grab of the root window shows whatever is on top. With the Composite extension every
// redirected window keeps its content in a pixmap of its own, whole even where other windows
// cover it. So the area a left-out window covers is put together again from the windows below
// it (and above it, when they are kept), bottom first, over the desktop background; everywhere
// else the plain grab is already right.
//
// The root's children are redirected automatically (the server still paints the screen as
// before) from the first picture that needs it until the connection closes. Redirection makes
// the server expose what was covered at that moment, and the owners repaint it; a picture taken
// in the same instant may show background there, the next ones are whole.
//
// Window shapes are not followed: a left-out window counts as its bounding rectangle.
class X11DisplayComposer {
 public:
  explicit X11DisplayComposer(X11Connection& conn);
  ~X11DisplayComposer();
  X11DisplayComposer(const X11DisplayComposer&) = delete;
  X11DisplayComposer& operator=(const X11DisplayComposer&) = delete;

  // False when the server lacks Composite 0.2; pictures are then plain grabs.
  bool available() const { return available_; }

  // The region of the screen as it is.
  std::optional<media::RgbaImage> plain(const Rect& region);
  // The region without the excluded windows; the plain grab (logged once) without Composite.
  std::optional<media::RgbaImage> excluding(const Rect& region, const WindowExclusion& exclusion);
  // The region with only the windows stacked below the given one; nothing when that window is
  // not on screen or Composite is missing.
  std::optional<media::RgbaImage> belowWindow(const Rect& region, uint32_t windowId);

 private:
  struct TopLevel {
    unsigned long id = 0;
    int x = 0, y = 0, width = 0, height = 0;  // outer frame, border included
    int depth = 0;
  };

  // The viewable top-level windows, bottom first (window-manager frames where there is one).
  std::vector<TopLevel> stack();
  // The window inside a top-level that the application made: the top-level itself, or the
  // window a window manager framed (the one with WM_STATE).
  unsigned long clientOf(unsigned long topLevel);
  int pidOf(unsigned long window);
  bool ensureRedirected();
  void warnUnavailable();
  std::optional<media::RgbaImage> compose(const Rect& region, const std::vector<TopLevel>& stack,
                                          const std::vector<bool>& leftOut);

  X11Connection& conn_;
  bool available_ = false;
  bool redirected_ = false;
  bool warned_ = false;
};

}  // namespace capture
