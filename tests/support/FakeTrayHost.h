#pragma once

// Xlib's macros (None, Bool, Status...): include this header after the test framework's and
// Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/select.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A status area as a desktop panel offers it, on the X server DISPLAY names: owns the tray
// selection, announces itself and docks every icon that asks into a small window of its own at
// the top-left corner, painted in the panel's colour, one slot of kSize x kSize per icon from
// the left; an icon whose window goes (destroyed, or taken out of the panel) leaves its slot and
// the icons after it move up, as a panel's do. A request for a window that is gone before the
// tray reads it keeps its slot, blank, as a panel that makes the slot before it embeds the icon
// does. Like the trays of the GNOME, Xfce and MATE panels it may publish the colour its icons
// should take (_NET_SYSTEM_TRAY_COLORS).
//
// Such a request fails on the server: the process needs an Xlib error handler that does not end
// it (Qt's, or the test's own).
class FakeTrayHost {
 public:
  static constexpr int kSize = 32;
  static constexpr int kSlots = 4;
  struct Rgb {
    int red, green, blue;
  };

  explicit FakeTrayHost(Rgb panel = {0x30, 0x30, 0x30}, std::optional<Rgb> iconColour = {})
      : panel_(panel), iconColour_(iconColour) {}

  // Takes the tray selection (from a tray that holds it, if one does) and announces itself.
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
    host_ = XCreateWindow(dpy_, root, 0, 0, kSize * kSlots, kSize, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    // Its icons' windows going away.
    XSelectInput(dpy_, host_, SubstructureNotifyMask);
    XMapRaised(dpy_, host_);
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

  // The window that last asked to be docked.
  Window docked() const { return docked_; }
  // The window that owns the tray selection for this tray.
  Window owner() const { return owner_; }
  // Where a click lands on the first docked icon, in root coordinates.
  int centre() const { return kSize / 2; }
  Rgb panel() const { return panel_; }
  // How many times a window asked to be docked, and the icons the panel holds now, in the order
  // of their slots.
  int dockRequests() const { return requests_; }
  std::vector<Window> icons() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return icons_;
  }
  // Returns once the tray has read and handled every event the X server had for it when this was
  // called (a request the program made before is counted then).
  void sync() {
    const int wanted = ++syncWanted_;
    while (syncDone_ < wanted && thread_.joinable())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // What the panel shows now in its first slot (the first docked icon over the panel's colour),
  // read from the server through a connection of its own: kSize x kSize pixels, row by row.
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
      const int wanted = syncWanted_;
      if (syncDone_ < wanted) XSync(dpy_, False);
      while (XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        // Opcode 0 asks to be docked; the icon's window is the third value.
        if (e.type == ClientMessage && e.xclient.message_type == opcode_ &&
            e.xclient.data.l[1] == 0) {
          ++requests_;
          Window icon = Window(e.xclient.data.l[2]);
          // As a panel does: should the panel end, the icon's window outlives it.
          XAddToSaveSet(dpy_, icon);
          XReparentWindow(dpy_, icon, host_, 0, 0);
          XResizeWindow(dpy_, icon, kSize, kSize);
          XMapRaised(dpy_, icon);
          XSync(dpy_, False);
          {
            std::lock_guard<std::mutex> lock(mutex_);
            icons_.push_back(icon);
          }
          docked_ = icon;
          layOut();
        } else if (e.type == DestroyNotify) {
          leaves(e.xdestroywindow.window);
        } else if (e.type == ReparentNotify && e.xreparent.parent != host_) {
          leaves(e.xreparent.window);
        }
      }
      if (syncDone_ < wanted) syncDone_ = wanted;
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fd, &set);
      timeval tv{0, 5000};
      ::select(fd + 1, &set, nullptr, nullptr, &tv);
    }
  }
  void leaves(Window icon) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = std::find(icons_.begin(), icons_.end(), icon);
      if (it == icons_.end()) return;
      icons_.erase(it);
    }
    layOut();
  }
  // Each icon in its slot, in the order they came.
  void layOut() {
    std::vector<Window> icons = this->icons();
    for (size_t i = 0; i < icons.size(); ++i) XMoveWindow(dpy_, icons[i], int(i) * kSize, 0);
    XSync(dpy_, False);
  }

  Rgb panel_;
  std::optional<Rgb> iconColour_;
  Display* dpy_ = nullptr;
  Window owner_ = 0, host_ = 0;
  Atom opcode_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<Window> docked_{0};
  std::atomic<int> requests_{0}, syncWanted_{0}, syncDone_{0};
  mutable std::mutex mutex_;
  std::vector<Window> icons_;
};

}  // namespace testsupport
