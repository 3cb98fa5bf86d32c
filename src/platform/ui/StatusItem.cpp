#include "platform/ui/StatusItem.h"

#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include "platform/ui/PanelInk.h"

namespace ui {

StatusItem::StatusItem(QMenu* menu) : menu_(menu) {
  // On X11 the icon is made even without a tray: Qt docks it when one announces itself.
  const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
  if (!x11 && !QSystemTrayIcon::isSystemTrayAvailable()) return;
  tray_ = std::make_unique<QSystemTrayIcon>();
  tray_->setContextMenu(menu_);
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger) activate();
                   });
  // A new tray may want other colours than the last one (or than none).
  if (x11) arrivals_ = std::make_unique<TrayArrivals>([this] { showImage(); });
}

StatusItem::~StatusItem() = default;

bool StatusItem::hasTray() const {
  return tray_ != nullptr && QSystemTrayIcon::isSystemTrayAvailable();
}

void StatusItem::setActivateHandler(std::function<void()> handler) {
  onActivate_ = std::move(handler);
}

void StatusItem::activate() {
  if (onActivate_) onActivate_();
}

void StatusItem::setImage(const std::string& name, const QPixmap& image, bool glyph) {
  imageName_ = name;
  image_ = image;
  glyph_ = glyph;
  showImage();
}

void StatusItem::showImage() {
  if (!tray_) return;
  tray_->setIcon(QIcon(glyph_ ? panelGlyph(image_) : image_));
  tray_->show();
}

}  // namespace ui
