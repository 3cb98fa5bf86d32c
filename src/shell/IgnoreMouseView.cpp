/*
 * Accepting each press, release and double click stops Qt from passing it on to the parent widget,
 * as it does with mouse events a widget ignores.
 */
#include "shell/IgnoreMouseView.h"

#include <QMouseEvent>

namespace korvia {

IgnoreMouseView::IgnoreMouseView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
}

void IgnoreMouseView::paintEvent(QPaintEvent*) {}  // nothing visible

void IgnoreMouseView::mousePressEvent(QMouseEvent* event) { event->accept(); }
void IgnoreMouseView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void IgnoreMouseView::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

}  // namespace korvia
