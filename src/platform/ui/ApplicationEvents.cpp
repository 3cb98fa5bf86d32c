/*
 * Watches the whole Qt application through one event filter, turning window closing and minimizing
 * into notifications and offering mouse and key presses to registered handlers. Adding a monitor
 * installs the filter if needed and stores the handler under an id, which the returned Monitor
 * uses to remove it. The handler maps have no lock, so they belong to the thread that delivers the
 * events.
 */
#include "platform/ui/ApplicationEvents.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <map>
#include <memory>

#include "platform/foundation/NotificationCenter.h"

namespace ui {

namespace {

// Both maps draw ids from one counter, so an id names a single handler across the two. Ids start
// at 1 because 0 marks an empty Monitor.
struct Monitors {
  uint64_t nextId = 1;
  std::map<uint64_t, std::shared_ptr<ApplicationEvents::MouseDownHandler>> handlers;
  std::map<uint64_t, std::shared_ptr<ApplicationEvents::KeyDownHandler>> keyHandlers;
};

Monitors& monitors() {
  static Monitors m;
  return m;
}

class Filter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close) {
      auto* w = qobject_cast<QWidget*>(watched);
      if (w && w->isWindow() && w->isVisible()) {
        foundation::NotificationCenter::defaultCenter().post(kWindowWillCloseNotification, w);
      }
    } else if (event->type() == QEvent::WindowStateChange) {
      auto* w = qobject_cast<QWidget*>(watched);
      if (w && w->isWindow()) {
        bool was = static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized;
        bool now = w->windowState() & Qt::WindowMinimized;
        // Other state changes pass through here too: going from normal to maximized leaves both
        // values false and posts nothing.
        if (was != now) {
          foundation::NotificationCenter::defaultCenter().post(
              now ? kWindowDidMiniaturizeNotification : kWindowDidDeminiaturizeNotification, w);
        }
      }
    } else if (event->type() == QEvent::KeyPress && !monitors().keyHandlers.empty() &&
               qobject_cast<QWindow*>(watched)) {
      // Watched at the window too, so each key is seen once.
      int key = static_cast<QKeyEvent*>(event)->key();
      auto handlers = monitors().keyHandlers;
      bool swallow = false;
      // The handler is called before swallow is tested, so each one sees the key even after
      // another has swallowed it. The copied map shares ownership, keeping a handler alive if it
      // is removed during the loop.
      for (auto& [id, h] : handlers) swallow = (*h)(key) || swallow;
      if (swallow) return true;
    } else if (event->type() == QEvent::MouseButtonPress && !monitors().handlers.empty()) {
      // Presses are watched where the platform hands them in, at the window, before any widget
      // sees them, so each press is seen once and a swallowed one reaches no control.
      if (auto* window = qobject_cast<QWindow*>(watched)) {
        auto* me = static_cast<QMouseEvent*>(event);
        QPoint global = me->globalPosition().toPoint();
        // This is null when no widget of the application is at that point, so handlers must accept
        // a null target.
        QWidget* target = QApplication::widgetAt(global);
        // Copy: a handler may remove itself or others.
        auto handlers = monitors().handlers;
        bool swallow = false;
        for (auto& [id, h] : handlers) swallow = (*h)(target, global) || swallow;
        if (swallow) return true;
        (void)window;
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

void ApplicationEvents::install() {
  auto* app = QCoreApplication::instance();
  // Without an application nothing is marked as installed, so a later call can still succeed;
  // handlers added before that stay registered but receive no events yet.
  if (!app || app->property("korviaEventsInstalled").toBool()) return;
  app->setProperty("korviaEventsInstalled", true);
  app->installEventFilter(new Filter(app));  // owned by the application
}

ApplicationEvents::Monitor ApplicationEvents::addLocalMouseDownMonitor(MouseDownHandler handler) {
  install();
  uint64_t id = monitors().nextId++;
  monitors().handlers[id] = std::make_shared<MouseDownHandler>(std::move(handler));
  return Monitor(id);
}

ApplicationEvents::Monitor ApplicationEvents::addLocalKeyDownMonitor(KeyDownHandler handler) {
  install();
  uint64_t id = monitors().nextId++;
  monitors().keyHandlers[id] = std::make_shared<KeyDownHandler>(std::move(handler));
  return Monitor(id);
}

// The handler held so far is unregistered first, and the source is emptied so that only one
// Monitor removes the id.
ApplicationEvents::Monitor& ApplicationEvents::Monitor::operator=(Monitor&& other) noexcept {
  if (this != &other) {
    remove();
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

// The id is in one map at most, so the other erase does nothing. Zeroing it makes a repeated call
// harmless.
void ApplicationEvents::Monitor::remove() {
  if (id_) {
    monitors().handlers.erase(id_);
    monitors().keyHandlers.erase(id_);
  }
  id_ = 0;
}

}  // namespace ui
