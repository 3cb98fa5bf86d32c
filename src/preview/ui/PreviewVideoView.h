#pragma once

#include <QImage>
#include <QWidget>

#include "preview/PreviewImage.h"

namespace preview {

// Paints the newest picture of the receiver's screen (no queue of older ones): stretched over
// the view, or fitted inside it with its aspect ratio kept, on a black or clear background.
class PreviewVideoView : public QWidget {
 public:
  explicit PreviewVideoView(QWidget* parent = nullptr);

  // A decoded picture; the view keeps it until the next one.
  void enqueue(const PreviewImagePtr& picture);
  // A still picture (JPEG snapshots).
  void setImage(const QImage& image);
  void clear();
  void setStretchesToFill(bool fill);
  bool stretchesToFill() const { return fill_; }
  bool hasPicture() const { return !image_.isNull(); }
  const QImage& image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PreviewImagePtr picture_;  // keeps the pixels the image wraps alive
  QImage image_;
  bool fill_ = false;
};

}  // namespace preview
