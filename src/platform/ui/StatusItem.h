#pragma once

#include <QPixmap>
#include <memory>
#include <string>

class QMenu;
class QSystemTrayIcon;

namespace ui {

// An item in the desktop's status area: an image and a menu. Where the desktop has a tray it
// is a tray icon; where it has none, the image and the menu are kept all the same, so the
// application behaves alike and tests read them.
class StatusItem {
 public:
  explicit StatusItem(QMenu* menu);
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  void setImage(const std::string& name, const QPixmap& image);
  const std::string& imageName() const { return imageName_; }
  QMenu* menu() const { return menu_; }
  bool hasTray() const { return tray_ != nullptr; }

 private:
  QMenu* menu_;
  std::string imageName_;
  std::unique_ptr<QSystemTrayIcon> tray_;
};

}  // namespace ui
