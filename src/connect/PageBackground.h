#pragma once

#include <QWidget>
#include <string>

namespace korvia {

// The background of the pages before a connection (welcome, list, IP/PIN, history): the theme's
// window colour, with a shipped picture scaled to fill over it ("brsDevlistBg" unless told
// otherwise) where the image set has it.
class PageBackground : public QWidget {
 public:
  explicit PageBackground(QWidget* parent = nullptr, std::string picture = "brsDevlistBg");

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string picture_;
};

}  // namespace korvia
