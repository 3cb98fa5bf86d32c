#pragma once

#include <functional>
#include <memory>
#include <string>

#include "services/KRSlideShowWatch.h"

namespace korvia {

// Follows the active window through EWMH on its own X connection and thread: the root's
// _NET_ACTIVE_WINDOW and _NET_CURRENT_DESKTOP, the active window's _NET_WM_STATE (full
// screen) and WM_CLASS. Each change is handed to the handler on the main queue; the first
// snapshot is taken at start and handed over too.
class X11ActiveWindowWatch {
 public:
  using Handler = std::function<void(const ActiveWindowSnapshot&)>;

  // None when no X server can be reached (the watch then has nothing to follow).
  static std::unique_ptr<X11ActiveWindowWatch> start(Handler handler,
                                                     const std::string& display = {});
  ~X11ActiveWindowWatch();
  X11ActiveWindowWatch(const X11ActiveWindowWatch&) = delete;
  X11ActiveWindowWatch& operator=(const X11ActiveWindowWatch&) = delete;

  struct Impl;
  explicit X11ActiveWindowWatch(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvia
