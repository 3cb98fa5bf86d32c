/*
 * Builds a strip of fixed height with the network state in its centre and controls at its right
 * end. The constructor creates the children and keeps pointers to them; after that, setNetwork
 * only changes texts, pictures and visibility, and addTrailing fills a layout the constructor left
 * empty. The bar paints its own background beneath the children.
 */
#include "connect/PageBottomBar.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "platform/ui/Assets.h"
#include "platform/ui/FocusMark.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/StyledView.h"

namespace korvia {

PageBottomBar::PageBottomBar(QWidget* parent, QAbstractButton* gear) : QWidget(parent) {
  setObjectName("pageBottomBar");
  setFixedHeight(kHeight);
  group_ = new QWidget(this);
  auto* dot = new ui::StyledView(group_);
  dot->setBackgroundColor(QColor(23, 191, 117));
  dot->setCornerRadius(4);
  dot->setFixedSize(8, 8);
  dot_ = dot;
  label_ = new QLabel(ui::LQ("Welcome_NotConnected"), group_);
  QFont f = label_->font();
  f.setPixelSize(13);
  f.setWeight(QFont::Medium);
  label_->setFont(f);
  icon_ = new QLabel(group_);
  icon_->setFixedSize(24, 24);
  icon_->setScaledContents(true);
  icon_->setPixmap(ui::Assets::imageNamed("briskod_Wifi"));
  auto* row = new QHBoxLayout(group_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(dot_);
  row->addSpacing(6);
  row->addWidget(label_);
  row->addSpacing(8);
  row->addWidget(icon_);

  // A button handed in is reparented to the bar, which from then on deletes it like its other
  // children.
  gear_ = gear ? gear : new QPushButton(this);
  gear_->setParent(this);
  gear_->setIcon(QIcon(ui::Assets::imageNamed("ic_setting_normal")));
  gear_->setIconSize(QSize(24, 24));
  gear_->setFixedSize(24, 24);
  gear_->setCursor(Qt::PointingHandCursor);
  if (auto* b = qobject_cast<QPushButton*>(gear_)) b->setFlat(true);
  gear_->setStyleSheet("border: none; background: transparent;");
  ui::markKeyboardFocus(gear_);

  // The network group stays centred on the bar whatever stands at its ends.
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(16, 0, 16, 0);
  grid->setSpacing(0);
  auto* ends = new QHBoxLayout;
  ends->setSpacing(12);
  ends->addStretch();
  trailing_ = new QHBoxLayout;
  trailing_->setSpacing(12);
  ends->addLayout(trailing_);
  ends->addWidget(gear_, 0, Qt::AlignVCenter);
  // Both items share the grid's one cell, so controls added on the right never push the group off
  // centre, as separate columns would.
  grid->addLayout(ends, 0, 0);
  grid->addWidget(group_, 0, 0, Qt::AlignCenter);
}

// Text and icon are updated even when about to be hidden, so networkLabel() gives the latest name
// either way.
void PageBottomBar::setNetwork(bool connected, const QString& label, bool wired) {
  label_->setText(label);
  icon_->setPixmap(ui::Assets::imageNamed(wired ? "briskod_Ethernet" : "briskod_Wifi"));
  dot_->setVisible(connected);
  label_->setVisible(connected);
  icon_->setVisible(connected);
}

// Widgets stand in call order, 12 pixels apart, and the bar becomes their parent.
void PageBottomBar::addTrailing(QWidget* widget) {
  widget->setParent(this);
  trailing_->addWidget(widget, 0, Qt::AlignVCenter);
}

void PageBottomBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // A light veil with a line along its top.
  p.fillRect(rect(), QColor(255, 255, 255, 128));
  // Blends with the veil already there: this row ends up about 83% white, the rest about 50%.
  p.fillRect(QRect(0, 0, width(), 1), QColor(255, 255, 255, 166));
}

}  // namespace korvia
