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
#include "platform/capture/X11ExitGate.h"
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

// Threads of stopped captures are joined here, never on the thread that stopped them: one that
// still waits for an X server that does not answer holds this queue only. Never destroyed: a join
// may still be queued as the program ends.
foundation::DispatchQueue& captureEnds() {
  static auto* queue = new std::shared_ptr<foundation::DispatchQueue>(
      foundation::DispatchQueue::serial("com.korvia.x11.captureEnds"));
  return **queue;
}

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

// Everything of the server the capture's thread holds, let go in this order (the connection last)
// once the capture ends.
struct X11CaptureStream::Held {
  std::unique_ptr<X11Connection> conn;
  std::unique_ptr<X11ImageGrabber> grabber;
  std::unique_ptr<ServerRegion> changed;
  std::unique_ptr<Source> source;
};

X11CaptureStream::Work::Work(std::string name, ContentFilter f, StreamConfiguration c,
                             CaptureStreamDelegate* delegate,
                             std::shared_ptr<foundation::DispatchQueue> sampleQueue)
    : displayName(std::move(name)),
      config(c),
      delivery(delegate, std::move(sampleQueue)),
      filter(std::move(f)),
      wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

X11CaptureStream::Work::~Work() {
  if (wakeFd >= 0) close(wakeFd);
}

X11CaptureStream::X11CaptureStream(std::string displayName, ContentFilter filter,
                                   StreamConfiguration config, CaptureStreamDelegate* delegate,
                                   std::shared_ptr<foundation::DispatchQueue> sampleQueue)
    : work_(std::make_shared<Work>(std::move(displayName), std::move(filter), config, delegate,
                                   std::move(sampleQueue))) {}

X11CaptureStream::~X11CaptureStream() { stopCapture(nullptr); }

void X11CaptureStream::Work::wake() {
  uint64_t one = 1;
  [[maybe_unused]] auto n = write(wakeFd, &one, sizeof one);
}

void X11CaptureStream::startCapture(CaptureCompletion completion) {
  {
    std::lock_guard lock(work_->mutex);
    if (work_->started || work_->stopping) {
      if (completion) completion(captureError(kCaptureFailedToStart, "stream already started"));
      return;
    }
    work_->started = true;
  }
  work_->stream = weak_from_this();
  openX11ExitGate();
  thread_ = std::thread([work = work_, completion = std::move(completion)] {
    foundation::useSignalStackOnThisThread();
    work->run(completion);
  });
}

void X11CaptureStream::stopCapture(CaptureCompletion completion) {
  {
    std::lock_guard lock(work_->mutex);
    work_->stopping = true;
  }
  work_->delivery.stop();
  work_->wake();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // stopped from inside a callback of the stream's own thread
    } else {
      captureEnds().async(
          [thread = std::make_shared<std::thread>(std::move(thread_))] { thread->join(); });
    }
  }
  work_->delivery.waitForDeliveries();
  if (completion) completion(std::nullopt);
}

void X11CaptureStream::updateContentFilter(const ContentFilter& filter,
                                           CaptureCompletion completion) {
  {
    std::lock_guard lock(work_->mutex);
    if (!work_->started || work_->stopping) {
      if (completion) completion(captureError(kCaptureFailedToStart, "stream not running"));
      return;
    }
    if (work_->pendingFilterCompletion) {
      work_->pendingFilterCompletion(
          captureError(kCaptureFailedToStart, "filter update superseded"));
    }
    work_->pendingFilter = filter;
    work_->pendingFilterCompletion = std::move(completion);
  }
  work_->wake();
}

void X11CaptureStream::Work::deliver(CapturedSample sample) {
  delivery.deliver(stream, std::move(sample));
}

void X11CaptureStream::Work::endWithError(const foundation::Error& error) {
  // A stream already gone was stopped: its end is nobody's news.
  if (auto self = stream.lock()) delivery.endWithError(*self, error);
}

void X11CaptureStream::Work::run(CaptureCompletion started) {
  auto held = std::make_shared<Held>();
  capture(*held, started);
  // Let go within the gate; once the X library is shut down, it is left as it is.
  X11ExitGatePass pass;
  if (pass) {
    held.reset();
  } else {
    keepPastX11Exit(std::move(held));
  }
}

void X11CaptureStream::Work::capture(Held& held, CaptureCompletion& started) {
  // Each step that asks the X server passes the exit gate; the sleep between ticks does not.
  Display* dpy = nullptr;
  int damageEvent = 0;
  {
    X11ExitGatePass pass;
    if (!pass) return;
    held.conn = X11Connection::open(displayName, [this] { return delivery.stopRequested(); });
    if (!held.conn) {
      if (started) started(captureError(kCaptureNoServer, "cannot open the X display"));
      return;
    }
    dpy = held.conn->display();
    int damageError = 0, compositeEvent = 0, compositeError = 0;
    if (!XDamageQueryExtension(dpy, &damageEvent, &damageError) ||
        !XCompositeQueryExtension(dpy, &compositeEvent, &compositeError)) {
      if (started) started(captureError(kCaptureFailedToStart, "X server lacks DAMAGE/Composite"));
      return;
    }
    ContentFilter first;
    {
      std::lock_guard lock(mutex);
      first = filter;
    }
    held.source = std::make_unique<Source>(*held.conn, first);
    if (auto err = held.source->setUp()) {
      if (started) started(err);
      return;
    }
    if (started) started(std::nullopt);
    held.grabber = std::make_unique<X11ImageGrabber>(dpy);
    // Regions need XFixes 2 or later.
    int fixesEvent = 0, fixesError = 0, fixesMajor = 0, fixesMinor = 0;
    const bool regions = XFixesQueryExtension(dpy, &fixesEvent, &fixesError) &&
                         XFixesQueryVersion(dpy, &fixesMajor, &fixesMinor) && fixesMajor >= 2;
    held.changed =
        std::make_unique<ServerRegion>(dpy, regions ? XFixesCreateRegion(dpy, nullptr, 0) : 0);
  }
  X11Connection* conn = held.conn.get();
  std::unique_ptr<Source>& source = held.source;
  X11ImageGrabber& grabber = *held.grabber;
  const ServerRegion& changed = *held.changed;

  media::Scaler scaler;
  // Frames the consumer still holds when this thread ends are freed by their last holder.
  media::VideoFramePool pool(config.width, config.height, std::max(config.queueDepth, 1));
  // A display's pictures are refreshed only where the screen changed: the damage taken from the
  // server at each grab says where. A window's pixmap can be renamed and resized under us, so
  // its pictures are converted in full.
  media::DamageConverter converter;
  X11ImageGrabber::Area lastCursor;
  const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::max(config.minimumFrameInterval, 0.001)));
  auto nextTick = std::chrono::steady_clock::now();
  auto nextSourceCheck = nextTick + std::chrono::seconds(1);
  bool dirty = true;

  while (!delivery.stopRequested()) {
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
      pollfd wakeUp{wakeFd, POLLIN, 0};
      ppoll(&wakeUp, 1, &timeout, nullptr);
      uint64_t drained;
      [[maybe_unused]] auto n = read(wakeFd, &drained, sizeof drained);
    }
    if (delivery.stopRequested()) break;
    X11ExitGatePass pass;
    if (!pass) return;

    // A new filter replaces the source between two pictures.
    std::optional<ContentFilter> newFilter;
    CaptureCompletion filterDone;
    {
      std::lock_guard lock(mutex);
      newFilter.swap(pendingFilter);
      filterDone = std::move(pendingFilterCompletion);
      pendingFilterCompletion = nullptr;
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
    if (config.showsCursor && grabber.readCursor()) dirty = true;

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
    if (config.showsCursor) {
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
