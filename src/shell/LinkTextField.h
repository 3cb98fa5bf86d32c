#pragma once

#include <QLabel>
#include <functional>
#include <string>

namespace korvia {

// A text that shows the pointing hand and opens the application's web address when pressed; it
// never starts editing. The address is the setting "KorviaWebAddress"; a build without one (or
// with something that is no web address) links nowhere, and the text is plain text.
class LinkTextField : public QLabel {
 public:
  static constexpr const char* kAddressKey = "KorviaWebAddress";

  explicit LinkTextField(QWidget* parent = nullptr);
  // The configured http(s) address, or "" when there is none.
  static std::string webAddress();
  bool isLink() const { return !webAddress().empty(); }
  // Tests see the opened address instead of a browser starting.
  static void setOpenHook(std::function<void(const std::string&)> hook);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace korvia
