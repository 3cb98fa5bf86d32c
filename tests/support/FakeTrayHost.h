#pragma once

// Xlib's macros (None, Bool, Status...): include this header after the test framework's and
// Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/select.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A status area as a desktop panel offers it, on the X server DISPLAY names: owns the tray
// selection, announces itself and docks every icon that asks into a small window of its own at
// the top-left corner, painted in the panel's colour. Like the trays of the GNOME, Xfce and MATE
// panels it may publish the colour its icons should take (_NET_SYSTEM_TRAY_COLORS).
class FakeTrayHost {
 public:
  static constexpr int kSize = 32;
  struct Rgb {
    int red, green, blue;
  };

  explicit FakeTrayHost(Rgb panel = {0x30, 0x30, 0x30}, std::optional<Rgb> iconColour = {})
      : panel_(panel), iconColour_(iconColour) {}

  bool start() {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return false;
    Window root = DefaultRootWindow(dpy_);
    owner_ = XCreateSimpleWindow(dpy_, root, -10, -10, 1, 1, 0, 0, 0);
    if (iconColour_) {
      // Normal, error, warning and success, 16 bits a channel; the same colour for all four.
      std::vector<long> colours;
      for (int i = 0; i < 4; ++i) {
        for (int channel : {iconColour_->red, iconColour_->green, iconColour_->blue})
          colours.push_back(long(channel) * 257);
      }
      XChangeProperty(dpy_, owner_, XInternAtom(dpy_, "_NET_SYSTEM_TRAY_COLORS", False),
                      XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(colours.data()), int(colours.size()));
    }
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel =
        (unsigned long)((panel_.red << 16) | (panel_.green << 8) | panel_.blue);
    host_ = XCreateWindow(dpy_, root, 0, 0, kSize, kSize, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XMapWindow(dpy_, host_);
    std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(dpy_));
    Atom selection = XInternAtom(dpy_, name.c_str(), False);
    opcode_ = XInternAtom(dpy_, "_NET_SYSTEM_TRAY_OPCODE", False);
    XSetSelectionOwner(dpy_, selection, owner_, CurrentTime);
    if (XGetSelectionOwner(dpy_, selection) != owner_) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = root;
    e.xclient.message_type = XInternAtom(dpy_, "MANAGER", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = long(selection);
    e.xclient.data.l[2] = long(owner_);
    XSendEvent(dpy_, root, False, StructureNotifyMask, &e);
    XSync(dpy_, False);
    thread_ = std::thread([this] { run(); });
    return true;
  }
  ~FakeTrayHost() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_) XCloseDisplay(dpy_);
  }
  FakeTrayHost(const FakeTrayHost&) = delete;
  FakeTrayHost& operator=(const FakeTrayHost&) = delete;

  Window docked() const { return docked_; }
  // Where a click lands on the docked icon, in root coordinates.
  int centre() const { return kSize / 2; }
  Rgb panel() const { return panel_; }

  // What the panel shows now (the docked icon over the panel's colour), read from the server
  // through a connection of its own: kSize x kSize pixels, row by row.
  std::vector<Rgb> picture() const {
    std::vector<Rgb> out;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return out;
    if (XImage* image =
            XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, kSize, kSize, AllPlanes, ZPixmap)) {
      for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
          unsigned long p = XGetPixel(image, x, y);
          out.push_back({int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)});
        }
      }
      XDestroyImage(image);
    }
    XCloseDisplay(dpy);
    return out;
  }

 private:
  void run() {
    int fd = ConnectionNumber(dpy_);
    while (!stop_) {
      while (XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        // Opcode 0 asks to be docked; the icon's window is the third value.
        if (e.type == ClientMessage && e.xclient.message_type == opcode_ &&
            e.xclient.data.l[1] == 0) {
          Window icon = Window(e.xclient.data.l[2]);
          // As a panel does: should the panel end, the icon's window outlives it.
          XAddToSaveSet(dpy_, icon);
          XReparentWindow(dpy_, icon, host_, 0, 0);
          XResizeWindow(dpy_, icon, kSize, kSize);
          XMapRaised(dpy_, icon);
          XSync(dpy_, False);
          docked_ = icon;
        }
      }
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fd, &set);
      timeval tv{0, 20000};
      ::select(fd + 1, &set, nullptr, nullptr, &tv);
    }
  }

  Rgb panel_;
  std::optional<Rgb> iconColour_;
  Display* dpy_ = nullptr;
  Window owner_ = 0, host_ = 0;
  Atom opcode_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<Window> docked_{0};
};

}  // namespace testsupport
