/*
 * Runs one thread that owns an X connection, sleeps in poll and turns property changes into
 * snapshots for the handler. A relevant event leads to publish, which reads the whole state
 * afresh, moves the event selection to the window now active and posts the snapshot to the main
 * queue if it differs from the last one. After start the connection, the last snapshot and the
 * watched window are touched by that thread alone. The destructor shares just the stop flag and
 * the eventfd with it, and joins it before closing the descriptor.
 */
#include "services/X11ActiveWindowWatch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/capture/X11Connection.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SignalStack.h"

namespace korvia {

struct X11ActiveWindowWatch::Impl {
  std::unique_ptr<capture::X11Connection> x;
  Handler handler;
  int wake = -1;
  std::atomic<bool> stop{false};
  std::thread thread;
  ActiveWindowSnapshot last;
  Window watched = 0;

  ActiveWindowSnapshot read() {
    ActiveWindowSnapshot s;
    Display* dpy = x->display();
    if (auto active = x->cardinalList(x->root(), "_NET_ACTIVE_WINDOW", XA_WINDOW)) {
      if (!active->empty()) s.window = (*active)[0];
    }
    if (auto desktop = x->cardinalList(x->root(), "_NET_CURRENT_DESKTOP", XA_CARDINAL)) {
      if (!desktop->empty()) s.desktop = int64_t((*desktop)[0]);
    }
    // Without an active window the snapshot still carries the desktop, so a desktop switch with
    // nothing focused is noticed.
    if (s.window == 0) return s;
    unsigned long fullscreen = x->atom("_NET_WM_STATE_FULLSCREEN");
    if (auto state = x->cardinalList(s.window, "_NET_WM_STATE", XA_ATOM)) {
      for (unsigned long a : *state) s.fullScreen |= a == fullscreen;
    }
    XClassHint hint{};
    if (XGetClassHint(dpy, Window(s.window), &hint)) {
      if (hint.res_class) s.wmClass = hint.res_class;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    x->sync();  // a window that went away meanwhile is only an error counted
    return s;
  }

  void follow(Window window) {
    Display* dpy = x->display();
    // Selecting again on the same window is skipped, which spares a server round trip on each
    // title or state change.
    if (watched == window) return;
    // The old window's events are switched off first, so a background window cannot trigger
    // further reads.
    if (watched != 0) XSelectInput(dpy, watched, NoEventMask);
    watched = window;
    if (watched != 0) XSelectInput(dpy, watched, PropertyChangeMask);
    x->sync();
  }

  void publish() {
    ActiveWindowSnapshot now = read();
    follow(Window(now.window));
    // Several events in one batch, or a property rewritten with its old value, end here without a
    // handler call.
    if (now == last) return;
    last = now;
    // The block gets its own copies of handler and snapshot and never touches Impl, which may be
    // gone when the main queue runs it.
    Handler h = handler;
    foundation::DispatchQueue::main().async([h, now] { h(now); });
  }

  void run() {
    Display* dpy = x->display();
    XSelectInput(dpy, x->root(), PropertyChangeMask);
    Atom watchedAtoms[] = {Atom(x->atom("_NET_ACTIVE_WINDOW")),
                           Atom(x->atom("_NET_CURRENT_DESKTOP")), Atom(x->atom("_NET_WM_STATE")),
                           XA_WM_CLASS};
    publish();
    XFlush(dpy);
    while (!stop.load() && x->isAlive()) {
      pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake, POLLIN, 0}};
      // Xlib may already have read events into its own queue, where poll cannot see them, so poll
      // is entered only when that queue is empty. A failed poll, for instance one interrupted by a
      // signal, just goes round again.
      if (XPending(dpy) == 0 && ::poll(fds, 2, -1) < 0) continue;
      if (stop.load()) break;
      bool changed = false;
      while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type != PropertyNotify) continue;
        for (Atom a : watchedAtoms) changed |= ev.xproperty.atom == a;
      }
      if (changed) publish();
      XFlush(dpy);
    }
  }
};

std::unique_ptr<X11ActiveWindowWatch> X11ActiveWindowWatch::start(Handler handler,
                                                                  const std::string& display) {
  auto impl = std::make_unique<Impl>();
  impl->x = capture::X11Connection::open(display);
  if (!impl->x) return nullptr;
  impl->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake < 0) return nullptr;
  impl->handler = std::move(handler);
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] {
    foundation::useSignalStackOnThisThread();
    raw->run();
  });
  return std::make_unique<X11ActiveWindowWatch>(std::move(impl));
}

X11ActiveWindowWatch::X11ActiveWindowWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11ActiveWindowWatch::~X11ActiveWindowWatch() {
  // The flag is set before the eventfd is written, so the thread woken by the write finds it set
  // and leaves the loop.
  impl_->stop.store(true);
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(impl_->wake, &one, sizeof one);
  if (impl_->thread.joinable()) impl_->thread.join();
  ::close(impl_->wake);
}

}  // namespace korvia
