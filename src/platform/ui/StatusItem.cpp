#include "platform/ui/StatusItem.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include "platform/ui/PanelInk.h"

namespace ui {

StatusItem::StatusItem(QMenu* menu) : menu_(menu) {
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setContextMenu(menu_);
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                       if (reason == QSystemTrayIcon::Trigger) activate();
                     });
  }
}

void StatusItem::setActivateHandler(std::function<void()> handler) {
  onActivate_ = std::move(handler);
}

void StatusItem::activate() {
  if (onActivate_) onActivate_();
}

StatusItem::~StatusItem() = default;

void StatusItem::setImage(const std::string& name, const QPixmap& image, bool glyph) {
  imageName_ = name;
  if (!tray_) return;
  tray_->setIcon(QIcon(glyph ? panelGlyph(image) : image));
  tray_->show();
}

}  // namespace ui
