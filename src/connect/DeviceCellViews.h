#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <string>

namespace ui {
class ElidedLabel;
}

namespace korvia {

// The receiver cell: icon, name and address (and a tag, hidden), laid out on a card whose lower
// 10 points are the gap to the next card: the icon 40 x 40 at the left, centred on the card,
// the name over the address 10 points after it, 12 points of room at the right.
class DeviceInformationCellView : public QWidget {
 public:
  static constexpr int kIconSide = 40;
  static constexpr int kCardGap = 10;

  explicit DeviceInformationCellView(QWidget* parent = nullptr);
  // The receiver as the row shows it: its name (as the peer sent it) on one line, cut to the
  // room there is, over its address; a receiver without a name is titled by its address alone.
  void setReceiver(const std::string& name, const std::string& address);
  QLabel* deviceName() const;
  QLabel* deviceIp() const { return ip_; }
  QLabel* deviceConnectionTag() const { return tag_; }
  QLabel* briskoDeviceIconView() const { return icon_; }
  void showDevice_applyBriskoLayoutIfNeeded();
  // Rows without a gap under their card (the history page's, the picker's) centre on the row.
  void setCardGap(int gap);

 private:
  ui::ElidedLabel* name_;
  QLabel* ip_;
  QLabel* tag_;
  QLabel* icon_;
};

// The cell holding a receiver row's connect button (77 x 30), 32 points from the right end and
// centred on the card.
class ConnectCellView : public QWidget {
 public:
  explicit ConnectCellView(QWidget* parent = nullptr);
  QPushButton* connectButton() const { return button_; }

 private:
  QPushButton* button_;
};

}  // namespace korvia
