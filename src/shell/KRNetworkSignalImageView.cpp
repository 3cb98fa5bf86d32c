#include "shell/KRNetworkSignalImageView.h"

#include <QMouseEvent>
#include <QPainter>

#include "platform/ui/Assets.h"
#include "platform/ui/Theme.h"

namespace {
const QSize kSize(20, 16);
}  // namespace

KRNetworkSignalImageView::KRNetworkSignalImageView(QWidget* parent) : QLabel(parent) {
  setCursor(Qt::PointingHandCursor);
  resize(kSize);
}

void KRNetworkSignalImageView::setSignal(const std::string& imageName, const std::string& tooltip) {
  if (imageName != imageName_) {
    imageName_ = imageName;
    setPixmap(signalImage(imageName));
  }
  setToolTip(QString::fromStdString(tooltip));
}

QPixmap KRNetworkSignalImageView::signalImage(const std::string& imageName) {
  QPixmap image = ui::Assets::imageNamed(imageName);
  if (!image.isNull()) {
    return image.scaled(kSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  // Drawn where the image set has no picture: four rising bars in the quality's colour.
  using ui::theme::Role;
  QColor colour = ui::theme::color(Role::Warning);
  if (imageName == "ic_signal_green") colour = ui::theme::color(Role::Success);
  if (imageName == "ic_signal_red") colour = ui::theme::color(Role::Danger);
  // At twice the resolution, so the bars stay sharp at a scale factor of 2.
  QPixmap drawn(kSize * 2);
  drawn.setDevicePixelRatio(2);
  drawn.fill(Qt::transparent);
  QPainter p(&drawn);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  for (int i = 0; i < 4; ++i) {
    int h = 4 + i * 4;
    p.drawRoundedRect(QRectF(i * 5, kSize.height() - h, 3.5, h), 1, 1);
  }
  return drawn;
}

void KRNetworkSignalImageView::mousePressEvent(QMouseEvent* event) {
  if (!onClick_) {
    QLabel::mousePressEvent(event);
    return;
  }
  // The press is the icon's own: it goes no further up.
  event->accept();
  auto click = onClick_;  // the block may replace itself
  click();
}
