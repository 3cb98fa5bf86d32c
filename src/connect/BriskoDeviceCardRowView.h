#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

namespace korvia {

class BriskoDeviceCardRowView;

class BriskoDeviceCardRowViewHoverDelegate {
 public:
  virtual ~BriskoDeviceCardRowViewHoverDelegate() = default;
  virtual void deviceCardRowViewDidUpdateHoverForRow(BriskoDeviceCardRowView& rowView, int64_t row,
                                                     bool hovered) = 0;
};

// A receiver list row drawn as a rounded card that lifts while hovered or selected; a 10-point
// gap separates the cards. Leaving a selected row deselects it.
class BriskoDeviceCardRowView : public QWidget {
 public:
  struct CardLook {
    QRectF card;  // top-left coordinates
    bool shadow = false;
    QColor fill;
    QColor stroke;
    double lineWidth = 1.0;
  };

  explicit BriskoDeviceCardRowView(QWidget* parent = nullptr);
  void setRow(int64_t row) { row_ = row; }
  int64_t row() const { return row_; }
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }
  void setBriskoHovered(bool hovered);
  bool briskoHovered() const { return hovered_; }
  void setBriskoHoverDelegate(BriskoDeviceCardRowViewHoverDelegate* d) { delegate_ = d; }
  // Entering (YES) and leaving (NO); a row not in a table (row < 0) ignores it.
  void notifyHoverState(bool hovered);

  static CardLook cardLook(const QSizeF& bounds, bool emphasised);
  CardLook currentLook() const { return cardLook(size(), selected_ || hovered_); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  int64_t row_ = -1;
  bool selected_ = false;
  bool hovered_ = false;
  BriskoDeviceCardRowViewHoverDelegate* delegate_ = nullptr;
};

}  // namespace korvia
