#pragma once

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QWidget>
#include <memory>

#include "platform/foundation/ProcessInfo.h"
#include "platform/ui/DialogFrame.h"
#include "platform/ui/Theme.h"
#include "platform/ui/WindowController.h"

namespace korvia::tipwindow {

// Every tip window and prompt has the theme's surface as its content area and the theme's text
// colour, whatever the desktop's palette.
inline void whiteBackground(QWidget* w,
                            const QColor& text = ui::theme::color(ui::theme::Role::Text)) {
  w->setAutoFillBackground(true);
  QPalette pal = ui::theme::palette();
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    pal.setColor(group, QPalette::Window, ui::theme::color(ui::theme::Role::Surface));
    pal.setColor(group, QPalette::WindowText, text);
  }
  w->setPalette(pal);
}

// The frame of a tip window: titled with the program's name in the desktop's title bar, with
// `title` (may be empty) and `message` inside.
inline std::unique_ptr<ui::DialogFrame> frame(const QString& title = {},
                                              const QString& message = {}) {
  auto dialog = std::make_unique<ui::DialogFrame>(nullptr, title, message);
  dialog->setWindowTitle(QString::fromStdString(foundation::ProcessInfo::bundleName()));
  return dialog;
}

// The frame a controller made its window with.
inline ui::DialogFrame* frameOf(const ui::WindowController& controller) {
  return static_cast<ui::DialogFrame*>(controller.window());
}

inline QLabel* wrappingLabel(QWidget* parent, int pixelSize, bool bold = false) {
  auto* label = new QLabel(parent);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  QFont f = label->font();
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  label->setFont(f);
  return label;
}

}  // namespace korvia::tipwindow

#include <QEvent>
#include <QKeyEvent>
#include <functional>

namespace korvia::tipwindow {

// Runs an action when Return is released anywhere in a window (the tip windows' default
// button acts on key-up).
class ReturnKeyUp : public QObject {
 public:
  ReturnKeyUp(QWidget* window, std::function<void()> action)
      : QObject(window), action_(std::move(action)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyRelease) {
      auto* key = static_cast<QKeyEvent*>(event);
      if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->isAutoRepeat()) {
        action_();
        return true;
      }
    }
    return false;
  }
  // Watches the window and every child present now.
  static void install(QWidget* window, std::function<void()> action) {
    auto* filter = new ReturnKeyUp(window, std::move(action));
    window->installEventFilter(filter);
    for (auto* child : window->findChildren<QWidget*>()) child->installEventFilter(filter);
  }

 private:
  std::function<void()> action_;
};

}  // namespace korvia::tipwindow

#include <QMouseEvent>
#include <optional>

namespace korvia::tipwindow {

// Lets the user drag a window without a title bar by its background.
class MoveByBackground : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* o, QEvent* e) override {
    auto* w = static_cast<QWidget*>(o);
    if (e->type() == QEvent::MouseButtonPress) {
      auto* m = static_cast<QMouseEvent*>(e);
      if (m->button() == Qt::LeftButton) grab_ = m->globalPosition().toPoint() - w->pos();
    } else if (e->type() == QEvent::MouseMove && grab_) {
      auto* m = static_cast<QMouseEvent*>(e);
      w->move(m->globalPosition().toPoint() - *grab_);
    } else if (e->type() == QEvent::MouseButtonRelease) {
      grab_.reset();
    }
    return false;
  }

 private:
  std::optional<QPoint> grab_;
};

}  // namespace korvia::tipwindow
