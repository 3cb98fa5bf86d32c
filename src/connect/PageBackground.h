#pragma once

#include <QWidget>

namespace korvia {

// The background of the pages before a connection (the list and the IP/PIN page): the shipped
// picture "brsDevlistBg" scaled to fill, else the soft gradient of pagestyle.
class PageBackground : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace korvia
