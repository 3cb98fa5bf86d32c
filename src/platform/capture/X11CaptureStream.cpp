#include "platform/capture/X11CaptureStream.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

#include "platform/capture/X11Connection.h"
#include "platform/capture/X11ImageGrabber.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SignalStack.h"
#include "platform/media/DamageConverter.h"
#include "platform/media/Scaler.h"
#include "platform/media/VideoFramePool.h"

namespace capture {
namespace {

foundation::Error captureError(int code, std::string message) {
  return foundation::Error{kCaptureErrorDomain, code, std::move(message)};
}

media::MediaTime uptimeNow() {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  return media::MediaTime::make(us, 1000000);
}

// A server-side region, destroyed with its holder.
struct ServerRegion {
  Display* dpy;
  XserverRegion region;
  ServerRegion(Display* d, XserverRegion r) : dpy(d), region(r) {}
  ~ServerRegion() {
    if (region) XFixesDestroyRegion(dpy, region);
  }
  ServerRegion(const ServerRegion&) = delete;
  ServerRegion& operator=(const ServerRegion&) = delete;
};

}  // namespace

// What is being captured right now, with the server resources that go with it.
struct X11CaptureStream::Source {
  X11Connection& conn;
  ContentFilter filter;
  Damage damage = 0;
  Pixmap pixmap = 0;
  bool redirected = false;
  bool mapped = true;
  int width = 0;
  int height = 0;
  int border = 0;

  explicit Source(X11Connection& c, ContentFilter f) : conn(c), filter(std::move(f)) {}
  ~Source() {
    Display* dpy = conn.display();
    if (pixmap) XFreePixmap(dpy, pixmap);
    if (damage) XDamageDestroy(dpy, damage);
    if (redirected) XCompositeUnredirectWindow(dpy, filter.window.id, CompositeRedirectAutomatic);
    if (filter.kind == ContentFilter::Kind::Window)
      XSelectInput(dpy, filter.window.id, NoEventMask);
    conn.sync();
  }

  bool isWindow() const { return filter.kind == ContentFilter::Kind::Window; }

  std::optional<foundation::Error> setUp() {
    Display* dpy = conn.display();
    if (!isWindow()) {
      damage = XDamageCreate(dpy, conn.root(), XDamageReportNonEmpty);
      return conn.sync() ? std::nullopt
                         : std::optional(captureError(kCaptureFailedToStart, "damage failed"));
    }
    Window w = filter.window.id;
    XSelectInput(dpy, w, StructureNotifyMask);
    XCompositeRedirectWindow(dpy, w, CompositeRedirectAutomatic);
    redirected = true;
    damage = XDamageCreate(dpy, w, XDamageReportNonEmpty);
    if (!conn.sync()) return windowGone();
    return refreshWindow();
  }

  // A request on the window failed: it is gone, unless the connection itself is (then nothing
  // answers, and that says nothing about the window).
  foundation::Error windowGone() const {
    return conn.isAlive() ? captureError(kCaptureSourceLost, "window is gone")
                          : captureError(kCaptureNoServer, "the X server went away");
  }

  // Re-reads the window's size and names its pixmap again (needed after a resize or a map).
  std::optional<foundation::Error> refreshWindow() {
    Display* dpy = conn.display();
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, filter.window.id, &a) || !conn.sync()) return windowGone();
    width = a.width;
    height = a.height;
    border = a.border_width;
    mapped = a.map_state == IsViewable;
    if (pixmap) XFreePixmap(dpy, pixmap);
    pixmap = 0;
    if (mapped) {
      pixmap = XCompositeNameWindowPixmap(dpy, filter.window.id);
      if (!conn.sync()) pixmap = 0;
    }
    return std::nullopt;
  }
};

X11CaptureStream::X11CaptureStream(std::string displayName, ContentFilter filter,
                                   StreamConfiguration config, CaptureStreamDelegate* delegate,
                                   std::shared_ptr<foundation::DispatchQueue> sampleQueue)
    : displayName_(std::move(displayName)),
      config_(config),
      delivery_(delegate, std::move(sampleQueue)),
      filter_(std::move(filter)),
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

X11CaptureStream::~X11CaptureStream() {
  stopCapture(nullptr);
  if (wakeFd_ >= 0) close(wakeFd_);
}

void X11CaptureStream::wake() {
  uint64_t one = 1;
  [[maybe_unused]] auto n = write(wakeFd_, &one, sizeof one);
}

void X11CaptureStream::startCapture(CaptureCompletion completion) {
  {
    std::lock_guard lock(mutex_);
    if (started_ || stopping_) {
      if (completion) completion(captureError(kCaptureFailedToStart, "stream already started"));
      return;
    }
    started_ = true;
  }
  thread_ = std::thread([this, completion = std::move(completion)] {
    foundation::useSignalStackOnThisThread();
    run(completion);
  });
}

void X11CaptureStream::stopCapture(CaptureCompletion completion) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  delivery_.stop();
  wake();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // stopped from inside a callback of the stream's own thread
    } else {
      thread_.join();
    }
  }
  delivery_.waitForDeliveries();
  if (completion) completion(std::nullopt);
}

void X11CaptureStream::updateContentFilter(const ContentFilter& filter,
                                           CaptureCompletion completion) {
  {
    std::lock_guard lock(mutex_);
    if (!started_ || stopping_) {
      if (completion) completion(captureError(kCaptureFailedToStart, "stream not running"));
      return;
    }
    if (pendingFilterCompletion_) {
      pendingFilterCompletion_(captureError(kCaptureFailedToStart, "filter update superseded"));
    }
    pendingFilter_ = filter;
    pendingFilterCompletion_ = std::move(completion);
  }
  wake();
}

void X11CaptureStream::deliver(CapturedSample sample) {
  delivery_.deliver(weak_from_this(), std::move(sample));
}

void X11CaptureStream::endWithError(const foundation::Error& error) {
  delivery_.endWithError(*this, error);
}

void X11CaptureStream::run(CaptureCompletion started) {
  auto conn = X11Connection::open(displayName_, [this] { return delivery_.stopRequested(); });
  if (!conn) {
    if (started) started(captureError(kCaptureNoServer, "cannot open the X display"));
    return;
  }
  Display* dpy = conn->display();
  int damageEvent = 0, damageError = 0, compositeEvent = 0, compositeError = 0;
  if (!XDamageQueryExtension(dpy, &damageEvent, &damageError) ||
      !XCompositeQueryExtension(dpy, &compositeEvent, &compositeError)) {
    if (started) started(captureError(kCaptureFailedToStart, "X server lacks DAMAGE/Composite"));
    return;
  }
  ContentFilter filter;
  {
    std::lock_guard lock(mutex_);
    filter = filter_;
  }
  auto source = std::make_unique<Source>(*conn, filter);
  if (auto err = source->setUp()) {
    if (started) started(err);
    return;
  }
  if (started) started(std::nullopt);

  X11ImageGrabber grabber(dpy);
  media::Scaler scaler;
  // Frames the consumer still holds when this thread ends are freed by their last holder.
  media::VideoFramePool pool(config_.width, config_.height, std::max(config_.queueDepth, 1));
  // A display's pictures are refreshed only where the screen changed: the damage taken from the
  // server at each grab says where. A window's pixmap can be renamed and resized under us, so
  // its pictures are converted in full.
  media::DamageConverter converter;
  // Regions need XFixes 2 or later.
  int fixesEvent = 0, fixesError = 0, fixesMajor = 0, fixesMinor = 0;
  const bool regions = XFixesQueryExtension(dpy, &fixesEvent, &fixesError) &&
                       XFixesQueryVersion(dpy, &fixesMajor, &fixesMinor) && fixesMajor >= 2;
  ServerRegion changed(dpy, regions ? XFixesCreateRegion(dpy, nullptr, 0) : 0);
  X11ImageGrabber::Area lastCursor;
  const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::max(config_.minimumFrameInterval, 0.001)));
  auto nextTick = std::chrono::steady_clock::now();
  auto nextSourceCheck = nextTick + std::chrono::seconds(1);
  bool dirty = true;

  while (!delivery_.stopRequested()) {
    if (!conn->isAlive()) {
      endWithError(captureError(kCaptureNoServer, "the X server went away"));
      return;
    }
    auto now = std::chrono::steady_clock::now();
    if (now < nextTick) {
      // Sleeps to the tick itself: the server's events (the damage's "something changed", a
      // window's changes) wait for it, as nothing is grabbed before it anyway; only a stop or a
      // new filter wakes the thread earlier.
      const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(nextTick - now);
      const timespec timeout{time_t(wait.count() / 1000000000), long(wait.count() % 1000000000)};
      pollfd wakeUp{wakeFd_, POLLIN, 0};
      ppoll(&wakeUp, 1, &timeout, nullptr);
      uint64_t drained;
      [[maybe_unused]] auto n = read(wakeFd_, &drained, sizeof drained);
    }
    if (delivery_.stopRequested()) break;

    // A new filter replaces the source between two pictures.
    std::optional<ContentFilter> newFilter;
    CaptureCompletion filterDone;
    {
      std::lock_guard lock(mutex_);
      newFilter.swap(pendingFilter_);
      filterDone = std::move(pendingFilterCompletion_);
      pendingFilterCompletion_ = nullptr;
    }
    if (newFilter) {
      source.reset();
      converter.reset();
      source = std::make_unique<Source>(*conn, *newFilter);
      auto err = source->setUp();
      if (filterDone) filterDone(err);
      if (err) {
        endWithError(*err);
        return;
      }
      dirty = true;
    }

    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == damageEvent + XDamageNotify) {
        dirty = true;
      } else if (source->isWindow() && ev.xany.window == source->filter.window.id) {
        if (ev.type == DestroyNotify) {
          endWithError(captureError(kCaptureSourceLost, "the captured window was closed"));
          return;
        }
        if (ev.type == ConfigureNotify || ev.type == MapNotify || ev.type == UnmapNotify) {
          if (auto err = source->refreshWindow()) {
            endWithError(*err);
            return;
          }
          dirty = true;
        }
      }
    }

    now = std::chrono::steady_clock::now();
    if (now < nextTick) continue;
    nextTick = std::max(nextTick + interval, now);

    if (!source->isWindow() && now >= nextSourceCheck) {
      nextSourceCheck = now + std::chrono::seconds(1);
      auto monitors = conn->monitors();
      bool present = std::any_of(monitors.begin(), monitors.end(),
                                 [&](auto& m) { return m.id == source->filter.display.id; });
      if (!present) {
        endWithError(captureError(kCaptureSourceLost, "the captured display is gone"));
        return;
      }
    }

    int originX = 0, originY = 0, w = 0, h = 0;
    if (source->isWindow()) {
      originX = int(source->filter.window.frame.x);
      originY = int(source->filter.window.frame.y);
      w = source->width;
      h = source->height;
      Window child;
      XTranslateCoordinates(dpy, source->filter.window.id, conn->root(), 0, 0, &originX, &originY,
                            &child);
    } else {
      const Rect& f = source->filter.display.frame;
      originX = int(f.x);
      originY = int(f.y);
      w = int(f.width);
      h = int(f.height);
    }
    // The pointer's image is read once per tick: it tells whether the pointer moved or changed
    // shape, and it is what gets drawn if this tick grabs.
    if (config_.showsCursor && grabber.readCursor()) dirty = true;

    bool canGrab = dirty && (!source->isWindow() || (source->mapped && source->pixmap));
    std::shared_ptr<media::VideoFrame> frame;
    if (canGrab) {
      frame = pool.acquire();
      if (!frame) continue;  // every buffer is still with the consumer: skip this tick
    }
    if (!frame) {
      deliver({nullptr, uptimeNow()});
      continue;
    }
    const bool incremental = changed.region && !source->isWindow();
    XDamageSubtract(dpy, source->damage, None, incremental ? changed.region : None);
    bool ok = source->isWindow()
                  ? grabber.grab(source->pixmap, source->border, source->border, w, h)
                  : grabber.grab(conn->root(), originX, originY, w, h);
    if (incremental) {
      // The changes up to the subtraction; later ones stay in the damage for the next grab.
      // Its reply also does a sync's work: the server has done every request before it.
      int count = 0;
      XRectangle* rects = XFixesFetchRegion(dpy, changed.region, &count);
      if (!rects) converter.reset();  // no answer: what changed is unknown
      for (int i = 0; rects && i < count; ++i) {
        converter.addDamage(rects[i].x - originX, rects[i].y - originY, rects[i].width,
                            rects[i].height);
      }
      if (rects) XFree(rects);
    } else {
      converter.reset();
      conn->sync();
    }
    if (!ok) {
      deliver({nullptr, uptimeNow()});
      continue;
    }
    if (config_.showsCursor) {
      // The pointer is drawn into the picture: where it was and where it is now both changed.
      auto cursor = grabber.drawCursor(originX, originY);
      converter.addDamage(lastCursor.x, lastCursor.y, lastCursor.width, lastCursor.height);
      converter.addDamage(cursor.x, cursor.y, cursor.width, cursor.height);
      lastCursor = cursor;
    }
    if (!converter.convert(grabber.image(), *frame, scaler)) continue;
    dirty = false;
    deliver({frame, uptimeNow()});
  }
}

}  // namespace capture
