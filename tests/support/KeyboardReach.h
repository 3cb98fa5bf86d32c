#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/FocusMark.h"
#include "platform/ui/Identifiers.h"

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

// The focus mark is seen whole: the ring lies inside its parent and inside every ancestor up to
// the window, so none of them clips it away.
inline bool focusMarkIsWhole(QWidget* control) {
  QWidget* ring = ui::focusRingOf(control);
  if (!showsFocusMark(control)) return false;
  QRect r(ring->mapTo(ring->window(), QPoint(0, 0)), ring->size());
  for (QWidget* w = ring->parentWidget(); w; w = w->isWindow() ? nullptr : w->parentWidget()) {
    if (!QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()).contains(r)) return false;
  }
  return true;
}

// The controls Tab can stop at in the page (a window or a part of one), in the order they stand on
// screen: row by row (controls whose middles are within a few pixels share a row), left to right.
inline std::vector<QWidget*> tabStopsInVisualOrder(QWidget* page) {
  QWidget* window = page->window();
  std::vector<QWidget*> out;
  for (auto* w : page->findChildren<QWidget*>())
    if (w->isVisibleTo(window) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
      out.push_back(w);
  auto at = [window](QWidget* w) { return w->mapTo(window, QPoint(0, w->height() / 2)); };
  std::stable_sort(out.begin(), out.end(), [&](QWidget* a, QWidget* b) {
    QPoint pa = at(a), pb = at(b);
    if (std::abs(pa.y() - pb.y()) > 8) return pa.y() < pb.y();
    return pa.x() < pb.x();
  });
  return out;
}

// Where the focus goes from the first control on, one Tab press at a time: count stops in all.
inline std::vector<QWidget*> tabWalk(QWidget* first, size_t count) {
  std::vector<QWidget*> walked;
  if (!first || count == 0) return walked;
  first->setFocus(Qt::TabFocusReason);
  walked.push_back(QApplication::focusWidget());
  while (walked.size() < count) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : first->window(), Qt::Key_Tab);
    walked.push_back(QApplication::focusWidget());
  }
  return walked;
}

// A control named for a failure message: its class and identifier.
inline std::string describeControl(const QWidget* control) {
  if (!control) return "none";
  return std::string(control->metaObject()->className()) + ":" + ui::identifier(control);
}

// Tab, from the first control the page shows, walks every control of the page in the order they
// stand on screen and comes round to the first again, and each shows the focus mark while it has
// the focus. The page must be shown.
inline ::testing::AssertionResult tabWalksInVisualOrderWithMarks(QWidget* page,
                                                                 size_t fewestControls) {
  auto expected = tabStopsInVisualOrder(page);
  if (expected.size() < fewestControls)
    return ::testing::AssertionFailure() << "only " << expected.size() << " controls";
  // One press more than there are controls: from the last, Tab comes round to the first.
  auto walked = tabWalk(expected.front(), expected.size() + 1);
  std::string want, got;
  for (auto* w : expected) want += describeControl(w) + " ";
  want += describeControl(expected.front()) + " ";
  for (auto* w : walked) got += describeControl(w) + " ";
  if (got != want)
    return ::testing::AssertionFailure()
           << "Tab order differs from the order on screen:\n  on screen: " << want
           << "\n  walked:    " << got;
  for (auto* w : expected) {
    w->setFocus(Qt::TabFocusReason);
    if (!showsFocusMark(w))
      return ::testing::AssertionFailure() << "no focus mark on " << describeControl(w);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testsupport
