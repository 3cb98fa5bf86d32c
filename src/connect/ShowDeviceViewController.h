#pragma once

#include <QPixmap>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "connect/BriskoDeviceCardRowView.h"
#include "connect/ConnectFlow.h"
#include "connect/ConnectionLostNotice.h"
#include "connect/DeviceListRules.h"
#include "connect/HistoryDeviceViewController.h"
#include "connect/NetworkChangeMonitor.h"
#include "link/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "shell/ButtonExpand.h"
#include "shell/TextFieldExpand.h"
#include "shell/pagemenu/KRPageMenu.h"

class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

class QAbstractButton;
class QStackedLayout;

namespace ui {
class BottomBar;
class StyledView;
}  // namespace ui

namespace korvia {

class AutomaticConnection;
class BusyIndicator;
class ConnectFlowWindows;
class DeviceInformationCellView;
class PinOrIpFormatter;
class SearchDeviceViewController;
class SuggestionPopUpList;

// The receiver list page: the receivers discovery finds, in display order, each on a card with
// a Connect button; an IP/PIN field above; a connecting overlay with Cancel while an attempt
// runs. It owns the connect flow every page uses and decides which page the main window shows
// before a connection (the list, or the IP/PIN page while nothing is listed). Main thread only.
class ShowDeviceViewController : public BriskoDeviceCardRowViewHoverDelegate,
                                 public HistoryDeviceOperator,
                                 public TextFieldExpandOperator,
                                 public ButtonExpandOperator {
 public:
  using DeviceListCallback =
      std::function<void(const std::vector<krlink::DevicePtr>& list, int status)>;
  struct Environment {
    // Discovery (the shared KRDeviceCommand in the application); none: nothing is searched.
    std::function<void(DeviceListCallback)> startDiscovery;
    std::function<void()> stopDiscovery;
    // Whether this machine has a network, and its name ("Wi-Fi"/"Ethernet" without one).
    std::function<bool()> hasNetwork;
    std::function<std::string()> networkName;
    // The connect flow's environment (connected-screen factory, port, ...). Its discovery
    // stop and way back are this page's.
    ConnectFlow::Environment flow;
    // The shared one-button warn window.
    std::function<void(QWidget*, const std::string&, const std::string&, const std::string&)>
        showWarning;
    std::function<void(QWidget* anchor)> openSettings;
    // Network changes: where the interfaces are read and whether a cast runs (defaults: the
    // system's).
    std::function<net::InterfaceSnapshot()> networkInterfaces;
    std::function<bool()> isCasting;
    // The ARP table the automatic connection reads a pinned receiver's address from.
    std::filesystem::path arpTable = "/proc/net/arp";
    // Called once, with the first delivered list, after the automatic connection's chance.
    std::function<void(const std::vector<krlink::DevicePtr>&)> firstDelivery;
    // A receiver's connection-history row by address (default: the history store's).
    devicelist::HistoryLookup historyLookup;
  };

  static constexpr int kRowHeight = 68;
  static constexpr size_t kRowsPerTurn = 16;

  ShowDeviceViewController(Environment environment, SearchDeviceViewController& searchPage);
  ~ShowDeviceViewController() override;
  ShowDeviceViewController(const ShowDeviceViewController&) = delete;
  ShowDeviceViewController& operator=(const ShowDeviceViewController&) = delete;

  // Loading the view starts discovery.
  QWidget* view();
  bool isViewLoaded() const { return view_ != nullptr; }
  ConnectFlow& connectFlow() { return *flow_; }
  SearchDeviceViewController& searchPage() { return search_; }

  void startSearchDevices();
  void stopDeviceSearch();
  bool isSearching() const { return searching_; }
  void deviceListDelivered(const std::vector<krlink::DevicePtr>& list, int status);
  const std::vector<krlink::DevicePtr>& deviceList() const { return deviceList_; }
  // The addresses of the receivers discovery lists now.
  std::vector<std::string> onlineAddresses() const;

  // Rows, for the table's users and tests.
  int rowCount() const { return static_cast<int>(rows_.size()); }
  BriskoDeviceCardRowView* rowView(int row) const;
  QPushButton* connectButton(int row) const;
  QLabel* foundCountLabel() const { return foundCount_; }
  QLabel* networkLabel() const { return networkLabel_; }
  ui::BottomBar* bottomBar() const { return bottomBar_; }
  // Says that the connection to a receiver was lost, until the next connection.
  QLabel* connectionLostLabel() const { return connectionLost_; }
  void showConnectionLost(const std::string& receiverName);
  // How the last connection ended, kept on both pages until dismissed or a new connection.
  void showConnectionNotice(const std::string& text);
  // That its share ended because the receiver stopped answering, said before how the
  // connection ended, kept the same way.
  void showSharingEndedNotice();
  void hideConnectionLost();
  QPushButton* connectionLostDismissButton() const {
    return lostNotice_ ? lostNotice_->dismissButton() : nullptr;
  }
  TextFieldExpand* ipOrPinEdit() const { return field_; }
  int hoveredRow() const { return hoveredRow_; }

  void showDevice_connectButtonClickAction(int row);
  void showDevice_ipOrPinButtonClickAction();
  void showDevice_listRefreshButtonClickAction();
  // The history page, made anew for each visit; back returns here and restarts discovery.
  void showDevice_historyListAboveButtonClickAction();
  void backToShowDeviceView();
  HistoryDeviceViewController* historyPage() const { return history_.get(); }
  // HistoryDeviceOperator: a receiver chosen on the history page.
  void connectOperator(const krlink::DevicePtr& device) override;
  void connectHistoryEntry(const krlink::HistoryDeviceList& entry) override;

  // The connecting overlay.
  QWidget* connectingOverlay() const { return overlay_; }
  QPushButton* connectingCancelButton() const { return overlayCancel_; }
  QLabel* connectingSubtitleLabel() const { return overlaySubtitle_; }
  BusyIndicator* connectingBusyIndicator() const { return overlayBusy_; }
  void showConnectingOverlay(const std::string& identifier);
  void hideConnectingOverlay();
  void connectingCancelTapped();

  // The pages before a connection, as the main window shows them.
  devicelist::Page currentPage() const;
  void showListPage(const char* reason);
  void showSearchPage(const char* reason);
  void refreshNetworkStatus();
  // The connection has ended: pages back, discovery again.
  void returnAfterDisconnect();
  // Follows the network from now on (the application starts it with its Wi-Fi monitoring).
  void startNetworkPathMonitor();
  NetworkChangeMonitor* networkMonitor() const { return netMonitor_.get(); }
  AutomaticConnection& automaticConnection() { return *auto_; }
  void handleNetworkReaction(NetworkReaction reaction, const NetworkSnapshot& now);

  // BriskoDeviceCardRowViewHoverDelegate
  void deviceCardRowViewDidUpdateHoverForRow(BriskoDeviceCardRowView& rowView, int64_t row,
                                             bool hovered) override;
  void showDevice_refreshRowHoverStyle(int row);
  // TextFieldExpandOperator, ButtonExpandOperator
  void show_EnterKeyIsUpOperator(int keyCode) override;
  void show_becomeFirstResponderOperator() override;
  void show_resignFirstResponderOperator() override;
  // The first click after the field takes the focus opens the typed-address suggestions.
  void show_TextFieldMouseDownOperator(QPointF location) override;
  SuggestionPopUpList* showDevice_autoComplete() const { return autoComplete_.get(); }
  void showView_buttonExpand_mouseDownOperator(QPointF location) override;

 private:
  void build();
  // Brings the rows to deviceList_: existing rows are kept and only their changed texts set, rows
  // are removed at the end at once and added there kRowsPerTurn at a time, the rest on later
  // turns of the main queue (a long list's widgets, their layout and first paint would otherwise
  // hold the window for a long moment). A report with the same receivers touches no widget.
  void updateRows();
  void addPendingRows();
  void orderTabStops();
  void fillRow(size_t index);
  // The history rows of the delivered receivers: looked up once per receiver while discovery
  // runs (a connection stops it, so a new connection's row is read on the next run).
  std::optional<krlink::HistoryDeviceList> historyRecord(const std::string& ip);
  void styleConnectButton(QPushButton* button, int row);
  void controlTextDidChange();

  Environment env_;
  SearchDeviceViewController& search_;
  std::unique_ptr<ConnectFlowWindows> listWindows_;
  std::unique_ptr<ConnectFlowWindows> searchWindows_;
  std::unique_ptr<ConnectFlow> flow_;
  std::unique_ptr<NetworkChangeMonitor> netMonitor_;
  std::unique_ptr<AutomaticConnection> auto_;
  std::unique_ptr<HistoryDeviceViewController> history_;
  QPushButton* historyButton_ = nullptr;

  QPointer<QWidget> view_;
  // The page's menu (log export, About, rename, cast requests, aspect, touch back).
  std::unique_ptr<KRPageMenu> pageMenu_;
  QLabel* foundCount_ = nullptr;
  QLabel* sectionTitle_ = nullptr;
  QLabel* networkLabel_ = nullptr;
  ui::BottomBar* bottomBar_ = nullptr;
  QStackedLayout* contentStack_ = nullptr;
  TextFieldExpand* field_ = nullptr;
  PinOrIpFormatter* formatter_ = nullptr;
  QPushButton* ipOrPinButton_ = nullptr;
  QPushButton* refreshButton_ = nullptr;
  QAbstractButton* settingsButton_ = nullptr;
  QLabel* emptyTip_ = nullptr;
  QLabel* connectionLost_ = nullptr;  // the notice's text
  ConnectionLostNotice* lostNotice_ = nullptr;
  // What the notice says: how the share ended, how the connection ended (each may be empty).
  std::string noticeShare_, noticeConnection_;
  void sayNotice();
  QWidget* rowsHost_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  QWidget* overlay_ = nullptr;
  QLabel* overlayTitle_ = nullptr;
  QPushButton* overlayCancel_ = nullptr;
  QLabel* overlaySubtitle_ = nullptr;
  BusyIndicator* overlayBusy_ = nullptr;
  std::string overlayIdentifier_;

  struct Row {
    BriskoDeviceCardRowView* view;
    QPushButton* button;
    DeviceInformationCellView* info;
  };
  std::vector<Row> rows_;
  bool rowsPending_ = false;  // a later turn adds the rows still missing
  QPixmap rowIcon_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::vector<krlink::DevicePtr> deviceList_;
  std::unordered_map<std::string, std::optional<krlink::HistoryDeviceList>> historyByIp_;
  int hoveredRow_ = -1;
  bool searching_ = false;
  bool firstDeliveryDone_ = false;
  bool searchViewPending_ = false;
  std::string tmpEditVal_;
  bool isEditFirstResponser_ = false;
  std::vector<DeviceInformation> fiveConnectedIP_;
  std::unique_ptr<SuggestionPopUpList> autoComplete_;
  std::vector<foundation::Observation> observations_;

 public:
  // The welcome page handed over to the IP/PIN page; the next non-empty result shows the list.
  void setSearchViewPending(bool pending) { searchViewPending_ = pending; }
};

}  // namespace korvia
