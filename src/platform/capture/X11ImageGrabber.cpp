#include "platform/capture/X11ImageGrabber.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>

namespace capture {

struct X11ImageGrabber::Shm {
  XShmSegmentInfo info{};
  XImage* image = nullptr;
  Display* dpy = nullptr;
  ~Shm() {
    if (image) {
      XShmDetach(dpy, &info);
      XSync(dpy, False);
      XDestroyImage(image);
    }
    if (info.shmaddr) shmdt(info.shmaddr);
  }
};

// The pointer as last read: its image, where it was and which image it was.
struct X11ImageGrabber::Cursor {
  bool readable = false;  // the server has XFixes
  XFixesCursorImage* image = nullptr;
  ~Cursor() {
    if (image) XFree(image);
  }
};

X11ImageGrabber::X11ImageGrabber(_XDisplay* dpy)
    : dpy_(dpy), shmAvailable_(XShmQueryExtension(dpy)), cursor_(std::make_unique<Cursor>()) {
  int event = 0, error = 0;
  cursor_->readable = XFixesQueryExtension(dpy, &event, &error);
}

X11ImageGrabber::~X11ImageGrabber() { release(); }

void X11ImageGrabber::release() {
  shm_.reset();
  if (plain_) XDestroyImage(plain_);
  plain_ = nullptr;
}

bool X11ImageGrabber::grab(unsigned long drawable, int x, int y, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  Visual* visual = DefaultVisual(dpy_, DefaultScreen(dpy_));
  int depth = DefaultDepth(dpy_, DefaultScreen(dpy_));
  if (shmAvailable_) {
    if (!shm_ || width != width_ || height != height_) {
      release();
      auto shm = std::make_unique<Shm>();
      shm->dpy = dpy_;
      shm->image =
          XShmCreateImage(dpy_, visual, depth, ZPixmap, nullptr, &shm->info, width, height);
      if (shm->image) {
        shm->info.shmid =
            shmget(IPC_PRIVATE, size_t(shm->image->bytes_per_line) * height, IPC_CREAT | 0600);
        if (shm->info.shmid >= 0) {
          shm->info.shmaddr = shm->image->data =
              static_cast<char*>(shmat(shm->info.shmid, nullptr, 0));
          // Marked for removal at once: the segment goes away with the last detach, even if
          // this process dies.
          shmctl(shm->info.shmid, IPC_RMID, nullptr);
          shm->info.readOnly = False;
          if (shm->info.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(dpy_, &shm->info)) {
            shm_ = std::move(shm);
          } else {
            shm->info.shmaddr = nullptr;
          }
        }
      }
      if (!shm_) shmAvailable_ = false;  // e.g. a remote server: use plain requests
      width_ = width;
      height_ = height;
    }
    if (shm_) return XShmGetImage(dpy_, drawable, shm_->image, x, y, AllPlanes) != 0;
  }
  if (plain_) XDestroyImage(plain_);
  plain_ = XGetImage(dpy_, drawable, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
  width_ = width;
  height_ = height;
  return plain_ != nullptr;
}

media::BgraImage X11ImageGrabber::image() const {
  XImage* img = shm_ ? shm_->image : plain_;
  if (!img) return {};
  return {width_, height_, img->bytes_per_line, reinterpret_cast<const uint8_t*>(img->data)};
}

bool X11ImageGrabber::readCursor() {
  if (!cursor_->readable) return false;
  XFixesCursorImage* next = XFixesGetCursorImage(dpy_);
  XFixesCursorImage* last = cursor_->image;
  // Appearing or going is a change; no pointer twice running is not.
  const bool changed = (!last || !next) ? last != next
                                        : next->x != last->x || next->y != last->y ||
                                              next->cursor_serial != last->cursor_serial;
  if (last) XFree(last);
  cursor_->image = next;
  return changed;
}

X11ImageGrabber::Area X11ImageGrabber::drawCursor(int originX, int originY) {
  XImage* img = shm_ ? shm_->image : plain_;
  if (!img || img->bits_per_pixel != 32) return {};
  const XFixesCursorImage* cursor = cursor_->image;
  if (!cursor) return {};
  int left = cursor->x - cursor->xhot - originX;
  int top = cursor->y - cursor->yhot - originY;
  Area covered{left, top, cursor->width, cursor->height};
  for (int cy = 0; cy < cursor->height; ++cy) {
    int y = top + cy;
    if (y < 0 || y >= height_) continue;
    auto* row = reinterpret_cast<uint8_t*>(img->data) + size_t(y) * img->bytes_per_line;
    for (int cx = 0; cx < cursor->width; ++cx) {
      int x = left + cx;
      if (x < 0 || x >= width_) continue;
      // Cursor pixels are premultiplied ARGB held in longs.
      auto argb = static_cast<uint32_t>(cursor->pixels[cy * cursor->width + cx]);
      uint32_t a = argb >> 24;
      if (a == 0) continue;
      uint8_t* px = row + x * 4;
      for (int c = 0; c < 3; ++c) {
        uint32_t src = (argb >> (8 * c)) & 0xff;
        px[c] = static_cast<uint8_t>(src + px[c] * (255 - a) / 255);
      }
    }
  }
  return covered;
}

}  // namespace capture
