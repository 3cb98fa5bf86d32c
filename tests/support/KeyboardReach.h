#pragma once

#include <QApplication>
#include <QTest>
#include <QWidget>

#include "platform/ui/FocusMark.h"

namespace testsupport {

// Presses Tab in the control's window, as a user would, until the control has the focus;
// false when a whole round of the window's controls never reaches it.
inline bool reachesByTab(QWidget* control) {
  QWidget* window = control->window();
  window->show();
  window->activateWindow();
  if (!QTest::qWaitForWindowActive(window)) return false;
  auto rounds = window->findChildren<QWidget*>().size() + 1;
  for (qsizetype i = 0; i < rounds && QApplication::focusWidget() != control; ++i) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : window, Qt::Key_Tab);
  }
  return QApplication::focusWidget() == control;
}

// The control shows a focus mark while it has the focus.
inline bool showsFocusMark(QWidget* control) {
  QWidget* ring = ui::focusRingOf(control);
  return control->hasFocus() && ring && ring->isVisible() &&
         ring->geometry().contains(control->geometry());
}

}  // namespace testsupport
