#pragma once

#include <QWidget>
#include <map>
#include <vector>

namespace ui {

// A row or column of views with spacing (and custom spacing after chosen views). Hidden views
// take no room. Items are centred across the stack's axis. Its size hint is the size its items
// need, so a layout around it can size it without painting.
class StackView : public QWidget {
 public:
  enum class Orientation { Horizontal, Vertical };
  explicit StackView(Orientation orientation, QWidget* parent = nullptr);

  void addArrangedSubview(QWidget* view);
  void setSpacing(double spacing);
  void setCustomSpacing(double spacing, QWidget* after);
  const std::vector<QWidget*>& arrangedSubviews() const { return items_; }
  // A fixed size for an item instead of its size hint.
  void setItemSize(QWidget* view, QSize size);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  // Places the items now (also done on every resize).
  void layoutItems();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QSize itemSize(QWidget* view) const;

  Orientation orientation_;
  double spacing_ = 0;
  std::vector<QWidget*> items_;
  std::map<QWidget*, double> custom_;
  std::map<QWidget*, QSize> sizes_;
};

}  // namespace ui
