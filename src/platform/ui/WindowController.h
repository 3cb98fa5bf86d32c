#pragma once

#include <QRect>
#include <QSize>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

class QPushButton;

namespace ui {

// A widget property: the field acts on Return itself when the key is released, so the window's
// default button must not act on the press as well.
inline constexpr const char* kReturnOnKeyUpProperty = "korviaReturnOnKeyUp";

// Window levels the screens ask for.
enum class WindowLevel { Normal = 0, Floating = 3 };

// Base of every dialog and small window: owns one top-level window, shows it centred over a
// parent, and keeps it (and its state) between showings.
class WindowController {
 public:
  // className marks the window for the registry of shown windows.
  WindowController(const std::string& className, QSize size);
  // The same over a window of the controller's own making (a ui::DialogFrame); its size is
  // `size`, which is also its minimum, save that a frame with nothing growing in it is as tall
  // as its content (ui::DialogFrame::fitToContent).
  WindowController(const std::string& className, QSize size, std::unique_ptr<QWidget> window);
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
  // Keeps the window above its parent's window and blocks that window (and only it) while shown;
  // takes effect at the next showRelativeToWindow.
  void setModalToParent(bool modal) { modalToParent_ = modal; }

  // Keyboard: Return or Enter clicks the focused button, else the default button (drawn as the
  // default); Escape runs the escape action, which closes the window unless set otherwise.
  // handleReturn false leaves Return to the window's own handler and only marks the button.
  void setDefaultButton(QPushButton* button, bool handleReturn = true);
  QPushButton* defaultButton() const { return defaultButton_; }
  void setEscapeAction(std::function<void()> action) { escapeAction_ = std::move(action); }
  // What Escape does now (tests and pages that forward the key).
  void escape();

  // Where a window of the given size goes over a parent frame (both in screen coordinates):
  // centred, overhanging evenly when larger than the parent.
  static QRect centredOver(const QRect& parent, QSize size);

 private:
  void orderTabChainByPosition();

  std::unique_ptr<QWidget> window_;
  WindowLevel level_ = WindowLevel::Normal;
  bool modalToParent_ = false;
  QPushButton* defaultButton_ = nullptr;
  bool handleReturn_ = true;
  std::function<void()> escapeAction_;
  friend class DialogKeys;
};

// A window kept in a static holder must go while the application object still exists (a dialog
// deleted after it crashes): `reset`, the holder's reset, runs as the application object goes.
// Called when the holder makes its window; registered once however often that happens.
void releaseWithApplication(void (*reset)());

// The static holder of such a window, one per controller class. The holder itself is never
// destroyed: an exit() that skips the application object's end (Qt's own when the X server
// goes away) runs the exit handlers with the application object still there, and a window
// deleted from them would go after Qt's own process-wide objects it uses. The window is left
// as it is; only the application object's end releases it.
template <typename Controller>
std::unique_ptr<Controller>& windowHolder() {
  static auto* holder = new std::unique_ptr<Controller>;
  return *holder;
}

}  // namespace ui
