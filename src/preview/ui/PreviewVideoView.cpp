/*
 * Keeps one picture and repaints when it or the scaling changes; update() only schedules the
 * paint, so of several pictures arriving before it just the newest is drawn.
 */
#include "preview/ui/PreviewVideoView.h"

#include <QPainter>

namespace preview {

PreviewVideoView::PreviewVideoView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  // Mouse events pass through to the widget beneath, so the view can cover it without taking its
  // clicks.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PreviewVideoView::enqueue(const PreviewImagePtr& picture) {
  if (!picture) return;
  picture_ = picture;
  image_ = QImage(picture->pixels.data(), picture->width, picture->height, picture->stride,
                  QImage::Format_RGB32);
  update();
}

void PreviewVideoView::setImage(const QImage& image) {
  picture_.reset();
  image_ = image;
  update();
}

void PreviewVideoView::clear() {
  picture_.reset();
  image_ = QImage();
  update();
}

void PreviewVideoView::setStretchesToFill(bool fill) {
  fill_ = fill;
  update();
}

void PreviewVideoView::paintEvent(QPaintEvent*) {
  if (image_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QRectF target = rect();
  if (!fill_) {
    // A 1280 x 720 picture in a 640 x 480 view becomes 640 x 360, with 60 pixels left free above
    // and below.
    QSizeF size = QSizeF(image_.size()).scaled(target.size(), Qt::KeepAspectRatio);
    target = QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
  }
  painter.drawImage(target, image_);
}

}  // namespace preview
