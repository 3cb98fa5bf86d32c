/*
 * Lays out the two cells of a receiver row: one with icon, name and address, one with the connect
 * button. Both leave the same gap at the bottom by default, so their contents centre on the same
 * card.
 */
#include "connect/DeviceCellViews.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <utility>

#include "platform/ui/Label.h"
#include "platform/ui/PeerText.h"

namespace korvia {

DeviceInformationCellView::DeviceInformationCellView(QWidget* parent)
    : QWidget(parent),
      name_(new ui::ElidedLabel(this)),
      ip_(new QLabel(this)),
      tag_(new QLabel(this)),
      icon_(new QLabel(this)) {
  icon_->setFixedSize(kIconSide, kIconSide);
  name_->setObjectName("deviceName");
  ip_->setObjectName("deviceIp");
  tag_->hide();
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addStretch();
  texts->addWidget(name_);
  texts->addWidget(ip_);
  texts->addWidget(tag_);
  texts->addStretch();
  auto* row = new QHBoxLayout(this);
  // The bottom margin moves the centre up: in a row 80 high the contents centre within the upper
  // 70.
  row->setContentsMargins(1, 0, 12, kCardGap);
  row->setSpacing(10);
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  row->addLayout(texts, 1);
}

// Defined here because the header only forward-declares ElidedLabel, and the conversion to QLabel
// needs the full type.
QLabel* DeviceInformationCellView::deviceName() const { return name_; }

void DeviceInformationCellView::setReceiver(const std::string& name, const std::string& address) {
  QString title = ui::peerLine(name);
  QString where = QString::fromStdString(address);
  // Judged on the prepared line, so a name that peerLine reduces to nothing counts as no name.
  const bool named = !title.isEmpty();
  // A nameless receiver's address is its title, and the line under it is left empty.
  if (!named) std::swap(title, where);
  if (name_->text() != title) name_->setWholeText(title);
  if (ip_->text() != where) ip_->setText(where);
  ip_->setVisible(named);
}

void DeviceInformationCellView::showDevice_applyBriskoLayoutIfNeeded() { tag_->hide(); }

// Only the bottom margin varies; the other three repeat the constructor's values and must be kept
// equal to them.
void DeviceInformationCellView::setCardGap(int gap) { layout()->setContentsMargins(1, 0, 12, gap); }

ConnectCellView::ConnectCellView(QWidget* parent)
    : QWidget(parent), button_(new QPushButton(this)) {
  button_->setFixedSize(77, 30);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 32, DeviceInformationCellView::kCardGap);
  row->addStretch();
  row->addWidget(button_, 0, Qt::AlignVCenter);
}

}  // namespace korvia
