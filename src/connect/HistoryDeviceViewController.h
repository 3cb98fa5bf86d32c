#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/Device.h"
#include "link/store/HistoryDeviceList.h"
#include "platform/foundation/NotificationCenter.h"

class QLabel;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;
class QWidget;

namespace foundation {
class Timer;
}

class QAbstractButton;

namespace ui {
class BottomBar;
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
// a click on an entry connects to it. It reads like the list page: a title bar with the way
// back, the entries under it, the same bottom bar with the network and the gear. The history
// manager's search finds nothing in this system, so the page shows no section of found
// receivers; Refresh only restarts that search. A new page is made on every visit. Back posts
// "backToShowDeviceView".
class HistoryDeviceViewController {
 public:
  static constexpr double kHistoryRowHeight = 60.5;
  static constexpr double kFoundRowHeight = 58.0;
  static constexpr int kMaxRows = 5;

  // What the bottom bar shows and where its gear leads (the list page's own).
  struct Environment {
    std::function<bool()> hasNetwork;
    std::function<std::string()> networkName;
    std::function<bool()> wired;
    std::function<void(QWidget* anchor)> openSettings;
  };
  // The rows shown: the five newest (leaving out receivers found now), newest first.
  static std::vector<krlink::HistoryDeviceList> rowsToShow(
      std::vector<krlink::HistoryDeviceList> all, const std::vector<std::string>& foundAddresses);

  explicit HistoryDeviceViewController(Environment environment = {});
  ~HistoryDeviceViewController();
  HistoryDeviceViewController(const HistoryDeviceViewController&) = delete;
  HistoryDeviceViewController& operator=(const HistoryDeviceViewController&) = delete;

  void setHistoryDeviceDelegate(HistoryDeviceOperator* d) { delegate_ = d; }
  QWidget* view();
  const std::vector<krlink::HistoryDeviceList>& shownRows() const { return shown_; }
  // The title bar (back, title, refresh), the entries' area under it, the bottom bar.
  QWidget* titleBar() const { return titleBar_; }
  QWidget* historyBox() const { return historyBox_; }
  QWidget* bottomBar() const;
  QLabel* titleLabel() const { return title_; }
  QLabel* emptyLabel() const { return emptyLabel_; }
  QPushButton* backButton() const { return back_; }
  QPushButton* refreshButton() const { return refresh_; }
  QAbstractButton* settingsButton() const;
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
  void orderTabStops();

  Environment env_;
  HistoryDeviceOperator* delegate_ = nullptr;
  QPointer<QWidget> view_;
  QWidget* titleBar_ = nullptr;
  QWidget* historyBox_ = nullptr;
  QStackedLayout* historyStack_ = nullptr;
  ui::BottomBar* bottomBar_ = nullptr;
  QWidget* historyRows_ = nullptr;
  QVBoxLayout* historyLayout_ = nullptr;
  QWidget* emptyState_ = nullptr;
  QLabel* emptyLabel_ = nullptr;
  QLabel* title_ = nullptr;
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
