#pragma once

#include <QObject>
#include <functional>

class QWidget;

namespace ui {

// Follows the pointer entering and leaving a view. Owned by the view it watches.
class HoverTracker : public QObject {
 public:
  using Handler = std::function<void(bool inside)>;
  static HoverTracker* track(QWidget* view, Handler handler);
  bool isInside() const { return inside_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  HoverTracker(QWidget* view, Handler handler);
  Handler handler_;
  bool inside_ = false;
};

// The pointing-hand cursor over the view (its cursor rectangle is the whole view).
void setHandCursor(QWidget* view);

}  // namespace ui
