#pragma once

#include <QWidget>

namespace korvia {

// A transparent view laid over the main window's content that takes every mouse press and
// release over it, so the controls underneath can't be used while it is up.
class IgnoreMouseView : public QWidget {
 public:
  explicit IgnoreMouseView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};

}  // namespace korvia
