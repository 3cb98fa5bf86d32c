#pragma once

#include <QWidget>
#include <string>

namespace korvia {

// The background of the pages before a connection (welcome, list, IP/PIN, history): a shipped
// picture scaled to fill ("brsDevlistBg" unless told otherwise), else the soft gradient of
// pagestyle.
class PageBackground : public QWidget {
 public:
  explicit PageBackground(QWidget* parent = nullptr, std::string picture = "brsDevlistBg")
      : QWidget(parent), picture_(std::move(picture)) {}

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string picture_;
};

}  // namespace korvia
