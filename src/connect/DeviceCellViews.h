#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "platform/ui/Geometry.h"

namespace korvia {

// The receiver cell: icon, name, address and tag, laid out in code (frames below are
// bottom-left, as the cells are laid out; the widget converts them).
class DeviceInformationCellView : public QWidget {
 public:
  struct Layout {
    ui::Rect icon, name, address;
  };
  explicit DeviceInformationCellView(QWidget* parent = nullptr);
  QLabel* deviceName() const { return name_; }
  QLabel* deviceIp() const { return ip_; }
  QLabel* deviceConnectionTag() const { return tag_; }
  QLabel* briskoDeviceIconView() const { return icon_; }
  void showDevice_applyBriskoLayoutIfNeeded();
  // None when the cell has no size yet.
  static std::optional<Layout> layoutFor(double width, double height, bool flipped);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QLabel* name_;
  QLabel* ip_;
  QLabel* tag_;
  QLabel* icon_;
};

// The cell holding a receiver row's connect button, right-aligned and centred on the card.
class ConnectCellView : public QWidget {
 public:
  explicit ConnectCellView(QWidget* parent = nullptr);
  QPushButton* connectButton() const { return button_; }
  static std::optional<ui::Rect> buttonFrame(double width, double height, bool flipped);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPushButton* button_;
};

}  // namespace korvia
