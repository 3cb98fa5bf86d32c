#pragma once

#include <QLabel>
#include <functional>
#include <string>

namespace korvia {

// A text that shows the pointing hand and opens the application's web address when pressed; it
// never starts editing. The address is the setting "KorviaWebAddress".
class LinkTextField : public QLabel {
 public:
  static constexpr const char* kAddressKey = "KorviaWebAddress";
  static constexpr const char* kDefaultAddress = "https://www.korvia.example";

  explicit LinkTextField(QWidget* parent = nullptr);
  static std::string webAddress();
  // Tests see the opened address instead of a browser starting.
  static void setOpenHook(std::function<void(const std::string&)> hook);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace korvia
