#pragma once

#include <QPixmap>
#include <functional>
#include <memory>
#include <string>

class QMenu;
class QSystemTrayIcon;

namespace ui {

class TrayArrivals;

// An item in the desktop's status area: an image and a menu. Where the desktop has a tray, or
// may get one later (an X11 desktop: a panel that starts after the program, or starts again),
// it is a tray icon that shows whenever a tray is there; the image and the menu are kept all
// the same, so the application behaves alike and tests read them.
class StatusItem {
 public:
  explicit StatusItem(QMenu* menu);
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  // `glyph`: the image is drawn in one dark colour, to be drawn as the panel wants it instead
  // (ui::panelGlyph); a picture of several colours is shown as it is. The tray's colours are
  // read again at each call and each time a tray appears.
  void setImage(const std::string& name, const QPixmap& image, bool glyph = false);
  const std::string& imageName() const { return imageName_; }
  QMenu* menu() const { return menu_; }
  // A tray shows the icon now (it may come and go while the program runs).
  bool hasTray() const;
  // A plain (left) click on the icon; the menu stays on the other button.
  void setActivateHandler(std::function<void()> handler);
  void activate();  // what a left click does
  QSystemTrayIcon* trayIcon() const { return tray_.get(); }

 private:
  void showImage();

  QMenu* menu_;
  std::string imageName_;
  QPixmap image_;
  bool glyph_ = false;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<TrayArrivals> arrivals_;
  std::function<void()> onActivate_;
};

}  // namespace ui
