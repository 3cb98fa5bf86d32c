/*
 * Samples the X pointer on one timer and sends it over UDP from another. The main queue's timer
 * stores the position under a mutex; the sender's serial queue copies it, maps it with the screen
 * size read at construction and sends the packet. Both timers hold the session weakly, so a
 * session must be owned by a shared_ptr before start(). CursorEnvironment keeps the X calls behind
 * functions, and a missing function counts as zero, hidden or nothing to sample.
 */
#include "cast/older/CursorSession.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>

#include "cast/older/AllInOneRules.h"
#include "platform/capture/X11Connection.h"

namespace cast {

namespace {

int64_t wallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             foundation::wallNow().time_since_epoch())
      .count();
}

// The monitors of the X screen: the primary one and the last one listed.
struct MonitorFrames {
  XRRMonitorInfo primary{};
  XRRMonitorInfo last{};
  bool any = false;
};

// Copies the two entries out and frees the list, so the caller owns nothing of Xlib's. With no
// monitors `any` stays false, and callers fall back to the size of the whole X screen.
MonitorFrames monitors(Display* d) {
  MonitorFrames out;
  int n = 0;
  // True asks for active monitors only.
  XRRMonitorInfo* list = XRRGetMonitors(d, DefaultRootWindow(d), True, &n);
  if (list && n > 0) {
    out.any = true;
    // The first entry stands in as primary in case none carries the flag.
    out.primary = list[0];
    for (int i = 0; i < n; ++i)
      if (list[i].primary) out.primary = list[i];
    out.last = list[n - 1];
  }
  if (list) XRRFreeMonitors(list);
  return out;
}

}  // namespace

CursorEnvironment CursorEnvironment::x11(const std::string& displayName) {
  // Asked from the sender's queue and its creator's thread, one at a time under the lock, and
  // only while the server is there: a lost server's connection stays locked for the thread that
  // found it gone.
  std::shared_ptr<capture::X11Connection> x = capture::X11Connection::open(displayName);
  // Both queries share this one mutex, which lives, like the connection, as long as any copy of
  // the functions.
  auto lock = std::make_shared<std::mutex>();
  CursorEnvironment env;
  env.lastScreenSize = [x, lock]() -> std::pair<double, double> {
    if (!x) return {0, 0};
    std::lock_guard guard(*lock);
    if (!x->isAlive()) return {0, 0};
    auto m = monitors(x->display());
    if (m.any) return {double(m.last.width), double(m.last.height)};
    return {double(x->screenWidth()), double(x->screenHeight())};
  };
  env.mouseLocation = [x, lock]() -> std::pair<double, double> {
    if (!x) return {0, 0};
    std::lock_guard guard(*lock);
    if (!x->isAlive()) return {0, 0};
    Display* display = x->display();
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
    // Global coordinates count upward from the bottom of the primary display.
    auto m = monitors(display);
    // X counts y downward from the top of the root window. With a primary monitor at y 200 and
    // 1080 high, the bottom is 1280, so a pointer at y 300 becomes 980.
    const double bottom =
        m.any ? double(m.primary.y + m.primary.height) : double(x->screenHeight());
    return {double(rx), bottom - double(ry)};
  };
  // Tells whether a connection was opened, not whether the cursor is hidden; it asks the server
  // nothing and so takes no lock.
  env.cursorVisible = [x] { return x != nullptr; };
  return env;
}

std::shared_ptr<CursorSession> CursorSession::create(std::string host, int64_t port,
                                                     CursorEnvironment env) {
  return std::make_shared<CursorSession>(std::move(host), port, std::move(env));
}

CursorSession::CursorSession(std::string host, int64_t port, CursorEnvironment env)
    : mHost_(std::move(host)), cursorPort_(port), env_(std::move(env)) {
  initVals();
}

CursorSession::~CursorSession() {
  stopTimer();
  if (sendTimer_) sendTimer_->invalidate();
}

void CursorSession::initVals() {
  auto [w, h] = env_.lastScreenSize ? env_.lastScreenSize() : std::pair<double, double>{0, 0};
  screenWidth_ = int64_t(w);
  screenHeight_ = int64_t(h);
  std::printf("width = %ld, height = %ld\n", long(screenWidth_), long(screenHeight_));
  // Counting starts at construction, so the first packet goes out 16 ms after it at the earliest.
  curTime_ = wallClockMs();
  shouldRun_ = true;
  // The sender's own queue, started by start().
  thread_ = foundation::DispatchQueue::serial("com.korvia.cursor.sender");
}

void CursorSession::setCursorSocket(std::shared_ptr<net::AsyncUdpSocket> socket) {
  mCursorSocket_ = std::move(socket);
}

void CursorSession::start() {
  if (started_) return;
  started_ = true;
  startTimer();
  std::weak_ptr<CursorSession> weak = weak_from_this();
  // The sender checks the clock every 16 ms and sends when 16 ms have passed since the last
  // packet, so it never sends more often than that.
  sendTimer_ = foundation::Timer::schedule(*thread_, foundation::milliseconds(kSendIntervalMs),
                                           true, [weak] {
                                             if (auto self = weak.lock()) self->updateCursorTask();
                                           });
}

void CursorSession::stop() {
  stopTimer();
  // A task already queued when the timer is invalidated sees this flag and sends nothing.
  shouldRun_ = false;
  if (sendTimer_) sendTimer_->invalidate();
}

void CursorSession::startTimer() {
  // Ends an earlier timer first, so that two never sample at once.
  stopTimer();
  std::weak_ptr<CursorSession> weak = weak_from_this();
  cursorTimer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                             foundation::seconds(kMouseInterval), true, [weak] {
                                               if (auto self = weak.lock())
                                                 self->updateMouseLocation();
                                             });
}

void CursorSession::stopTimer() {
  if (cursorTimer_) cursorTimer_->invalidate();
  cursorTimer_.reset();
}

void CursorSession::updateMouseLocation() {
  if (!env_.mouseLocation) return;
  // The X query runs outside the mutex; the sender waits at most for the short copy below.
  const auto p = env_.mouseLocation();
  std::lock_guard lock(pointMutex_);
  globalPoint_ = p;
}

void CursorSession::updateCursorTask() {
  if (!shouldRun_) return;
  const int64_t now = wallClockMs();
  // The timer can fire slightly early. After a send at 1000 ms, a tick at 1015 is skipped and one
  // at 1031 sends.
  if (now - curTime_ < kSendIntervalMs) return;
  // Set before the socket is looked at, so a tick without a socket uses up its interval too.
  curTime_ = now;
  const bool visible = env_.cursorVisible && env_.cursorVisible();
  std::pair<double, double> p;
  {
    std::lock_guard lock(pointMutex_);
    p = globalPoint_;
  }
  const auto packet = older::cursorPacket(
      visible, older::cursorPoint(p.first, p.second, screenWidth_, screenHeight_));
  if (mCursorSocket_) mCursorSocket_->send(packet, mHost_, uint16_t(cursorPort_), 0);
}

}  // namespace cast
