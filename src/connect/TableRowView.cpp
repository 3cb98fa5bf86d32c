#include "connect/TableRowView.h"
#include "platform/ui/Theme.h"

#include <QMouseEvent>
#include <QPainter>

namespace korvia {

TableRowView::TableRowView(QWidget* parent, int64_t rowIndex)
    : QWidget(parent), rowIndex_(rowIndex) {}

std::vector<QRectF> TableRowView::separatorRects(double width, double height, int64_t rowIndex,
                                                 double rowOriginInTable) {
  std::vector<QRectF> lines;
  // One edge always; drawn in row coordinates, so for a later row the other edge sits where
  // the row starts in the table and falls outside it.
  lines.emplace_back(0, 0, width, kSeparatorHeight);
  double other = rowIndex == 0 ? height - kSeparatorHeight : rowOriginInTable + height;
  lines.emplace_back(0, other, width, kSeparatorHeight);
  return lines;
}

void TableRowView::mousePressEvent(QMouseEvent* event) {
  // Taken, so that the release comes here too (also a press on a label of the row).
  if (onClick && event->button() == Qt::LeftButton) {
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void TableRowView::mouseReleaseEvent(QMouseEvent* event) {
  if (onClick && event->button() == Qt::LeftButton &&
      rect().contains(event->position().toPoint())) {
    onClick();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void TableRowView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  for (const auto& r : separatorRects(width(), height(), rowIndex_, y())) {
    p.fillRect(r, ui::theme::color(ui::theme::Role::Border));
  }
}

}  // namespace korvia
