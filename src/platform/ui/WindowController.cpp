#include "platform/ui/WindowController.h"

#include <QGuiApplication>
#include <QScreen>

#include "platform/ui/Identifiers.h"

namespace ui {

WindowController::WindowController(const std::string& className, QSize size)
    : window_(std::make_unique<QWidget>(nullptr, Qt::Dialog)) {
  setWindowClass(window_.get(), className);
  window_->resize(size);
}

WindowController::~WindowController() = default;

QRect WindowController::centredOver(const QRect& parent, QSize size) {
  // Integer halves of the difference, so a larger window overhangs by the same on both sides.
  int x = parent.x() + (parent.width() - size.width()) / 2;
  int y = parent.y() + (parent.height() - size.height()) / 2;
  return QRect(QPoint(x, y), size);
}

void WindowController::showRelativeToWindow(QWidget* parent) {
  if (!window_ || !parent) return;
  // The parent gives up its keyboard focus.
  if (QWidget* focus = parent->window()->focusWidget()) focus->clearFocus();
  QSize size = window_->size();
  QRect target;
  if (parent->isMinimized()) {
    QScreen* screen = parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    target = centredOver(area, size);
  } else {
    target = centredOver(parent->geometry(), size);
  }
  // Client areas are centred on each other, so the title bars' heights cancel out.
  window_->setGeometry(target);
  showWindow();
}

void WindowController::showWindow() {
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void WindowController::close() {
  if (window_) window_->close();
}

void WindowController::setLevel(WindowLevel level) {
  level_ = level;
  bool visible = window_->isVisible();
  window_->setWindowFlag(Qt::WindowStaysOnTopHint, level == WindowLevel::Floating);
  // Changing window flags hides a shown window; bring it back.
  if (visible) window_->show();
}

}  // namespace ui
