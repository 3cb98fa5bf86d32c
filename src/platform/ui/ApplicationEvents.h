#pragma once

#include <QPoint>
#include <cstdint>
#include <functional>

class QWidget;

namespace ui {

// Posted on the default notification centre when any top-level window of the application is
// about to close; the object is the window (QWidget*).
inline constexpr char kWindowWillCloseNotification[] = "NSWindowWillCloseNotification";
// Posted when a top-level window is minimised, and when it is restored from that; the object is
// the window (QWidget*).
inline constexpr char kWindowDidMiniaturizeNotification[] = "NSWindowDidMiniaturizeNotification";
inline constexpr char kWindowDidDeminiaturizeNotification[] =
    "NSWindowDidDeminiaturizeNotification";

// Application-wide event watching. install() is called once the QApplication exists (the
// application and the test entry do it); it is safe to call again.
class ApplicationEvents {
 public:
  static void install();

  // A monitor of mouse presses anywhere in the application. It gets the widget under the
  // pointer and the global position; returning true swallows the press (click-outside
  // dismissal). Removing the token (or destroying it) ends the monitor.
  using MouseDownHandler = std::function<bool(QWidget* target, QPoint globalPos)>;
  class Monitor {
   public:
    Monitor() = default;
    explicit Monitor(uint64_t id) : id_(id) {}
    Monitor(Monitor&& other) noexcept : id_(other.id_) { other.id_ = 0; }
    Monitor& operator=(Monitor&& other) noexcept;
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;
    ~Monitor() { remove(); }
    void remove();
    bool active() const { return id_ != 0; }

   private:
    uint64_t id_ = 0;
  };
  [[nodiscard]] static Monitor addLocalMouseDownMonitor(MouseDownHandler handler);
  // A monitor of key presses in any window of the application (Qt::Key values); returning true
  // swallows the key (Escape closing a popover that never takes the focus).
  using KeyDownHandler = std::function<bool(int key)>;
  [[nodiscard]] static Monitor addLocalKeyDownMonitor(KeyDownHandler handler);
};

}  // namespace ui
