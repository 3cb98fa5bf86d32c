#pragma once

#include <QPixmap>
#include <functional>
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

  // `glyph`: the image is drawn in one dark colour, to be drawn as the panel wants it instead
  // (ui::panelGlyph); a picture of several colours is shown as it is. The tray's colours are
  // read again at each call.
  void setImage(const std::string& name, const QPixmap& image, bool glyph = false);
  const std::string& imageName() const { return imageName_; }
  QMenu* menu() const { return menu_; }
  bool hasTray() const { return tray_ != nullptr; }
  // A plain (left) click on the icon; the menu stays on the other button.
  void setActivateHandler(std::function<void()> handler);
  void activate();  // what a left click does
  QSystemTrayIcon* trayIcon() const { return tray_.get(); }

 private:
  QMenu* menu_;
  std::string imageName_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::function<void()> onActivate_;
};

}  // namespace ui
