/*
 * Runs the receiver list page and decides whether the window shows the list, the address entry
 * page or the history. Discovery results enter through deviceListDelivered(), which sorts them,
 * updates the rows and applies the page change that devicelist::actionForResult() picks. One
 * ConnectFlow is owned here and shared with the search page, so each start of an attempt first
 * sets the presenter and tip prefix for the page it came from. Network changes enter through
 * handleNetworkReaction(), which can end a connection and restart discovery. Row i stands for
 * deviceList_[i] throughout, though rows_ may lag behind a long list while rows are still being
 * added.
 */
#include "connect/ShowDeviceViewController.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "connect/AddressSuggestions.h"
#include "connect/AutomaticConnection.h"
#include "connect/ConnectFlowWindows.h"
#include "connect/DeviceCellViews.h"
#include "connect/PageBackground.h"
#include "connect/PageStyle.h"
#include "connect/PinOrIpFormatter.h"
#include "connect/SearchDeviceViewController.h"
#include "connect/SuggestionPopUpList.h"
#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "link/channel/KRGlobalSocket.h"
#include "link/store/KRHistoryStore.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Scheduler.h"
#include "platform/ui/Assets.h"
#include "platform/ui/BottomBar.h"
#include "platform/ui/FocusMark.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Label.h"
#include "platform/ui/PeerText.h"
#include "platform/ui/StyledView.h"
#include "platform/ui/Theme.h"
#include "shell/BusyIndicator.h"
#include "shell/KorviaGlobalUI.h"

namespace korvia {

using devicelist::Page;
using krlink::DevicePtr;

namespace {
// The bar's icon follows the network's name: "Ethernet" for a wired link, a Wi-Fi network else.
ui::BottomBar::Network networkKind(const std::string& name) {
  return name == "Ethernet" ? ui::BottomBar::Network::Wired : ui::BottomBar::Network::WiFi;
}
}  // namespace

ShowDeviceViewController::ShowDeviceViewController(Environment environment,
                                                   SearchDeviceViewController& searchPage)
    : env_(std::move(environment)), search_(searchPage) {
  // These two get defaults because later code calls them without a check. Hooks such as
  // startDiscovery, stopDiscovery and firstDelivery may stay empty and are tested where they are
  // used.
  if (!env_.hasNetwork) env_.hasNetwork = [] { return krlink::KorviaGlobal::isConnectWIFI(); };
  if (!env_.networkName) env_.networkName = [] { return krlink::KorviaGlobal::getCurrentSSID(); };

  ConnectFlowWindows::Page list;
  list.showOverlay = [this](const std::string& id) { showConnectingOverlay(id); };
  list.hideOverlay = [this] { hideConnectingOverlay(); };
  // The flow may call these hooks before the page is built, when the widget pointers are still
  // null.
  list.showInputEmptyTip = [this] {
    if (emptyTip_) emptyTip_->show();
  };
  list.hideInputEmptyTip = [this] {
    if (emptyTip_) emptyTip_->hide();
  };
  // The remembered text goes with the field: clear() emits no textEdited, and
  // controlTextDidChange() would otherwise put the old text back during an attempt.
  list.clearIpTextField = [this] {
    if (field_) field_->clear();
    tmpEditVal_.clear();
  };
  list.isShowingPages = [this] { return currentPage() != Page::Connected; };
  list.showWarning = env_.showWarning;
  list.showConnectionLost = [this](const std::string& name) { showConnectionLost(name); };
  list.hideConnectionLost = [this] { hideConnectionLost(); };
  list.showReceiverEnded = [this](const std::string& name) {
    showConnectionNotice(
        ui::Localization::format("Connect_ReceiverEndedFormat", {ui::peerNameInSentence(name)}));
  };
  list.showSharingEnded = [this] { showSharingEndedNotice(); };
  listWindows_ = std::make_unique<ConnectFlowWindows>("showDev", list);

  ConnectFlowWindows::Page search;
  search.showInputEmptyTip = [this] { search_.searchDev_InputEmptyTip()->show(); };
  // The search page is built on first use and its tip and field are null until then; hiding or
  // clearing should not be what builds it.
  search.hideInputEmptyTip = [this] {
    if (search_.isViewLoaded()) search_.searchDev_InputEmptyTip()->hide();
  };
  search.clearIpTextField = [this] {
    if (search_.isViewLoaded()) search_.searchDev_ipOrPinEdit()->clear();
  };
  search.isShowingPages = [this] { return currentPage() != Page::Connected; };
  search.showWarning = env_.showWarning;
  searchWindows_ = std::make_unique<ConnectFlowWindows>("searchDev", search);

  // Works on a copy of the given environment. The two hooks set below replace whatever it held for
  // them, so that the flow stops this page's discovery and comes back to this page's choice of
  // view.
  ConnectFlow::Environment flowEnv = env_.flow;
  flowEnv.stopDeviceSearch = [this] { stopDeviceSearch(); };
  flowEnv.returnToPages = [this] { returnAfterDisconnect(); };
  // The flow needs its presenter at construction and the windows need the flow, so the windows are
  // made first and are given the flow afterwards.
  flow_ = std::make_unique<ConnectFlow>(flowEnv, *listWindows_);
  listWindows_->setFlow(flow_.get());
  searchWindows_->setFlow(flow_.get());
  search_.setConnectFlow(flow_.get(), searchWindows_.get());
  search_.setSettingsHandler(env_.openSettings);
  search_.setHistoryHandler([this] { showDevice_historyListAboveButtonClickAction(); });
  AutomaticConnection::Environment autoEnv;
  autoEnv.arpTable = env_.arpTable;
  autoEnv.deviceList = [this] { return deviceList_; };
  // Finds the receiver by pointer and goes through the row's own click path, so it is selected and
  // presented like a manual connect. The size is read again on each round because connecting can
  // lead to stopDeviceSearch(), which empties the list.
  autoEnv.connectListed = [this](const DevicePtr& d) {
    for (size_t i = 0; i < deviceList_.size(); ++i) {
      if (deviceList_[i] == d) showDevice_connectButtonClickAction(static_cast<int>(i));
    }
  };
  auto_ = std::make_unique<AutomaticConnection>(*flow_, autoEnv);
  // Lets other code bring the list page back by posting this name, with no pointer to this
  // controller.
  observations_.push_back(foundation::NotificationCenter::defaultCenter().addObserver(
      "backToShowDeviceView", [this](const auto&) { backToShowDeviceView(); }));
}

// Order matters: the automatic connection was built on the flow and the network monitor calls back
// into this object, so both go before the flow. The search page holds raw pointers to the flow and
// its windows and may live on, so they are cleared before the flow is destroyed.
ShowDeviceViewController::~ShowDeviceViewController() {
  autoComplete_.reset();
  netMonitor_.reset();
  auto_.reset();
  if (searching_ && env_.stopDiscovery) env_.stopDiscovery();
  search_.setConnectFlow(nullptr, nullptr);
  flow_.reset();
  if (view_ && !view_->parent()) delete view_.data();
}

// The first call also starts discovery. build() sets view_ at its very start, so a view() call
// made while discovery starts up finds the page and does not build a second one.
QWidget* ShowDeviceViewController::view() {
  if (!view_) {
    build();
    refreshNetworkStatus();
    startSearchDevices();
  }
  return view_;
}

void ShowDeviceViewController::build() {
  using ui::theme::ButtonKind;
  using ui::theme::Role;
  using ui::theme::TextStyle;
  auto* page = new PageBackground;
  view_ = page;
  ui::setIdentifier(page, "ShowDeviceView");
  pageMenu_ = KRPageMenu::attachAsContextMenu(KRPageMenu::Screen::DeviceList, page);
  page->resize(960, 576);
  page->setMinimumSize(960, 576);

  // The list, or the connecting card in its place while an attempt runs.
  auto* listPanel = new QWidget(page);
  listPanel->setObjectName("showDevice_listPanel");

  // Search box with the IP/PIN field, and the refresh and history buttons beside it.
  auto* searchBox = new ui::StyledView(listPanel);
  searchBox->setObjectName("showDevice_searchBox");
  pagestyle::card(searchBox, ui::theme::kRadiusM, 0.05, 8);
  searchBox->setFixedHeight(40);
  field_ = new TextFieldExpand(searchBox);
  ui::setIdentifier(field_, "showDeviceIpOrPinEdit");
  formatter_ = setUpAddressField(field_, this);
  ipOrPinButton_ = new QPushButton(ui::LQ("ShowDevice_ConnectButton"), searchBox);
  ui::setIdentifier(ipOrPinButton_, "showDevice_ipOrPinButton");
  ui::theme::styleButton(ipOrPinButton_, ButtonKind::Primary);
  ipOrPinButton_->setFixedSize(80, 28);
  auto* searchRow = new QHBoxLayout(searchBox);
  // Leaves 40 - 6 - 6 = 28 for the button, its fixed height; on the left, margin and field inset
  // together come to 14.
  searchRow->setContentsMargins(14 - kAddressFieldTextInset, 6, 6, 6);
  searchRow->addWidget(field_, 1);
  searchRow->addWidget(ipOrPinButton_);
  ui::markKeyboardFocus(field_);
  ui::markKeyboardFocus(ipOrPinButton_);

  refreshButton_ = new QPushButton(ui::LQ("ShowDevice_RefreshButton"), listPanel);
  ui::setIdentifier(refreshButton_, "showDevice_listRefreshButton");
  ui::theme::styleButton(refreshButton_, ButtonKind::Secondary);
  refreshButton_->setFixedSize(97, 36);
  ui::markKeyboardFocus(refreshButton_);

  emptyTip_ = new QLabel(ui::LQ("InputEmptyTipContext"), listPanel);
  ui::theme::styleLabel(emptyTip_, TextStyle::Caption, Role::Danger);
  emptyTip_->hide();
  lostNotice_ = new ConnectionLostNotice(listPanel, "showDevice_connectionLostLabel",
                                         "showDevice_connectionLostDismiss");
  connectionLost_ = lostNotice_->label();
  // Dismissed here, it is read: the search page's goes too.
  lostNotice_->setOnDismiss([this] { hideConnectionLost(); });
  // Room between these lines and the search box above them.
  emptyTip_->setContentsMargins(2, ui::theme::kSpaceS, 0, 0);

  sectionTitle_ = new QLabel(ui::LQ("ShowDevice_AvailableDevices"), listPanel);
  ui::theme::styleLabel(sectionTitle_, TextStyle::Small, Role::TextSecondary);
  foundCount_ = new QLabel(listPanel);
  ui::theme::styleLabel(foundCount_, TextStyle::Small, Role::TextSecondary);
  foundCount_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  auto* scroll = new QScrollArea(listPanel);
  scroll->setObjectName("showDevice_scrollView");
  scroll->setFrameShape(QFrame::NoFrame);
  // The rows' Connect buttons take the focus (and scroll into view); the area itself is no stop.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The rows' host follows the viewport's width, so the rows fill it and horizontal scrolling is
  // not needed.
  scroll->setWidgetResizable(true);
  scroll->setStyleSheet("QScrollArea{background: transparent;}");
  // Only the viewport itself: a bare rule would reach every control in the rows.
  scroll->viewport()->setStyleSheet("#qt_scrollarea_viewport{background: transparent;}");
  scroll->viewport()->setAutoFillBackground(false);
  rowsHost_ = new QWidget;
  rowsHost_->setObjectName("showDevice_tableView");
  rowsHost_->setAutoFillBackground(false);
  rowsHost_->setStyleSheet("#showDevice_tableView{background: transparent;}");
  rowsLayout_ = new QVBoxLayout(rowsHost_);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(0);
  // Stays the last item: fillRow() inserts each row by index in front of it, which keeps a short
  // list packed at the top.
  rowsLayout_->addStretch();
  scroll->setWidget(rowsHost_);
  // Repeated here because setWidget() switches the widget's background fill on.
  rowsHost_->setAutoFillBackground(false);  // the rows stand on what is behind the list

  // Bottom bar: the network, the gear.
  bottomBar_ = new ui::BottomBar(page);
  settingsButton_ = bottomBar_->gearButton();
  ui::setIdentifier(settingsButton_, "showViewSetButton");
  QObject::connect(settingsButton_, &QAbstractButton::clicked,
                   [this] { showView_buttonExpand_mouseDownOperator({}); });
  networkLabel_ = bottomBar_->networkLabel();

  historyButton_ = new QPushButton(ui::LQ("ShowDevice_HistoryAboveButton"), listPanel);
  ui::setIdentifier(historyButton_, "showDevice_historyListAboveButton");
  ui::theme::styleButton(historyButton_, ButtonKind::Secondary);
  historyButton_->setFixedSize(pagestyle::textButtonWidth(historyButton_), 36);
  ui::markKeyboardFocus(historyButton_);
  auto* top = new QHBoxLayout;
  top->addWidget(searchBox, 1);
  top->addSpacing(12);
  top->addWidget(refreshButton_);
  top->addSpacing(8);
  top->addWidget(historyButton_);
  auto* section = new QHBoxLayout;
  section->addWidget(sectionTitle_);
  section->addStretch();
  section->addWidget(foundCount_);
  auto* content = new QVBoxLayout(listPanel);
  content->setContentsMargins(16, 8, 16, 10);
  content->setSpacing(0);
  content->addLayout(top);
  content->addWidget(emptyTip_);
  content->addWidget(lostNotice_);
  content->addSpacing(15);
  content->addLayout(section);
  content->addSpacing(5);
  // The list takes the spare height, so the tip and the notice push it down and shrink it when
  // they appear.
  content->addWidget(scroll, 1);

  // The connecting panel: a card with whom it connects to, a spinner and Cancel.
  overlay_ = new QWidget(page);
  overlay_->setObjectName("showDevice_connectingOverlay");
  auto* card = new ui::StyledView(overlay_);
  card->setObjectName("connectingCard");
  pagestyle::card(card, 20, 0.12, 12);
  card->setMinimumSize(340, 180);
  // A long name is cut on its line rather than stretching the card across the page.
  card->setMaximumWidth(480);
  overlayTitle_ = new QLabel(ui::LQ("ConnectTip_TipLabel"), card);
  ui::theme::styleLabel(overlayTitle_, TextStyle::Title, Role::Text);
  overlayTitle_->setAlignment(Qt::AlignCenter);
  auto* subtitle = new ui::ElidedLabel(card);
  subtitle->setObjectName("connectingSubtitleLabel");
  ui::theme::styleLabel(subtitle, TextStyle::Body, Role::TextSecondary);
  subtitle->setAlignment(Qt::AlignCenter);
  // showConnectingOverlay() casts this pointer back to ui::ElidedLabel, so the label made here
  // must stay of that type.
  overlaySubtitle_ = subtitle;
  overlayBusy_ = new korvia::BusyIndicator(card);
  ui::setIdentifier(overlayBusy_, "connectingBusyIndicator");
  overlayCancel_ = new QPushButton(ui::LQ("CancelButton"), card);
  ui::setIdentifier(overlayCancel_, "showDevice_connectingCancelButton");
  ui::theme::styleButton(overlayCancel_, ButtonKind::Secondary);
  overlayCancel_->setMinimumSize(120, 34);
  ui::markKeyboardFocus(overlayCancel_);
  auto* cardLayout = new QVBoxLayout(card);
  cardLayout->setContentsMargins(24, 28, 24, 24);
  cardLayout->addWidget(overlayTitle_);
  cardLayout->addWidget(subtitle);
  cardLayout->addStretch();
  cardLayout->addWidget(overlayBusy_, 0, Qt::AlignHCenter);
  cardLayout->addStretch();
  cardLayout->addWidget(overlayCancel_, 0, Qt::AlignHCenter);
  auto* overlayLayout = new QVBoxLayout(overlay_);
  overlayLayout->setContentsMargins(25, 20, 25, 25);
  overlayLayout->addWidget(card, 0, Qt::AlignCenter);

  contentStack_ = new QStackedLayout;
  // The list panel must be added first: hideConnectingOverlay() returns to it by index 0.
  contentStack_->addWidget(listPanel);
  contentStack_->addWidget(overlay_);
  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  pageLayout->setSpacing(0);
  pageLayout->addLayout(contentStack_, 1);
  pageLayout->addWidget(bottomBar_);

  autoComplete_ = std::make_unique<SuggestionPopUpList>(page, searchBox);
  // Text and remembered text are set before the flow starts, as an edit during the attempt
  // restores tmpEditVal_. The presenter is set on each pick because the search page may have set
  // its own since.
  autoComplete_->setSelectionHandler([this](const DeviceInformation& item) {
    field_->setText(QString::fromStdString(item.deviceIP));
    tmpEditVal_ = item.deviceIP;
    flow_->setPresenter(*listWindows_);
    flow_->setTipPrefix("showDev");
    flow_->connectSuggestion(item);
  });

  QObject::connect(ipOrPinButton_, &QPushButton::clicked,
                   [this] { showDevice_ipOrPinButtonClickAction(); });
  QObject::connect(refreshButton_, &QPushButton::clicked,
                   [this] { showDevice_listRefreshButtonClickAction(); });
  QObject::connect(overlayCancel_, &QPushButton::clicked, [this] { connectingCancelTapped(); });
  QObject::connect(historyButton_, &QPushButton::clicked,
                   [this] { showDevice_historyListAboveButtonClickAction(); });
  // Fires for the user's edits and not for setText(), so the texts set by this class do not loop
  // back.
  QObject::connect(field_, &QLineEdit::textEdited, [this] { controlTextDidChange(); });
  // Needs the layout, the count label and the buttons made above; it gives the count a text before
  // the first delivery.
  updateRows();
  pagestyle::activateLayouts(page);
}

// ---- discovery ----

void ShowDeviceViewController::startSearchDevices() {
  // Set even when no discovery is bound, so backToShowDeviceView() does not try to start it again
  // on each return.
  searching_ = true;
  // Emptied at each start, so history rows changed since the last search are looked up anew.
  historyByIp_.clear();
  if (!env_.startDiscovery) {
    KLOG_INFO("no discovery bound; the list stays as it is");
    return;
  }
  env_.startDiscovery([this](const std::vector<DevicePtr>& list, int status) {
    deviceListDelivered(list, status);
  });
}

// Also empties the list and its rows, so receivers found before a stop are not offered afterwards.
// Callers that restart discovery begin with an empty page.
void ShowDeviceViewController::stopDeviceSearch() {
  searching_ = false;
  if (env_.stopDiscovery) env_.stopDiscovery();
  historyByIp_.clear();
  deviceList_.clear();
  updateRows();
}

void ShowDeviceViewController::deviceListDelivered(const std::vector<DevicePtr>& list, int status) {
  if (status == 1) KLOG_INFO("not get devicelist , wifi close");
  // Only the receivers of this delivery keep their history rows: the cache is no bigger than
  // the list.
  std::unordered_map<std::string, std::optional<krlink::HistoryDeviceList>> known;
  for (const auto& d : list) {
    if (!d || d->mHostIp.empty() || known.count(d->mHostIp)) continue;
    // The lookup goes through the previous cache. If one delivery holds A and B and the next B and
    // C, then B comes from the cache, C is looked up and A is dropped. Null entries, empty
    // addresses and repeats were skipped above.
    known.emplace(d->mHostIp, historyRecord(d->mHostIp));
  }
  historyByIp_ = std::move(known);
  deviceList_ = devicelist::sortedDeviceListForDisplay(
      list,
      [this](const std::string& ip) {
        // The sort reads the cache filled just above, so the comparison itself does not cause
        // store lookups.
        auto it = historyByIp_.find(ip);
        return it != historyByIp_.end() ? it->second : std::nullopt;
      },
      foundation::wallSeconds(),
      [](const std::string& a, const std::string& b) {
        return QString::localeAwareCompare(QString::fromStdString(a), QString::fromStdString(b));
      });
  updateRows();
  // The history page stays where it is; its entries follow what discovery sees.
  if (currentPage() == Page::History && !searchViewPending_) {
    // Leaving here also skips the first-delivery step below. firstDeliveryDone_ stays false, so
    // that step waits for a delivery that arrives while another page is shown.
    if (history_) history_->setOnlineAddresses(onlineAddresses());
    return;
  }

  bool hasNetwork = env_.hasNetwork();
  // This call decides and the code below carries it out: a filled list uses just the page change,
  // while an empty one can also end the connection and stop discovery.
  auto action = devicelist::actionForResult(list.empty(), status, currentPage(), hasNetwork,
                                            searchViewPending_);
  if (!list.empty()) {
    if (action.changePage) {
      searchViewPending_ = false;
      showListPage("<judgeDeviceListIsEmpty> change view");
    }
  } else {
    // The network lines are set before the page is swapped in, so it appears with the current
    // state.
    search_.showNetwork(hasNetwork, env_.networkName());
    if (action.endConnection && flow_->connectedScreen()) {
      flow_->connectedScreen()->cast_disConnectOperator();
    }
    if (action.changePage) {
      showSearchPage(hasNetwork ? "<theLastDeviceIsClose> change view"
                                : "<theLastDeviceIsClose no network> change view");
    }
    // Comes last because it clears the list, the rows and the history cache.
    if (action.stopDiscovery) stopDeviceSearch();
  }
  if (!firstDeliveryDone_) {
    // Set before the calls below, so a delivery that arrives while they run does not repeat them.
    // The step runs once in the life of this controller.
    firstDeliveryDone_ = true;
    auto_->oneDeviceAutoConnect();
    if (env_.firstDelivery) env_.firstDelivery(deviceList_);
  }
}

// ---- rows ----

std::optional<krlink::HistoryDeviceList> ShowDeviceViewController::historyRecord(
    const std::string& ip) {
  auto it = historyByIp_.find(ip);
  // A cached empty record is an answer too: an address without history is not looked up again with
  // each delivery.
  if (it != historyByIp_.end()) return it->second;
  return env_.historyLookup ? env_.historyLookup(ip) : krlink::KRHistoryStore::realm_selectByIp(ip);
}

void ShowDeviceViewController::updateRows() {
  if (!rowsLayout_) return;
  // Rows are dropped from the end and the rest are reused. Going from ten receivers to seven
  // removes the last three rows and gives the first seven new texts.
  while (rows_.size() > deviceList_.size()) {
    rows_.back().view->hide();
    // Deletion waits for the event loop. A click on this row's own button can lead here through
    // the flow and stopDeviceSearch(), and the button must outlive its handler; hide() takes the
    // row off the page at once.
    rows_.back().view->deleteLater();
    rows_.pop_back();
  }
  // A removed row can no longer report that the pointer left it, so its index is dropped here.
  // Otherwise a later row at that index would start out highlighted.
  if (hoveredRow_ >= static_cast<int>(deviceList_.size())) hoveredRow_ = -1;
  for (size_t i = 0; i < rows_.size(); ++i) fillRow(i);
  if (foundCount_) {
    // Counts the whole list, including receivers whose rows are still to be added.
    foundCount_->setText(
        ui::LQ("ShowDevice_FoundCount").replace("%d", QString::number(deviceList_.size())));
  }
  addPendingRows();
}

// Adds at most kRowsPerTurn rows and leaves the rest to a later turn of the main queue. Starting
// from no rows, a list three times that long is complete after three turns. end is capped by the
// list's size, so a list that has shrunk in the meantime adds nothing.
void ShowDeviceViewController::addPendingRows() {
  if (!rowsLayout_) return;
  size_t end = std::min(deviceList_.size(), rows_.size() + kRowsPerTurn);
  for (size_t i = rows_.size(); i < end; ++i) fillRow(i);
  orderTabStops();
  if (rows_.size() >= deviceList_.size() || rowsPending_) return;
  // Keeps a single timer under way. A delivery that arrives during the wait adds a batch of its
  // own but finds this flag set and starts no second timer.
  rowsPending_ = true;
  // A timer, not a plain task: the main queue runs tasks posted while it drains in the same
  // drain, and the window must get its turn in between.
  foundation::DispatchQueue::main().asyncAfter(foundation::milliseconds(1),
                                               [this, alive = std::weak_ptr<int>(alive_)] {
                                                 // The weak pointer expires with the controller, so a
                                                 // timer that fires afterwards returns before
                                                 // touching a member.
                                                 if (!alive.lock()) return;
                                                 rowsPending_ = false;
                                                 addPendingRows();
                                               });
}

// Updates row i if it exists, else appends it. A new row must have i equal to rows_.size(), since
// push_back() has to place it at index i; both callers count upward without gaps. The list entry
// must not be null.
void ShowDeviceViewController::fillRow(size_t i) {
  const std::string& name = deviceList_[i]->mDevicename;
  const std::string& address = deviceList_[i]->mHostIp;
  if (i < rows_.size()) {
    // Row i stays row i (its button connects the receiver listed there): only texts change.
    rows_[i].info->setReceiver(name, address);
    return;
  }
  auto* row = new BriskoDeviceCardRowView(rowsHost_);
  // The row hands this index back in its hover reports, so it has to match the row's place in
  // rows_.
  row->setRow(static_cast<int64_t>(i));
  row->setBriskoHoverDelegate(this);
  row->setBriskoHovered(static_cast<int>(i) == hoveredRow_);
  row->setFixedHeight(kRowHeight);
  auto* info = new DeviceInformationCellView(row);
  // Loaded and scaled for the first row and then shared by the later ones.
  if (rowIcon_.isNull()) {
    rowIcon_ = ui::Assets::imageNamed("BriskodColor Icon")
                   .scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  info->briskoDeviceIconView()->setPixmap(rowIcon_);
  info->setReceiver(name, address);
  ui::theme::styleLabel(info->deviceName(), ui::theme::TextStyle::BodyStrong);
  ui::theme::styleLabel(info->deviceIp(), ui::theme::TextStyle::Caption,
                        ui::theme::Role::TextSecondary);
  auto* connect = new ConnectCellView(row);
  connect->setFixedWidth(109);
  QPushButton* button = connect->connectButton();
  button->setText(ui::LQ("ShowDevice_ConnectButton"));
  ui::setIdentifier(button, "showDevice_connectButton");
  ui::markKeyboardFocus(button);
  auto* cells = new QHBoxLayout(row);
  cells->setContentsMargins(12, 0, 0, 0);
  cells->setSpacing(0);
  cells->addWidget(info, 1);
  cells->addWidget(connect);
  // The index is captured, not the receiver, so a click connects whatever deviceList_ holds at
  // that place by then.
  int index = static_cast<int>(i);
  QObject::connect(button, &QPushButton::clicked,
                   [this, index] { showDevice_connectButtonClickAction(index); });
  rowsLayout_->insertWidget(index, row);
  rows_.push_back({row, button, info});
  // Follows push_back() because the style depends on rowView(index), which is null until the row
  // is in rows_.
  styleConnectButton(button, index);
  info->showDevice_applyBriskoLayoutIfNeeded();
}

// Tab walks the page as it reads: the address field and its button, refresh and history beside
// them, each row's Connect from the top, then the gear in the bottom bar. Rows come and go, so
// this runs again whenever rows are added.
void ShowDeviceViewController::orderTabStops() {
  // The page may not be built yet; without these widgets there is no chain to order.
  if (!field_ || !settingsButton_) return;
  std::vector<QWidget*> chain{field_, ipOrPinButton_, refreshButton_, historyButton_};
  for (const Row& r : rows_) chain.push_back(r.button);
  chain.push_back(settingsButton_);
  for (size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

BriskoDeviceCardRowView* ShowDeviceViewController::rowView(int row) const {
  return row >= 0 && row < rowCount() ? rows_[static_cast<size_t>(row)].view : nullptr;
}

QPushButton* ShowDeviceViewController::connectButton(int row) const {
  return row >= 0 && row < rowCount() ? rows_[static_cast<size_t>(row)].button : nullptr;
}

void ShowDeviceViewController::styleConnectButton(QPushButton* button, int row) {
  if (!button) return;
  auto* rv = rowView(row);
  // A row stands out if the pointer is on it or if it was selected by a click, so the button of a
  // selected row keeps its strong look after the pointer leaves.
  bool emphasised = row == hoveredRow_ || (rv && rv->isSelected());
  button->setProperty("emphasised", emphasised);
  ui::theme::styleButton(
      button, emphasised ? ui::theme::ButtonKind::Primary : ui::theme::ButtonKind::Secondary);
}

// Copes with enter and leave reports in either order. Moving from row 2 to row 5, an early enter
// for 5 restyles 2 and then 5; the late leave for 2 no longer matches hoveredRow_ and is ignored.
void ShowDeviceViewController::deviceCardRowViewDidUpdateHoverForRow(BriskoDeviceCardRowView&,
                                                                     int64_t row, bool hovered) {
  int r = static_cast<int>(row);
  if (hovered) {
    if (r == hoveredRow_) return;
    int previous = hoveredRow_;
    hoveredRow_ = r;
    if (previous >= 0) showDevice_refreshRowHoverStyle(previous);
    showDevice_refreshRowHoverStyle(r);
  } else if (r == hoveredRow_) {
    // Cleared before the restyle, which compares the row with hoveredRow_ to choose its look.
    hoveredRow_ = -1;
    showDevice_refreshRowHoverStyle(r);
  }
}

void ShowDeviceViewController::showDevice_refreshRowHoverStyle(int row) {
  auto* rv = rowView(row);
  // The row may have been removed since it was hovered.
  if (!rv) return;
  rv->setBriskoHovered(row == hoveredRow_);
  styleConnectButton(connectButton(row), row);
}

// ---- connecting ----

void ShowDeviceViewController::showDevice_connectButtonClickAction(int row) {
  // Checked against the list, not the rows, because the list is what gets indexed below.
  if (row < 0 || row >= static_cast<int>(deviceList_.size())) return;
  // Selecting one row deselects the others in the same pass.
  for (int i = 0; i < rowCount(); ++i) rows_[static_cast<size_t>(i)].view->setSelected(i == row);
  flow_->setPresenter(*listWindows_);
  flow_->setTipPrefix("showDev");
  flow_->showDevice_connectButtonClickAction(deviceList_[static_cast<size_t>(row)]);
}

void ShowDeviceViewController::showDevice_ipOrPinButtonClickAction() {
  if (autoComplete_) autoComplete_->close();
  flow_->setPresenter(*listWindows_);
  flow_->setTipPrefix("showDev");
  // Upper case lets a PIN be typed in either case. An empty field is passed on as well, and the
  // judgement is left to the flow.
  flow_->packIpOrPinConnect(field_->text().toUpper().toStdString());
}

void ShowDeviceViewController::show_EnterKeyIsUpOperator(int keyCode) {
  if (keyCode == TextFieldExpand::kReturnKeyCode) showDevice_ipOrPinButtonClickAction();
}

// Arms the one-time flag that the next mouse press in the field uses up to open the suggestions.
void ShowDeviceViewController::show_becomeFirstResponderOperator() { isEditFirstResponser_ = true; }

void ShowDeviceViewController::show_resignFirstResponderOperator() {
  isEditFirstResponser_ = false;
  // An empty field keeps its tip when the focus leaves.
  if (!field_->text().isEmpty()) emptyTip_->hide();
  autoComplete_->close();
}

void ShowDeviceViewController::show_TextFieldMouseDownOperator(QPointF) {
  // Later clicks under the same focus stop here, so they do not reopen a list the user has closed
  // or typed past.
  if (!isEditFirstResponser_) return;
  isEditFirstResponser_ = false;
  fiveConnectedIP_ =
      suggestions::fromHistory(krlink::KRHistoryStore::realm_selectAll_connectByIp());
  autoComplete_->showItems(fiveConnectedIP_);
}

void ShowDeviceViewController::showView_buttonExpand_mouseDownOperator(QPointF) {
  if (env_.openSettings) env_.openSettings(settingsButton_);
}

void ShowDeviceViewController::controlTextDidChange() {
  // Needs no null check, as the flow is made in the constructor and lives until the destructor.
  // During an attempt the edit is undone by writing back the remembered text.
  if (flow_->isAttemptInProgress()) {
    field_->setText(QString::fromStdString(tmpEditVal_));
    return;
  }
  emptyTip_->hide();
  // On a refusal the suggestions stay as they were; otherwise they are filtered from the copy made
  // when the field was first clicked.
  if (!PinOrIpFormatter::acceptTypedText(field_, tmpEditVal_)) return;
  autoComplete_->showItems(suggestions::matching(fiveConnectedIP_, field_->text().toStdString()));
}

void ShowDeviceViewController::showDevice_listRefreshButtonClickAction() {
  // Stopping first empties the list and the history cache, so the rows vanish until the new search
  // delivers.
  stopDeviceSearch();
  startSearchDevices();
}

void ShowDeviceViewController::showConnectingOverlay(const std::string& identifier) {
  view();
  // Kept for connectingCancelTapped(), which tells from it which kind of attempt to cancel.
  overlayIdentifier_ = identifier;
  // Whom it connects to: the receiver's name, else the address typed.
  const krlink::DevicePtr device = flow_ ? flow_->chosenDevice() : nullptr;
  QString name = device ? ui::peerLine(device->mDevicename) : QString();
  // Without a usable name the host address stands in. With no chosen receiver the text stays empty
  // and the line is hidden below.
  if (name.isEmpty() && device) name = QString::fromStdString(device->mHostIp);
  static_cast<ui::ElidedLabel*>(overlaySubtitle_)->setWholeText(name);
  overlaySubtitle_->setVisible(!overlaySubtitle_->text().isEmpty());
  overlayBusy_->startAnimation();
  contentStack_->setCurrentWidget(overlay_);
}

void ShowDeviceViewController::hideConnectingOverlay() {
  // Can be called before the page is built, so both pointers are checked.
  if (overlayBusy_) overlayBusy_->stopAnimation();
  if (contentStack_) contentStack_->setCurrentIndex(0);
}

void ShowDeviceViewController::connectingCancelTapped() {
  // An attempt by typed address is cancelled differently from one by list row, and the overlay's
  // identifier is what tells them apart here.
  bool byIp = overlayIdentifier_ == "showDev_ByIpConnect";
  hideConnectingOverlay();
  flow_->showDev_cancelButtonClickOperator(byIp);
}

// ---- pages ----

Page ShowDeviceViewController::currentPage() const {
  // The answer comes from the widget in the window, not from a stored page. The known pages are
  // compared first, so one of them counts as shown even while the flow says Connected. Content
  // that matches nothing counts as History, and an empty window as IpPin.
  QWidget* content = KorviaGlobalUI::contentView();
  if (content && content == view_.data()) return Page::List;
  // Asks isViewLoaded() first, because view() would build the search page as a side effect of a
  // plain question.
  if (content && search_.isViewLoaded() && content == search_.view()) return Page::IpPin;
  if (content && history_ && content == history_->view()) return Page::History;
  if (flow_ && flow_->state() == ConnectState::Connected) return Page::Connected;
  return content ? Page::History : Page::IpPin;
}

void ShowDeviceViewController::refreshNetworkStatus() {
  if (!bottomBar_) return;
  bool has = env_.hasNetwork();
  std::string name = env_.networkName();
  // The Wi-Fi network's name where NetworkManager gives it, else "Wi-Fi" or "Ethernet".
  QString label = name.empty() ? ui::LQ("Welcome_WiFiConnected") : QString::fromStdString(name);
  bottomBar_->setNetwork(has ? networkKind(name) : ui::BottomBar::Network::None,
                         has ? label : QString());
}

void ShowDeviceViewController::showListPage(const char* reason) {
  // Builds the page if needed; the lines below use its widgets without checks.
  view();
  autoComplete_->close();
  refreshNetworkStatus();
  emptyTip_->hide();
  field_->clear();
  tmpEditVal_.clear();
  // Does nothing on a search page that was never built.
  search_.stopAnimation();
  KorviaGlobalUI::setContentView(view_);
  KLOG_INFO("%s", reason);
}

void ShowDeviceViewController::showSearchPage(const char* reason) {
  // The list page may not be built at this point, so its suggestion list may be null.
  if (autoComplete_) autoComplete_->close();
  // Builds the search page and empties its field before it becomes visible; the animation starts
  // once it is in the window.
  search_.prepareToShow();
  KorviaGlobalUI::setContentView(search_.view());
  search_.startAnimation();
  KLOG_INFO("%s", reason);
}

void ShowDeviceViewController::returnAfterDisconnect() {
  krlink::KorviaGlobal::setServerType(-1);
  refreshNetworkStatus();
  bool hasNetwork = env_.hasNetwork();
  // Discovery restarts in both cases, before a page is chosen, so a page shown now can be replaced
  // by a later delivery.
  startSearchDevices();
  if (!hasNetwork) {
    search_.showNetwork(false, "");
    // Without a network there is nothing to connect to, so the search box goes;
    // handleNetworkReaction() shows it again when a network is present.
    search_.setBriskoIpOrPinSearchVisible(false);
    showSearchPage("<disConnectOperator> No wifi change view");
    return;
  }
  // Tests what the list holds right now. If stopDeviceSearch() emptied it for the attempt, the
  // search page comes first and the next filled delivery can bring the list back.
  if (!deviceList_.empty()) {
    showListPage("<disConnectOperator> has device change view");
  } else {
    search_.showNetwork(true, env_.networkName());
    showSearchPage("<disConnectOperator> no device change view");
  }
}

void ShowDeviceViewController::showConnectionLost(const std::string& receiverName) {
  showConnectionNotice(ui::Localization::format("ShowDevice_ConnectionLost",
                                                {ui::peerNameInSentence(receiverName)}));
}

void ShowDeviceViewController::showConnectionNotice(const std::string& text) {
  // Replaces just the connection's text. The text about the share has its own slot, so both can be
  // shown together.
  noticeConnection_ = text;
  sayNotice();
}

void ShowDeviceViewController::showSharingEndedNotice() {
  noticeShare_ = ui::L("Cast_EndedNotAnswering");
  sayNotice();
}

void ShowDeviceViewController::sayNotice() {
  if (!lostNotice_) return;
  // The share's end first, as it came first.
  std::string text = noticeShare_;
  // The space is added when both texts are there, so a single text has no stray blank before or
  // after it.
  if (!text.empty() && !noticeConnection_.empty()) text += " ";
  text += noticeConnection_;
  // Said on both pages: discovery may swap one for the other at any moment (the lost receiver
  // leaves the list), and the word stays until the user dismisses it or connects again.
  lostNotice_->say(text);
  // Dismissing the notice on the search page clears it on the list page as well, through the same
  // call.
  search_.showConnectionLost(text, [this] { hideConnectionLost(); });
  // The list says it even when the receiver is gone from it; without a network the search
  // page's own no-network state is the truer page.
  if (currentPage() == devicelist::Page::IpPin && env_.hasNetwork()) {
    showListPage("<disConnectOperator> connection lost");
  }
}

void ShowDeviceViewController::hideConnectionLost() {
  // Both slots are emptied along with the labels; otherwise the next notice would bring the
  // dismissed text back.
  noticeShare_.clear();
  noticeConnection_.clear();
  if (lostNotice_) lostNotice_->clear();
  search_.hideConnectionLost();
}

void ShowDeviceViewController::startNetworkPathMonitor() {
  // A second call keeps the running monitor and its state.
  if (netMonitor_) return;
  NetworkChangeMonitor::Environment env;
  env.interfaces = env_.networkInterfaces;
  env.isCasting = env_.isCasting;
  // Connected as the pages know it: the flow handed a connection to the connected screen and
  // has not had it back.
  env.isConnected = [this] { return flow_ && flow_->state() == ConnectState::Connected; };
  netMonitor_ = std::make_unique<NetworkChangeMonitor>(
      env,
      [this](NetworkReaction r, const NetworkSnapshot& now) { handleNetworkReaction(r, now); });
  // Started once the monitor is stored, so netMonitor_ is already set if a reaction comes at once.
  netMonitor_->start();
}

// Two reactions need no page change and return early. ConnectionLeftBehind ends the connection and
// then continues as NetworkPresent, so the steps for a new network are written once.
void ShowDeviceViewController::handleNetworkReaction(NetworkReaction reaction,
                                                     const NetworkSnapshot& now) {
  if (reaction == NetworkReaction::ConnectionKept) {
    KLOG_INFO("[net-change] still on the connection's network: the connection stays");
    return;
  }
  if (reaction == NetworkReaction::NameLearned) {
    KLOG_INFO("[net-change] the Wi-Fi network's name is known now: the same network");
    refreshNetworkStatus();
    if (search_.isViewLoaded()) search_.showNetwork(true, now.ssid);
    return;
  }
  if (reaction == NetworkReaction::ConnectionLeftBehind) {
    // The connection stands on the network this computer has left: it ends (its goodbyes go
    // out, its channels close) before any page can list the receiver again, and the page
    // where the user lands says why.
    krlink::DevicePtr receiver = krlink::DataManage::sharedDataManage().curConnectDevice();
    // The name is copied before the disconnect below, so the notice does not depend on what
    // becomes of the current receiver. With no receiver it is empty.
    const std::string name = receiver ? receiver->mDevicename : std::string();
    KLOG_INFO("[net-change] on another network: the connection ends");
    if (flow_->connectedScreen()) flow_->connectedScreen()->cast_disConnectOperator();
    showConnectionNotice(
        ui::Localization::format("ShowDevice_NetworkLeftFormat", {ui::peerNameInSentence(name)}));
    // From here on it counts as a plain arrival on a network: the search page comes up and
    // discovery starts over.
    reaction = NetworkReaction::NetworkPresent;
  }
  if (reaction == NetworkReaction::NetworkPresent) {
    search_.showNetwork(true, now.ssid);
    search_.setBriskoIpOrPinSearchVisible(true);
    showSearchPage("<handleNetworkChange connected> change view");
    // The stop clears receivers found on the earlier network before the new search begins.
    stopDeviceSearch();
    startSearchDevices();
  } else if (reaction == NetworkReaction::NoNetwork) {
    // The connection is ended here if no other page is in front, which is when currentPage()
    // reports Connected.
    if (currentPage() == Page::Connected && flow_->connectedScreen()) {
      flow_->connectedScreen()->cast_disConnectOperator();
    }
    search_.showNetwork(false, "");
    search_.setBriskoIpOrPinSearchVisible(false);
    showSearchPage("<handleNetworkChange disconnected> change view");
    // Discovery stays off until a network is back; the NetworkPresent branch starts it again.
    stopDeviceSearch();
  }
}

void ShowDeviceViewController::showDevice_historyListAboveButtonClickAction() {
  if (autoComplete_) autoComplete_->close();
  HistoryDeviceViewController::Environment historyEnv;
  // The history page gets the same hooks as this one, so both report the same network and open the
  // same settings.
  historyEnv.hasNetwork = env_.hasNetwork;
  historyEnv.networkName = env_.networkName;
  historyEnv.openSettings = env_.openSettings;
  // A new page is made for each opening and replaces the one held before.
  history_ = std::make_unique<HistoryDeviceViewController>(historyEnv);
  KorviaGlobalUI::setContentView(history_->view());
  KLOG_INFO("<showDevice_historyListAboveButtonClickAction> change view");
  history_->setHistoryDeviceDelegate(this);
  // Discovery goes on under the history page: its entries say which receivers it sees now.
  history_->setOnlineAddresses(onlineAddresses());
}

// Follows the display order of the list and skips null entries; repeated addresses are kept.
std::vector<std::string> ShowDeviceViewController::onlineAddresses() const {
  std::vector<std::string> out;
  for (const auto& d : deviceList_)
    if (d) out.push_back(d->mHostIp);
  return out;
}

void ShowDeviceViewController::connectHistoryEntry(const krlink::HistoryDeviceList& entry) {
  // Back on the list page, whose overlay shows the attempt; then as a typed address.
  backToShowDeviceView();
  flow_->setPresenter(*listWindows_);
  flow_->setTipPrefix("showDev");
  // Takes the same path as a picked suggestion, with the stored address and name in place of the
  // typed ones.
  flow_->connectSuggestion({entry.deviceIp, entry.deviceName});
}

void ShowDeviceViewController::backToShowDeviceView() {
  showListPage("<backToShowDeviceView> change view");
  // Starts discovery just when it is off: a search still running keeps its list and its history
  // cache.
  if (!searching_) startSearchDevices();
}

void ShowDeviceViewController::connectOperator(const krlink::DevicePtr& device) {
  // Set again on each call, since the search page may have been the last to use the flow.
  flow_->setPresenter(*listWindows_);
  flow_->setTipPrefix("showDev");
  flow_->connectOperator(device);
}

}  // namespace korvia
