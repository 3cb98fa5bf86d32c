#pragma once

#include <QWidget>
#include <functional>
#include <memory>

namespace preview {

// The separate, resizable preview window (960 x 540 at first, at least 480 x 270, black), in
// which the embedded preview shows the receiver's screen a second time. Escape closes it.
class MirrorFullscreenWindowController {
 public:
  static constexpr const char* kWindowClass = "MirrorFullscreenWindow";

  MirrorFullscreenWindowController();
  ~MirrorFullscreenWindowController();
  MirrorFullscreenWindowController(const MirrorFullscreenWindowController&) = delete;
  MirrorFullscreenWindowController& operator=(const MirrorFullscreenWindowController&) = delete;

  QWidget* window() const { return window_.get(); }
  // The window's content: the session lays its picture and touch overlay into it.
  QWidget* videoContainerView() const { return videoContainerView_; }
  // Runs when the window is about to close (close button or close()).
  std::function<void()> onWindowWillClose;
  void close();

 private:
  class Window;
  std::unique_ptr<QWidget> window_;
  QWidget* videoContainerView_ = nullptr;
};

}  // namespace preview
