#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/ApplicationEvents.h"

class QLabel;

namespace korvia {

// The settings popover's kit of small controls, drawn in code.

// An on/off switch: a rounded track with a white knob. A press flips it and reports at once.
class BriskoSettingsToggleView : public QWidget {
 public:
  explicit BriskoSettingsToggleView(QWidget* parent = nullptr);
  bool isOn() const { return on_; }
  // Restyles (and redraws) only when the value changes.
  void setOn(bool on);
  void setAction(std::function<void()> action) { action_ = std::move(action); }
  QSize sizeHint() const override { return {44, 24}; }
  int repaintRequests() const { return repaints_; }
  QColor trackColor() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  void updateAppearance();
  bool on_ = false;
  int repaints_ = 0;
  std::function<void()> action_;
};

// The frosted panel background: a light tint with a white rim, rounded 16; the owner puts its
// content into contentContainer(). Blur has no counterpart here; the tint stands in for it.
class BriskoSettingsGlassPanelView : public QWidget {
 public:
  explicit BriskoSettingsGlassPanelView(QWidget* parent = nullptr);
  QWidget* contentContainer() const { return content_; }
  void updateGlassChrome() { update(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  QWidget* content_;
};

// The blue drop-down trigger; its label and arrow never take clicks.
class BriskoSettingsDropdownTriggerView : public QWidget {
 public:
  explicit BriskoSettingsDropdownTriggerView(QWidget* parent = nullptr);
  QLabel* titleLabel() const { return title_; }
  void setOnClick(std::function<void()> onClick) { onClick_ = std::move(onClick); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  QLabel* title_;
  QLabel* arrow_;
  std::function<void()> onClick_;
};

// One row of the drop-down list.
class BriskoSettingsDropdownItemView : public QWidget {
 public:
  BriskoSettingsDropdownItemView(const QRect& frame, const std::string& title, bool selected,
                                 QWidget* parent);
  bool selected() const { return selected_; }
  // Stores only; the look follows at the next updateAppearance().
  void setSelected(bool selected) { selected_ = selected; }
  void updateAppearance();
  QColor backgroundColor() const { return background_; }
  bool checkmarkVisible() const;
  QLabel* titleLabel() const { return title_; }
  void setOnSelect(std::function<void()> onSelect) { onSelect_ = std::move(onSelect); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  bool selected_;
  QColor background_;
  QLabel* title_;
  QLabel* check_;
  std::function<void()> onSelect_;
};

// The two-choice drop-down ("Notify Me", auto-accept) shown below an anchor.
class BriskoSettingsDropdownMenu {
 public:
  static constexpr int kItemHeight = 28;
  BriskoSettingsDropdownMenu() = default;
  ~BriskoSettingsDropdownMenu();
  BriskoSettingsDropdownMenu(const BriskoSettingsDropdownMenu&) = delete;
  BriskoSettingsDropdownMenu& operator=(const BriskoSettingsDropdownMenu&) = delete;

  void showBelowView(QWidget* anchor, int64_t selectedIndex);
  void dismiss();
  QWidget* window() const { return window_; }
  BriskoSettingsDropdownItemView* item(int index) const;
  void setOnSelectIndex(std::function<void(int64_t)> f) { onSelectIndex_ = std::move(f); }

 private:
  void select(int64_t index);
  QPointer<QWidget> window_;
  QPointer<QWidget> anchor_;
  BriskoSettingsDropdownItemView* items_[2] = {nullptr, nullptr};  // owned by window_
  ui::ApplicationEvents::Monitor clickMonitor_;
  std::function<void(int64_t)> onSelectIndex_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvia
