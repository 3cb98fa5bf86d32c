/*
 * Forks a child that keeps repainting the X root window, at most about 60 steps a second, while
 * the parent gets its process id and carries on.
 */
#include "MovingScreen.h"

#include <X11/Xlib.h>
#include <unistd.h>

namespace bench {

pid_t startMover(const std::string& display) {
  pid_t pid = fork();
  // The parent leaves here, also with -1 when the fork failed.
  if (pid != 0) return pid;
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) _exit(1);
  Window root = DefaultRootWindow(dpy);
  GC gc = XCreateGC(dpy, root, 0, nullptr);
  int px[8] = {}, py[8] = {};
  for (int t = 0;; ++t) {
    if (t % 60 == 0) {
      // A banded background, redrawn once a second with shifted colours.
      for (int band = 0; band < 16; ++band) {
        XSetForeground(dpy, gc,
                       (unsigned long)(((band * 37 + t) & 0xff) << 16 | ((band * 91) & 0xff) << 8 |
                                       ((t * 3) & 0xff)));
        XFillRectangle(dpy, root, gc, 0, band * 68, 1920, 68);
      }
    }
    // Eight blocks moving across it, as windows and a pointer would.
    for (int k = 0; k < 8; ++k) {
      XSetForeground(dpy, gc, 0x202020);
      // Paints over the block's last place, since the bands come back only every 60 steps.
      XFillRectangle(dpy, root, gc, px[k], py[k], 220, 160);
      // For k = 1, x is (10t + 200) % 1700, back at 0 when t = 150.
      px[k] = (t * (7 + k * 3) + k * 200) % 1700;
      py[k] = (t * (5 + k * 2) + k * 90) % 900;
      XSetForeground(dpy, gc, 0xffffff ^ (unsigned long)(k * 0x202020));
      XFillRectangle(dpy, root, gc, px[k], py[k], 220, 160);
    }
    // Waits for the server, so drawing requests cannot pile up.
    XSync(dpy, False);
    usleep(16000);
  }
}

}  // namespace bench
