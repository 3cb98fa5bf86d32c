#include "platform/ui/WindowController.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/ui/DialogFrame.h"
#include "platform/ui/Identifiers.h"

namespace ui {

// Key presses that no control of the window took reach the window's own filter: Escape leaves,
// Return activates.
class DialogKeys : public QObject {
 public:
  DialogKeys(QObject* parent, WindowController* controller)
      : QObject(parent), controller_(controller) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
      controller_->escape();
      return true;
    }
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    QWidget* focus = controller_->window()->focusWidget();
    if (focus) {
      if (auto* button = qobject_cast<QAbstractButton*>(focus)) {
        if (button->isEnabled()) button->click();
        return true;
      }
      if (focus->property(kReturnOnKeyUpProperty).toBool()) return false;
    }
    if (!controller_->handleReturn_) return false;
    QPushButton* button = controller_->defaultButton_;
    if (button && button->isEnabled() && button->isVisibleTo(controller_->window())) {
      button->click();
      return true;
    }
    return false;
  }

 private:
  WindowController* controller_;
};

WindowController::WindowController(const std::string& className, QSize size)
    : window_(std::make_unique<QWidget>(nullptr, Qt::Dialog)) {
  setWindowClass(window_.get(), className);
  window_->resize(size);
  window_->installEventFilter(new DialogKeys(window_.get(), this));
}

WindowController::WindowController(const std::string& className, QSize size,
                                   std::unique_ptr<QWidget> window)
    : window_(std::move(window)) {
  window_->setWindowFlag(Qt::Dialog, true);
  setWindowClass(window_.get(), className);
  window_->setMinimumSize(size);
  window_->resize(size);
  window_->installEventFilter(new DialogKeys(window_.get(), this));
  if (auto* frame = dynamic_cast<DialogFrame*>(window_.get())) {
    // The controller closes the window itself; the keys are the controller's too.
    frame->setClosesOnButtons(false);
    frame->setKeysHandledByOwner(true);
  }
}

void WindowController::setDefaultButton(QPushButton* button, bool handleReturn) {
  if (defaultButton_) defaultButton_->setDefault(false);
  defaultButton_ = button;
  handleReturn_ = handleReturn;
  if (auto* frame = dynamic_cast<DialogFrame*>(window_.get())) {
    frame->setDefaultButton(button);
  } else if (button) {
    button->setDefault(true);
  }
}

void WindowController::escape() {
  if (escapeAction_)
    escapeAction_();
  else
    close();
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
  if (auto* frame = dynamic_cast<DialogFrame*>(window_.get())) frame->fitToContent();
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
  if (modalToParent_ && !window_->isVisible()) {
    window_->setWindowModality(Qt::WindowModal);
    window_->winId();  // makes the native window, so it can name its parent
    if (QWidget* top = parent->window(); top->windowHandle())
      window_->windowHandle()->setTransientParent(top->windowHandle());
  }
  showWindow();
}

// Tab walks the controls in the order they stand: row by row, left to right.
void WindowController::orderTabChainByPosition() {
  std::vector<QWidget*> controls;
  for (auto* w : window_->findChildren<QWidget*>())
    if (w->isVisibleTo(window_.get()) && (w->focusPolicy() & Qt::TabFocus)) controls.push_back(w);
  auto at = [this](QWidget* w) { return w->mapTo(window_.get(), QPoint(0, 0)); };
  std::stable_sort(controls.begin(), controls.end(), [&](QWidget* a, QWidget* b) {
    QPoint pa = at(a), pb = at(b);
    // Controls whose tops are within a few pixels share a row.
    if (std::abs(pa.y() - pb.y()) > 8) return pa.y() < pb.y();
    return pa.x() < pb.x();
  });
  for (size_t i = 1; i < controls.size(); ++i) QWidget::setTabOrder(controls[i - 1], controls[i]);
}

void WindowController::showWindow() {
  window_->show();
  orderTabChainByPosition();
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

void releaseWithApplication(void (*reset)()) {
  // Once per holder however often it remakes its window.
  qRemovePostRoutine(reset);
  qAddPostRoutine(reset);
}

}  // namespace ui
