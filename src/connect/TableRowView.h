#pragma once

#include <QRectF>
#include <QWidget>
#include <functional>
#include <vector>

namespace korvia {

// The history page's row: thin grey lines (235/255) along both horizontal edges.
class TableRowView : public QWidget {
 public:
  static constexpr double kSeparatorHeight = 1.5;
  explicit TableRowView(QWidget* parent = nullptr, int64_t rowIndex = 0);
  int64_t rowIndex() const { return rowIndex_; }
  void setRowIndex(int64_t index) { rowIndex_ = index; }
  // The separator rectangles inside a row of the given size, top-left coordinates. Row 0 draws
  // both edges; any other row's second line lies at its place in the table, outside the row.
  static std::vector<QRectF> separatorRects(double width, double height, int64_t rowIndex,
                                            double rowOriginInTable);
  // Called for a left click (press and release) anywhere on the row; none: the row is inert.
  std::function<void()> onClick;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int64_t rowIndex_ = 0;
};

}  // namespace korvia
