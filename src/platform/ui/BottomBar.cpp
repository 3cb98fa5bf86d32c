#include "platform/ui/BottomBar.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "platform/ui/Assets.h"
#include "platform/ui/FocusMark.h"
#include "platform/ui/Label.h"
#include "platform/ui/PeerText.h"
#include "platform/ui/Theme.h"

namespace ui {

namespace {

constexpr int kIconSide = 20;
constexpr int kGearSide = 24;

// The named picture at `side` points, or the theme's stand-in where the image set has none.
QPixmap picture(const char* name, int side, double ratio) {
  QPixmap image = Assets::imageNamed(name);
  if (!image.isNull()) {
    QPixmap scaled =
        image.scaled(QSize(side, side) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    return scaled;
  }
  QPixmap drawn(QSize(side, side) * ratio);
  drawn.setDevicePixelRatio(ratio);
  drawn.fill(Qt::transparent);
  QPainter p(&drawn);
  theme::paintPlaceholder(p, QRectF(0, 0, side, side), QString::fromLatin1(name));
  return drawn;
}

}  // namespace

BottomBar::BottomBar(QWidget* parent) : QWidget(parent) {
  setObjectName("bottomBar");
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setProperty("korviaBackground", theme::color(theme::Role::Surface));

  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(theme::kSpaceL, 0, theme::kSpaceL, 0);
  row_->setSpacing(theme::kSpaceS);

  icon_ = new QLabel(this);
  icon_->setObjectName("bottomBarNetworkIcon");
  icon_->setFixedSize(kIconSide, kIconSide);
  icon_->hide();
  // The network's name, cut with an ellipsis where the bar is too narrow for it.
  label_ = new ElidedLabel(this);
  label_->setObjectName("bottomBarNetworkLabel");
  label_->setTextInteractionFlags(Qt::NoTextInteraction);
  // A long network name gives way to the controls on the right.
  label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  label_->setMinimumWidth(40);
  theme::styleLabel(label_, theme::TextStyle::Caption, theme::Role::TextSecondary);
  label_->hide();
  row_->addWidget(icon_);
  row_->addWidget(label_, 1);
  // Takes the room the name leaves while it is hidden, so the controls stay at the right end.
  row_->addStretch(0);
  trailingIndex_ = row_->count();

  gear_ = new QPushButton(this);
  gear_->setObjectName("bottomBarGear");
  gear_->setAccessibleName("Settings");
  gear_->setFlat(true);
  gear_->setFixedSize(kGearSide, kGearSide);
  gear_->setIconSize(QSize(kGearSide, kGearSide));
  gear_->setIcon(QIcon(picture("ic_setting_normal", kGearSide, 2)));
  gear_->setCursor(Qt::PointingHandCursor);
  gear_->setStyleSheet("QPushButton { border: none; background: transparent; padding: 0px; }");
  row_->addWidget(gear_);
  markKeyboardFocus(gear_);
}

void BottomBar::setNetwork(Network kind, const QString& label) {
  network_ = kind;
  switch (kind) {
    case Network::None:
      icon_->clear();
      icon_->hide();
      break;
    case Network::Wired:
      icon_->setPixmap(picture("briskod_Ethernet", kIconSide, devicePixelRatioF()));
      icon_->show();
      break;
    case Network::WiFi:
      icon_->setPixmap(picture("briskod_Wifi", kIconSide, devicePixelRatioF()));
      icon_->show();
      break;
  }
  // Any access point chooses the name it goes by: one line of plain text.
  label_->setText(peerLine(label));
  label_->setVisible(!label_->text().isEmpty());
}

void BottomBar::addTrailing(QWidget* widget) {
  if (!widget) return;
  row_->insertWidget(trailingIndex_++, widget);
}

QAbstractButton* BottomBar::gearButton() const { return gear_; }

void BottomBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), theme::color(theme::Role::Surface));
  p.fillRect(QRect(0, 0, width(), 1), theme::color(theme::Role::Border));
}

}  // namespace ui
