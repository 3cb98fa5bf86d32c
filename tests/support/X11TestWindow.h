/*
 * Opens an X display connection and creates windows on it whose pixels a test chooses. Windows
 * borrow the connection and send their requests through it, so it must outlive them. Painting
 * computes the pixels on the client side and sends them to the server as one image. Requests that
 * change the server's state end with XSync, so the server has processed them before a capture
 * reads the screen.
 */
#pragma once

// Plain Xlib windows for capture tests: a top-level window of a given size and name that can
// be painted with a colour or a pattern, mapped, unmapped and destroyed.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Owns the connection. A failed open leaves get() null, and the other methods need an open
// display.
class X11TestDisplay {
 public:
  explicit X11TestDisplay(const std::string& name) : dpy_(XOpenDisplay(name.c_str())) {}
  ~X11TestDisplay() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  X11TestDisplay(const X11TestDisplay&) = delete;
  X11TestDisplay& operator=(const X11TestDisplay&) = delete;
  Display* get() const { return dpy_; }
  Window root() const { return DefaultRootWindow(dpy_); }
  void sync() const { XSync(dpy_, False); }

  // Fills a rectangle of a drawable with 0xRRGGBB pixels computed by f(x, y).
  void paint(Drawable d, int x0, int y0, int w, int h,
             const std::function<uint32_t(int, int)>& f) const {
    // Rows lie end to end without padding: with w = 4, the pixel at (1, 2) is px[2 * 4 + 1] =
    // px[9].
    std::vector<uint32_t> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = f(x, y);
    XImage* img = XCreateImage(dpy_, DefaultVisual(dpy_, DefaultScreen(dpy_)), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(px.data()), unsigned(w), unsigned(h), 32, 0);
    GC gc = XCreateGC(dpy_, d, 0, nullptr);
    XPutImage(dpy_, d, gc, img, 0, 0, x0, y0, unsigned(w), unsigned(h));
    XFreeGC(dpy_, gc);
    // XDestroyImage frees the data pointer too, so it is cleared first to leave the vector's
    // memory alone.
    img->data = nullptr;  // owned by the vector
    XDestroyImage(img);
    XSync(dpy_, False);
  }
  void fill(Drawable d, int x, int y, int w, int h, uint32_t rgb) const {
    paint(d, x, y, w, h, [rgb](int, int) { return rgb; });
  }
  void warpPointer(int x, int y) const {
    XWarpPointer(dpy_, None, root(), 0, 0, 0, 0, x, y);
    XSync(dpy_, False);
  }

 private:
  Display* dpy_;
};

class X11TestWindow {
 public:
  X11TestWindow(const X11TestDisplay& d, int x, int y, int w, int h, const std::string& title,
                const std::string& appClass = "KorviaTest", bool overrideRedirect = false)
      : d_(d), w_(w), h_(h) {
    XSetWindowAttributes attrs{};
    // With override-redirect set, a window manager neither places nor frames the window.
    attrs.override_redirect = overrideRedirect ? True : False;
    attrs.background_pixel = 0;
    win_ = XCreateWindow(d.get(), d.root(), x, y, unsigned(w), unsigned(h), 0, CopyFromParent,
                         InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XStoreName(d.get(), win_, title.c_str());
    Atom utf8 = XInternAtom(d.get(), "UTF8_STRING", False);
    XChangeProperty(d.get(), win_, XInternAtom(d.get(), "_NET_WM_NAME", False), utf8, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    int(title.size()));
    std::string instance = "korviatest";
    XClassHint hint{instance.data(), const_cast<char*>(appClass.c_str())};
    XSetClassHint(d.get(), win_, &hint);
    // Xlib reads format-32 property data as an array of long, even where long has 64 bits, so the
    // pid is widened first.
    long pid = getpid();
    XChangeProperty(d.get(), win_, XInternAtom(d.get(), "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XSync(d.get(), False);
  }
  ~X11TestWindow() { destroy(); }
  X11TestWindow(const X11TestWindow&) = delete;
  X11TestWindow& operator=(const X11TestWindow&) = delete;

  Window id() const { return win_; }
  void map() {
    XMapRaised(d_.get(), win_);
    XSync(d_.get(), False);
  }
  void unmap() {
    XUnmapWindow(d_.get(), win_);
    XSync(d_.get(), False);
  }
  void destroy() {
    if (win_) XDestroyWindow(d_.get(), win_);
    // Zeroing the id lets the destructor run after an explicit destroy() without destroying the
    // window twice.
    win_ = 0;
    XSync(d_.get(), False);
  }
  // Covers the size given at construction; a later resize isn't followed. Map the window first, as
  // X discards drawing into an unmapped one unless it keeps backing store.
  void fill(uint32_t rgb) { d_.fill(win_, 0, 0, w_, h_, rgb); }
  void paint(const std::function<uint32_t(int, int)>& f) { d_.paint(win_, 0, 0, w_, h_, f); }

 private:
  const X11TestDisplay& d_;
  Window win_ = 0;
  int w_;
  int h_;
};

}  // namespace testsupport
