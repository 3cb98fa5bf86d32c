#pragma once

#include <QLabel>
#include <QPixmap>
#include <functional>
#include <string>

// The connected screens' signal icon: a picture that runs its click block on a press (also in
// an inactive window) and shows the pointing hand over its whole area.
class KRNetworkSignalImageView : public QLabel {
 public:
  explicit KRNetworkSignalImageView(QWidget* parent = nullptr);

  const std::function<void()>& onClick() const { return onClick_; }
  void setOnClick(std::function<void()> onClick) { onClick_ = std::move(onClick); }

  // Shows the named signal picture ("ic_signal_green", "_yellow", "_red") with its tooltip.
  void setSignal(const std::string& imageName, const std::string& tooltip);
  const std::string& imageName() const { return imageName_; }
  // The picture from the image set, or, where the set has none, rising bars in the name's colour.
  static QPixmap signalImage(const std::string& imageName);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::function<void()> onClick_;
  std::string imageName_;
};
