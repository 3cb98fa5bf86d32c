#include "platform/capture/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/capture/X11ExitGate.h"
#include "platform/capture/X11Open.h"

namespace capture {
namespace {

// Xlib's default handler ends the process on any error; a window that vanished between two
// requests is ordinary here, so errors are only counted. The handler runs on the thread that
// reads the reply, which is the thread using that connection, so the count is per thread.
thread_local int tErrorCount = 0;
int countError(Display*, XErrorEvent*) {
  ++tErrorCount;
  return 0;
}

// Losing the server is not a reason to end the whole program: the connection is marked dead
// and whoever uses it next gives up (a capture stream ends with an error).
// The registry is never destroyed: the last holder of a connection can be a task finishing on a
// worker thread while the exiting process destroys its statics.
struct DeadDisplays {
  std::mutex mutex;
  std::set<Display*> displays;
};
DeadDisplays& deadDisplays() {
  static auto* dead = new DeadDisplays;
  return *dead;
}
int quietIOError(Display*) { return 0; }
void markDead(Display* dpy, void*) {
  auto& dead = deadDisplays();
  std::lock_guard lock(dead.mutex);
  dead.displays.insert(dpy);
}

void installErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(countError);
    XSetIOErrorHandler(quietIOError);
  });
}

}  // namespace

std::unique_ptr<X11Connection> X11Connection::open(const std::string& name,
                                                   const std::function<bool()>& giveUp) {
  installErrorHandler();
  // Before the connection exists, so that whatever holds it goes before the gate closes.
  openX11ExitGate();
  Display* dpy = openX11Display(name, giveUp);
  if (!dpy) return nullptr;
  XSetIOErrorExitHandler(dpy, markDead, nullptr);
  // The X library sets an extension up on its first use; on a connection whose server is gone
  // it does so from a reply that never came (uninitialised fields, the heap corrupted soon
  // after). XRandR, the one the queries below use, is set up now while the server answers.
  int event = 0, error = 0;
  XRRQueryExtension(dpy, &event, &error);
  return std::make_unique<X11Connection>(dpy);
}

X11Connection::X11Connection(_XDisplay* dpy) : dpy_(dpy), root_(DefaultRootWindow(dpy)) {}

X11Connection::~X11Connection() {
  X11ExitGatePass pass;
  if (!pass || !isAlive()) {
    // A lost server's connection stays locked for the thread that found it gone, and a close
    // would wait for that thread for good; after the X library's shut-down a close crashes.
    // Left open: the process's end lets go of it.
    keepPastX11Exit(std::shared_ptr<void>(dpy_, [](void*) {}));
    return;
  }
  XCloseDisplay(dpy_);
  auto& dead = deadDisplays();
  std::lock_guard lock(dead.mutex);
  dead.displays.erase(dpy_);
}

bool X11Connection::isAlive() const {
  auto& dead = deadDisplays();
  std::lock_guard lock(dead.mutex);
  return dead.displays.count(dpy_) == 0;
}

int X11Connection::screenWidth() const { return DisplayWidth(dpy_, DefaultScreen(dpy_)); }
int X11Connection::screenHeight() const { return DisplayHeight(dpy_, DefaultScreen(dpy_)); }

X11Connection::XID X11Connection::atom(const char* name, bool onlyIfExists) {
  if (!isAlive()) return 0;
  return XInternAtom(dpy_, name, onlyIfExists ? True : False);
}

bool X11Connection::sync() {
  if (!isAlive()) return false;
  const int before = tErrorCount;
  XSync(dpy_, False);
  return tErrorCount == before;
}

std::vector<DisplayInfo> X11Connection::monitors() {
  std::vector<DisplayInfo> out;
  if (!isAlive()) return out;
  int n = 0;
  XRRMonitorInfo* m = XRRGetMonitors(dpy_, root_, True, &n);
  // A server lost meanwhile has no displays (not the whole screen the fall-back below reads
  // from what the library kept).
  if (!m && !isAlive()) return out;
  for (int i = 0; m && i < n; ++i) {
    DisplayInfo d;
    d.id = static_cast<uint32_t>(m[i].name);
    char* name = XGetAtomName(dpy_, m[i].name);
    if (name) {
      d.name = name;
      XFree(name);
    }
    d.frame = {double(m[i].x), double(m[i].y), double(m[i].width), double(m[i].height)};
    d.primary = m[i].primary != 0;
    out.push_back(d);
  }
  if (m) XRRFreeMonitors(m);
  if (out.empty()) {
    // No RandR monitors: the whole screen is one display.
    out.push_back({static_cast<uint32_t>(atom("default")),
                   "default",
                   {0, 0, double(screenWidth()), double(screenHeight())},
                   true});
  }
  // The primary monitor (or, without one, the first) is the main display and comes first.
  auto primary = std::find_if(out.begin(), out.end(), [](auto& d) { return d.primary; });
  if (primary != out.end()) std::rotate(out.begin(), primary, primary + 1);
  return out;
}

std::optional<std::vector<unsigned long>> X11Connection::cardinalList(XID window,
                                                                      const char* property,
                                                                      XID type) {
  if (!isAlive()) return std::nullopt;
  Atom actualType;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy_, window, atom(property), 0, 4096, False, type, &actualType, &format,
                         &count, &after, &data) != Success ||
      !data || format != 32) {
    if (data) XFree(data);
    return std::nullopt;
  }
  // 32-bit properties come back as longs.
  std::vector<unsigned long> values(reinterpret_cast<unsigned long*>(data),
                                    reinterpret_cast<unsigned long*>(data) + count);
  XFree(data);
  return values;
}

std::string X11Connection::textProperty(XID window, const char* property) {
  if (!isAlive()) return {};
  Atom actualType;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(dpy_, window, atom(property), 0, 1024, False, AnyPropertyType, &actualType,
                         &format, &count, &after, &data) == Success &&
      data && format == 8) {
    text.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  return text;
}

std::optional<WindowInfo> X11Connection::window(uint32_t id) {
  if (id == 0 || !isAlive()) return std::nullopt;
  Window w = id;
  XWindowAttributes attrs;
  const int before = tErrorCount;
  if (!XGetWindowAttributes(dpy_, w, &attrs) || tErrorCount != before) return std::nullopt;
  WindowInfo info;
  info.id = id;
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(dpy_, w, root_, 0, 0, &x, &y, &child);
  info.frame = {double(x), double(y), double(attrs.width), double(attrs.height)};
  info.title = textProperty(w, "_NET_WM_NAME");
  if (info.title.empty()) info.title = textProperty(w, "WM_NAME");
  XClassHint hint{};
  if (XGetClassHint(dpy_, w, &hint)) {
    if (hint.res_name) info.appName = hint.res_name;
    if (hint.res_class) info.appId = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  if (auto pid = cardinalList(w, "_NET_WM_PID", XA_CARDINAL); pid && !pid->empty()) {
    info.pid = static_cast<int>((*pid)[0]);
  }
  bool iconic = false;
  if (auto state = cardinalList(w, "WM_STATE", atom("WM_STATE")); state && !state->empty()) {
    iconic = (*state)[0] == IconicState;
  }
  bool hidden = false;
  if (auto states = cardinalList(w, "_NET_WM_STATE", XA_ATOM)) {
    Atom hiddenAtom = atom("_NET_WM_STATE_HIDDEN");
    for (auto s : *states) hidden = hidden || s == hiddenAtom;
  }
  if (auto types = cardinalList(w, "_NET_WM_WINDOW_TYPE", XA_ATOM); types && !types->empty()) {
    char* name = XGetAtomName(dpy_, (*types)[0]);
    if (name) {
      std::string n = name;
      XFree(name);
      const std::string prefix = "_NET_WM_WINDOW_TYPE_";
      if (n.rfind(prefix, 0) == 0) n = n.substr(prefix.size());
      for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      info.windowType = n;
    }
  } else {
    info.windowType = "normal";
  }
  info.minimized = attrs.map_state != IsViewable || iconic || hidden;
  info.onScreen = !info.minimized;
  return info;
}

std::vector<WindowInfo> X11Connection::windows() {
  std::vector<unsigned long> ids;
  if (!isAlive()) return {};
  if (auto list = cardinalList(root_, "_NET_CLIENT_LIST_STACKING", XA_WINDOW)) {
    ids = *list;
  } else if (auto plain = cardinalList(root_, "_NET_CLIENT_LIST", XA_WINDOW)) {
    ids = *plain;
  } else {
    Window rootRet, parent;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy_, root_, &rootRet, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(dpy_, children[i], &a) && a.c_class == InputOutput &&
            !a.override_redirect) {
          ids.push_back(children[i]);
        }
      }
      if (children) XFree(children);
    }
  }
  std::vector<WindowInfo> out;
  for (auto id : ids) {
    if (auto w = window(static_cast<uint32_t>(id))) out.push_back(std::move(*w));
  }
  return out;
}

}  // namespace capture
