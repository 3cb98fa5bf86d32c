#pragma once

#include <QRect>
#include <QSize>
#include <QWidget>
#include <memory>
#include <string>

namespace ui {

// Window levels the screens ask for.
enum class WindowLevel { Normal = 0, Floating = 3 };

// Base of every dialog and small window: owns one top-level window, shows it centred over a
// parent, and keeps it (and its state) between showings.
class WindowController {
 public:
  // className marks the window for the registry of shown windows.
  WindowController(const std::string& className, QSize size);
  virtual ~WindowController();
  WindowController(const WindowController&) = delete;
  WindowController& operator=(const WindowController&) = delete;

  QWidget* window() const { return window_.get(); }
  // Centres the window over the parent and shows it; nothing happens without a parent.
  void showRelativeToWindow(QWidget* parent);
  void showWindow();
  // Closes the window (observers of "window will close" hear of it).
  void close();
  void setLevel(WindowLevel level);
  WindowLevel level() const { return level_; }

  // Where a window of the given size goes over a parent frame (both in screen coordinates):
  // centred, overhanging evenly when larger than the parent.
  static QRect centredOver(const QRect& parent, QSize size);

 private:
  std::unique_ptr<QWidget> window_;
  WindowLevel level_ = WindowLevel::Normal;
};

}  // namespace ui
