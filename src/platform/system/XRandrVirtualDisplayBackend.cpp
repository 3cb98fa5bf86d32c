#include "platform/system/XRandrVirtualDisplayBackend.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "platform/capture/X11Connection.h"
#include "platform/capture/X11ExitGate.h"
#include "platform/foundation/Log.h"

namespace sys {
namespace {
constexpr const char* kVirtualName = "Korvia Virtual Display";
}  // namespace

std::shared_ptr<VirtualDisplayBackend> createXRandrVirtualDisplayBackend(
    const std::string& displayName) {
  // A lost X server leaves the back end without displays; it does not end the program.
  auto connection = capture::X11Connection::open(displayName);
  if (!connection) return nullptr;
  int event, error;
  if (!XRRQueryExtension(connection->display(), &event, &error)) return nullptr;
  return std::make_shared<XRandrVirtualDisplayBackend>(std::move(connection));
}

class XRandrVirtualDisplayBackend::Monitor final : public VirtualDisplay {
 public:
  Monitor(std::weak_ptr<XRandrVirtualDisplayBackend> owner, uint32_t id)
      : owner_(std::move(owner)), id_(id) {}
  ~Monitor() override {
    if (auto o = owner_.lock()) o->deleteMonitor(id_);
  }
  uint32_t displayId() const override { return id_; }
  bool applySettings(const VirtualDisplaySettings& settings) override {
    auto o = owner_.lock();
    if (!o || settings.modes.empty()) return false;
    const auto& mode = settings.modes.front();
    if (!o->setMode(id_, mode.width, mode.height)) return false;
    o->report(id_, kDisplayAddFlag | kDisplayEnabledFlag);
    return true;
  }

 private:
  std::weak_ptr<XRandrVirtualDisplayBackend> owner_;
  uint32_t id_;
};

// The connection serves the threads that create, change and read displays, one at a time
// under the lock. Each asks only while the server is there and the X library is not shut
// down: a lost server's connection stays locked for the thread that found it gone, and a
// question from any other thread would wait for good (holding the lock, and so every later
// caller, the program's end among them).
XRandrVirtualDisplayBackend::XRandrVirtualDisplayBackend(
    std::unique_ptr<capture::X11Connection> connection)
    : connection_(std::move(connection)),
      dpy_(connection_->display()),
      queue_(foundation::DispatchQueue::serial("com.korvia.xrandr.reconfiguration")) {}

XRandrVirtualDisplayBackend::~XRandrVirtualDisplayBackend() {
  capture::X11ExitGatePass pass;
  std::lock_guard lock(mutex_);
  if (pass && connection_->isAlive()) {
    for (auto& [id, p] : placed_) XRRDeleteMonitor(dpy_, DefaultRootWindow(dpy_), Atom(id));
    XSync(dpy_, False);
  }
  // The connection's own end leaves a lost one open.
  connection_.reset();
}

bool XRandrVirtualDisplayBackend::serverThereLocked() const { return connection_->isAlive(); }

bool XRandrVirtualDisplayBackend::setMonitorLocked(const Placed& p) {
  Window root = DefaultRootWindow(dpy_);
  const int needW = p.x + p.width;
  const int needH = p.y + p.height;
  const int screen = DefaultScreen(dpy_);
  if (needW > DisplayWidth(dpy_, screen) || needH > DisplayHeight(dpy_, screen)) {
    int minW, minH, maxW, maxH;
    if (!XRRGetScreenSizeRange(dpy_, root, &minW, &minH, &maxW, &maxH) || needW > maxW ||
        needH > maxH) {
      if (!serverThereLocked()) return false;  // lost as it was asked
      KLOG_WARN("virtual display: the X screen cannot grow to %dx%d", needW, needH);
      return false;
    }
    const int w = std::max(needW, DisplayWidth(dpy_, screen));
    const int h = std::max(needH, DisplayHeight(dpy_, screen));
    // Keep the physical size's proportion to pixels.
    const int mmW = DisplayWidthMM(dpy_, screen) * w / std::max(DisplayWidth(dpy_, screen), 1);
    const int mmH = DisplayHeightMM(dpy_, screen) * h / std::max(DisplayHeight(dpy_, screen), 1);
    XRRSetScreenSize(dpy_, root, w, h, std::max(mmW, 1), std::max(mmH, 1));
  }
  XRRMonitorInfo* m = XRRAllocateMonitor(dpy_, 0);
  if (!m) return false;
  m->name = XInternAtom(dpy_, p.name.c_str(), False);
  m->primary = False;
  m->automatic = False;
  m->x = p.x;
  m->y = p.y;
  m->width = p.width;
  m->height = p.height;
  m->mwidth = p.mmWidth;
  m->mheight = p.mmHeight;
  XRRSetMonitor(dpy_, root, m);
  XFree(m);
  XSync(dpy_, False);
  return true;
}

std::unique_ptr<VirtualDisplay> XRandrVirtualDisplayBackend::create(
    const VirtualDisplayDescriptor& d) {
  capture::X11ExitGatePass pass;
  if (!pass) return nullptr;
  std::lock_guard lock(mutex_);
  if (!serverThereLocked()) return nullptr;
  Window root = DefaultRootWindow(dpy_);
  // Right of everything that is there already (an earlier monitor of ours is replaced).
  Atom name = XInternAtom(dpy_, d.name.empty() ? kVirtualName : d.name.c_str(), False);
  int right = 0, n = 0;
  XRRMonitorInfo* mons = XRRGetMonitors(dpy_, root, False, &n);
  for (int i = 0; mons && i < n; ++i) {
    if (mons[i].name == name) continue;
    right = std::max(right, mons[i].x + mons[i].width);
  }
  if (mons) XRRFreeMonitors(mons);
  Placed p;
  p.name = d.name.empty() ? kVirtualName : d.name;
  p.x = right;
  p.width = 1920;
  p.height = 1080;
  p.mmWidth = d.widthMillimetres;
  p.mmHeight = d.heightMillimetres;
  p.identity = {d.vendorId, d.productId};
  if (!setMonitorLocked(p)) return nullptr;
  auto id = static_cast<uint32_t>(name);
  placed_[id] = p;
  return std::make_unique<Monitor>(weak_from_this(), id);
}

bool XRandrVirtualDisplayBackend::setMode(uint32_t displayId, int width, int height) {
  {
    capture::X11ExitGatePass pass;
    if (!pass) return false;
    std::lock_guard lock(mutex_);
    if (!serverThereLocked()) return false;
    auto it = placed_.find(displayId);
    if (it == placed_.end()) return false;
    Placed p = it->second;
    p.width = width;
    p.height = height;
    if (!setMonitorLocked(p)) return false;
    it->second = p;
  }
  report(displayId, kDisplayBeginConfigurationFlag);
  report(displayId, kDisplaySetModeFlag | kDisplayDesktopShapeChangedFlag);
  return true;
}

void XRandrVirtualDisplayBackend::deleteMonitor(uint32_t id) {
  {
    capture::X11ExitGatePass pass;
    std::lock_guard lock(mutex_);
    if (!placed_.erase(id)) return;
    // A lost server took its monitors with it.
    if (pass && serverThereLocked()) {
      XRRDeleteMonitor(dpy_, DefaultRootWindow(dpy_), Atom(id));
      XSync(dpy_, False);
    }
  }
  report(id, kDisplayRemoveFlag);
}

uint64_t XRandrVirtualDisplayBackend::addReconfigurationCallback(ReconfigurationCallback callback) {
  std::lock_guard lock(mutex_);
  callbacks_[nextToken_] = std::move(callback);
  return nextToken_++;
}

void XRandrVirtualDisplayBackend::removeReconfigurationCallback(uint64_t token) {
  std::lock_guard lock(mutex_);
  callbacks_.erase(token);
}

void XRandrVirtualDisplayBackend::report(uint32_t displayId, uint32_t flags) {
  auto self = shared_from_this();
  queue_->async([self, displayId, flags] {
    std::vector<ReconfigurationCallback> calls;
    {
      std::lock_guard lock(self->mutex_);
      for (auto& [t, cb] : self->callbacks_) calls.push_back(cb);
    }
    for (auto& cb : calls) cb(displayId, flags);
  });
}

DisplayIdentity XRandrVirtualDisplayBackend::identity(uint32_t displayId) {
  capture::X11ExitGatePass pass;
  std::lock_guard lock(mutex_);
  auto it = placed_.find(displayId);
  if (it != placed_.end()) return it->second.identity;
  if (!pass || !serverThereLocked()) return {};
  // A monitor of ours left by an earlier run has our name but no record.
  char* name = XGetAtomName(dpy_, Atom(displayId));
  DisplayIdentity id;
  if (name) {
    if (std::string(name) == kVirtualName) id = {0x3456, 0x1234};
    XFree(name);
  }
  return id;
}

std::optional<std::pair<double, double>> XRandrVirtualDisplayBackend::currentModeSize(
    uint32_t displayId) {
  capture::X11ExitGatePass pass;
  if (!pass) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (!serverThereLocked()) return std::nullopt;
  int n = 0;
  XRRMonitorInfo* mons = XRRGetMonitors(dpy_, DefaultRootWindow(dpy_), False, &n);
  std::optional<std::pair<double, double>> size;
  for (int i = 0; mons && i < n; ++i) {
    if (uint32_t(mons[i].name) == displayId) size = {double(mons[i].width), double(mons[i].height)};
  }
  if (mons) XRRFreeMonitors(mons);
  return size;
}

}  // namespace sys
