#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/Scaler.h"

struct _XDisplay;
struct _XImage;

namespace capture {

// Reads a rectangle of a drawable into 32-bit pixels, through a shared-memory segment when
// the server offers MIT-SHM (one copy inside the server, none on the wire), else with a plain
// image request. The cursor can be drawn over the result.
class X11ImageGrabber {
 public:
  explicit X11ImageGrabber(_XDisplay* dpy);
  ~X11ImageGrabber();
  X11ImageGrabber(const X11ImageGrabber&) = delete;
  X11ImageGrabber& operator=(const X11ImageGrabber&) = delete;

  // Grabs (x, y, w, h) of the drawable; false when the drawable is gone or not viewable.
  bool grab(unsigned long drawable, int x, int y, int width, int height);
  // Reads the pointer's position and image from the server (one round trip) for drawCursor.
  // Returns whether either changed since the previous read (a first pointer is a change; a
  // server without XFixes shows none and never changes).
  bool readCursor();
  // Draws the cursor last read over the last grab, whose top-left is at (originX, originY) of
  // the screen. Returns the rectangle it covered, in the grab's coordinates (empty when none).
  struct Area {
    int x = 0, y = 0, width = 0, height = 0;
  };
  Area drawCursor(int originX, int originY);
  media::BgraImage image() const;
  bool usesSharedMemory() const { return shm_ != nullptr; }

 private:
  struct Shm;
  struct Cursor;
  void release();

  _XDisplay* dpy_;
  bool shmAvailable_;
  std::unique_ptr<Shm> shm_;
  std::unique_ptr<Cursor> cursor_;
  _XImage* plain_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace capture
