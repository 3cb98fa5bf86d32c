#include "GrabClock.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

// The benchmark is linked with --wrap for the two calls that read the screen's pixels, so the
// capture code calls these first: they note when each grab starts, then do the real call.
extern "C" {
Bool __real_XShmGetImage(Display*, Drawable, XImage*, int, int, unsigned long);
XImage* __real_XGetImage(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int);

Bool __wrap_XShmGetImage(Display* dpy, Drawable d, XImage* image, int x, int y,
                         unsigned long planes) {
  bench::noteGrabStart();
  return __real_XShmGetImage(dpy, d, image, x, y, planes);
}

XImage* __wrap_XGetImage(Display* dpy, Drawable d, int x, int y, unsigned w, unsigned h,
                         unsigned long planes, int format) {
  bench::noteGrabStart();
  return __real_XGetImage(dpy, d, x, y, w, h, planes, format);
}
}

namespace bench {
namespace {
std::mutex grabMutex;
std::vector<int64_t> grabStarts;  // steady clock, microseconds, rising
}  // namespace

void noteGrabStart() {
  const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  std::lock_guard lock(grabMutex);
  grabStarts.push_back(now);
}

std::optional<int64_t> grabStartBefore(int64_t us) {
  std::lock_guard lock(grabMutex);
  auto it = std::upper_bound(grabStarts.begin(), grabStarts.end(), us);
  if (it == grabStarts.begin()) return std::nullopt;
  return *std::prev(it);
}

}  // namespace bench
