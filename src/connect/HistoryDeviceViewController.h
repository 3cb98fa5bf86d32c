#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "link/Device.h"
#include "link/store/HistoryDeviceList.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Geometry.h"

class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace foundation {
class Timer;
}

namespace korvia {

class HistoryDeviceOperator {
 public:
  virtual ~HistoryDeviceOperator() = default;
  virtual void connectOperator(const krlink::DevicePtr& device) = 0;
  // A click on an entry: its address and name go through the connect flow like a typed
  // address.
  virtual void connectHistoryEntry(const krlink::HistoryDeviceList& entry) {}
};

// The history page: up to five receivers of the connection history, newest first, each with
// the time since the last connection and whether discovery sees it now ("Online"/"Offline");
// a click on an entry connects to it. The found section's search (the history manager's) finds
// nothing in this system, so its table stays empty. A new page is made on every visit. Back
// posts "backToShowDeviceView".
class HistoryDeviceViewController {
 public:
  static constexpr double kHistoryRowHeight = 60.5;
  static constexpr double kFoundRowHeight = 58.0;
  static constexpr int kMaxRows = 5;

  // Frames (bottom-left, on the 960 x 576 page) for n shown history rows; none for 5 or more,
  // which keep the designed layout.
  struct Layout {
    ui::Rect historyBox, foundBox, foundTitle, refreshButton, backButton, foundScroll;
  };
  static std::optional<Layout> layoutFor(size_t n);
  // The rows shown: the five newest (leaving out receivers found now), newest first.
  static std::vector<krlink::HistoryDeviceList> rowsToShow(
      std::vector<krlink::HistoryDeviceList> all, const std::vector<std::string>& foundAddresses);

  HistoryDeviceViewController();
  ~HistoryDeviceViewController();
  HistoryDeviceViewController(const HistoryDeviceViewController&) = delete;
  HistoryDeviceViewController& operator=(const HistoryDeviceViewController&) = delete;

  void setHistoryDeviceDelegate(HistoryDeviceOperator* d) { delegate_ = d; }
  QWidget* view();
  const std::vector<krlink::HistoryDeviceList>& shownRows() const { return shown_; }
  QWidget* historyBox() const { return historyBox_; }
  QWidget* foundBox() const { return foundBox_; }
  QLabel* emptyLabel() const { return emptyLabel_; }
  QPushButton* backButton() const { return back_; }
  bool isSearching() const { return timer_ != nullptr; }

  void reloadHistory();
  // The addresses discovery sees now; the entries' online labels follow them.
  void setOnlineAddresses(std::vector<std::string> addresses);
  // The online label of shown row i.
  QLabel* stateLabel(size_t i) const { return i < stateLabels_.size() ? stateLabels_[i] : nullptr; }
  QWidget* rowView(size_t i) const { return i < rowViews_.size() ? rowViews_[i] : nullptr; }
  void historyRowClicked(size_t i);
  void startSearchDevices();
  void stopDeviceSearch();
  void historyDevice_historyListAboveButtonClickAction();

 private:
  void build();

  HistoryDeviceOperator* delegate_ = nullptr;
  QPointer<QWidget> view_;
  QWidget* historyBox_ = nullptr;
  QWidget* foundBox_ = nullptr;
  QWidget* historyRows_ = nullptr;
  QVBoxLayout* historyLayout_ = nullptr;
  QLabel* emptyLabel_ = nullptr;
  QLabel* foundTitle_ = nullptr;
  QPushButton* back_ = nullptr;
  QPushButton* refresh_ = nullptr;
  std::vector<krlink::HistoryDeviceList> shown_;
  std::vector<std::string> online_;
  std::vector<QLabel*> stateLabels_;
  std::vector<QWidget*> rowViews_;
  void refreshStateLabels();
  std::shared_ptr<foundation::Timer> timer_;
  foundation::Observation stopObservation_;
};

}  // namespace korvia
