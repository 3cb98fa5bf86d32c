/*
 * Shows the stored connection history as a page of clickable rows. The first call of view() builds
 * the widgets, starts the search timer and loads the rows, in that order. reloadHistory fills
 * shown_, stateLabels_ and rowViews_ in step, so one index means the same entry in all three. New
 * online addresses repaint the labels without rebuilding the rows, and a click passes the entry to
 * the delegate.
 */
#include "connect/HistoryDeviceViewController.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "connect/DeviceCellViews.h"
#include "connect/PageBackground.h"
#include "connect/PageStyle.h"
#include "connect/TableRowView.h"
#include "link/channel/UsageHistory.h"
#include "link/store/KRHistoryStore.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Scheduler.h"
#include "platform/ui/Assets.h"
#include "platform/ui/BottomBar.h"
#include "platform/ui/FocusMark.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/ScrollArea.h"
#include "platform/ui/Theme.h"

namespace korvia {

// Sorts, then filters, then cuts. Filtering before the cut lets older entries move up: of seven
// entries with one found now, six remain and the five newest are returned, whereas cutting first
// could leave four.
std::vector<krlink::HistoryDeviceList> HistoryDeviceViewController::rowsToShow(
    std::vector<krlink::HistoryDeviceList> all, const std::vector<std::string>& found) {
  // The stable sort keeps entries with equal times in the order they were passed in, so rows do
  // not swap places between reloads of the same data.
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.timeInterval > b.timeInterval; });
  std::erase_if(all, [&](const auto& r) {
    return std::find(found.begin(), found.end(), r.deviceIp) != found.end();
  });
  if (all.size() > static_cast<size_t>(kMaxRows)) all.resize(kMaxRows);
  return all;
}

HistoryDeviceViewController::HistoryDeviceViewController(Environment environment)
    : env_(std::move(environment)) {
  stopObservation_ = foundation::NotificationCenter::defaultCenter().addObserver(
      "historyDeviceStopSearch", [this](const auto&) { stopDeviceSearch(); });
}

// A page that was put into a parent belongs to that parent, so only a parentless one is deleted
// here. view_ is a QPointer and reads null if the page is already gone, which prevents a second
// delete.
HistoryDeviceViewController::~HistoryDeviceViewController() {
  if (timer_) timer_->invalidate();
  if (view_ && !view_->parent()) delete view_.data();
}

namespace {
// Installed on the page, it sees key presses sent to the page itself and those its child widgets
// leave unhandled, since Qt passes these up to the parent. It clicks the button rather than
// calling the controller, so Escape and the button share one path. As a child of the page, it is
// destroyed with it.
class EscapeGoesBack : public QObject {
 public:
  EscapeGoesBack(QObject* parent, QPushButton* back) : QObject(parent), back_(back) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
    back_->click();
    return true;
  }

 private:
  QPushButton* back_;
};
}  // namespace

// build() has to run first because reloadHistory adds rows to the layout it creates. If the page's
// parent has deleted it, view_ is null again and the next call builds a new one.
QWidget* HistoryDeviceViewController::view() {
  if (!view_) {
    build();
    startSearchDevices();
    reloadHistory();
  }
  return view_;
}

void HistoryDeviceViewController::build() {
  auto* page = new PageBackground;
  view_ = page;
  ui::setIdentifier(page, "HistoryDeviceView");
  page->resize(960, 576);
  page->setMinimumSize(960, 576);

  // Title bar: the way back, the page's title, Refresh at the right end.
  titleBar_ = new QWidget(page);
  titleBar_->setObjectName("historyDevice_titleBar");
  back_ = new QPushButton(ui::LQ("Back"), titleBar_);
  ui::setIdentifier(back_, "historyDevice_historyListAboveButton");
  back_->setFixedHeight(36);
  back_->setMinimumWidth(pagestyle::textButtonWidth(back_));
  ui::theme::styleButton(back_, ui::theme::ButtonKind::Secondary);
  ui::markKeyboardFocus(back_);
  title_ = new QLabel(ui::LQ("ShowDevice_HistoryAboveButton"), titleBar_);
  ui::theme::styleLabel(title_, ui::theme::TextStyle::Title);
  title_->setObjectName("historyDevice_title");
  refresh_ = new QPushButton(ui::LQ("ShowDevice_RefreshButton"), titleBar_);
  ui::setIdentifier(refresh_, "historyDevice_listRefreshButton");
  refresh_->setFixedHeight(36);
  refresh_->setMinimumWidth(97);
  ui::theme::styleButton(refresh_, ui::theme::ButtonKind::Secondary);
  ui::markKeyboardFocus(refresh_);
  auto* bar = new QHBoxLayout(titleBar_);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->setSpacing(12);
  bar->addWidget(back_);
  bar->addWidget(title_);
  bar->addStretch();
  bar->addWidget(refresh_);

  // The entries, or the empty state in their place.
  historyBox_ = new QWidget(page);
  historyBox_->setObjectName("historyDevice_historyDeviceBox");
  historyStack_ = new QStackedLayout(historyBox_);
  auto* scroll = ui::plainScrollArea();
  historyRows_ = new QWidget;
  historyRows_->setObjectName("historyDevice_historyDeviceTableView");
  // The selector names this one widget, so the transparent background is not inherited by the rows
  // inside it.
  historyRows_->setStyleSheet("#historyDevice_historyDeviceTableView{background: transparent;}");
  // The entries stand on the page's own colour.
  historyRows_->setProperty("korviaBackground", ui::theme::color(ui::theme::Role::Window));
  historyLayout_ = new QVBoxLayout(historyRows_);
  historyLayout_->setContentsMargins(0, 0, 0, 0);
  historyLayout_->setSpacing(0);
  scroll->setWidget(historyRows_);
  // This has to follow setWidget, which switches auto-fill on for the widget it is given.
  historyRows_->setAutoFillBackground(false);  // the entries stand on the page
  // The scroll area must be added before the empty state: reloadHistory selects it as widget 0 of
  // the stack.
  historyStack_->addWidget(scroll);
  emptyState_ = new QWidget;
  emptyLabel_ = new QLabel(ui::LQ("HistoryDevice_HistoryDeviceEmptyLabel"), emptyState_);
  ui::theme::styleLabel(emptyLabel_, ui::theme::TextStyle::Body, ui::theme::Role::TextSecondary);
  emptyLabel_->setAlignment(Qt::AlignCenter);
  auto* empty = new QVBoxLayout(emptyState_);
  empty->addWidget(emptyLabel_, 0, Qt::AlignCenter);
  historyStack_->addWidget(emptyState_);

  bottomBar_ = new ui::BottomBar(page);
  QAbstractButton* gear = bottomBar_->gearButton();
  ui::setIdentifier(gear, "historyViewSetButton");
  QObject::connect(gear, &QAbstractButton::clicked, [this, gear] {
    if (env_.openSettings) env_.openSettings(gear);
  });
  // The network is read once, while the page is built. Without a hasNetwork callback the bar shows
  // no network and an empty text.
  const bool has = env_.hasNetwork && env_.hasNetwork();
  const std::string name = env_.networkName ? env_.networkName() : std::string();
  // Without a wired callback the name decides: "Ethernet" counts as wired, and any other name,
  // even an empty one, as Wi-Fi.
  const bool wired = env_.wired ? env_.wired() : name == "Ethernet";
  bottomBar_->setNetwork(
      !has ? ui::BottomBar::Network::None
           : (wired ? ui::BottomBar::Network::Wired : ui::BottomBar::Network::WiFi),
      !has ? QString()
           : (name.empty() ? ui::LQ("Welcome_WiFiConnected") : QString::fromStdString(name)));

  auto* content = new QVBoxLayout;
  content->setContentsMargins(16, 8, 16, 10);
  content->setSpacing(0);
  content->addWidget(titleBar_);
  content->addSpacing(15);
  content->addWidget(historyBox_, 1);
  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  pageLayout->setSpacing(0);
  pageLayout->addLayout(content, 1);
  pageLayout->addWidget(bottomBar_);

  QObject::connect(back_, &QPushButton::clicked,
                   [this] { historyDevice_historyListAboveButtonClickAction(); });
  // Escape anywhere on the page goes back, as the back button does.
  page->installEventFilter(new EscapeGoesBack(page, back_));
  // Stopping comes first because startSearchDevices returns at once while a timer exists. The rows
  // are not reloaded here.
  QObject::connect(refresh_, &QPushButton::clicked, [this] {
    stopDeviceSearch();
    startSearchDevices();
  });
  orderTabStops();
}

QWidget* HistoryDeviceViewController::bottomBar() const { return bottomBar_; }

// Null until the page has been built.
QAbstractButton* HistoryDeviceViewController::settingsButton() const {
  return bottomBar_ ? bottomBar_->gearButton() : nullptr;
}

// Tab reads the page as it stands: back and Refresh in the title bar, then the gear.
void HistoryDeviceViewController::orderTabStops() {
  QWidget::setTabOrder(back_, refresh_);
  QWidget::setTabOrder(refresh_, bottomBar_->gearButton());
}

// Replaces all rows with the current content of the store. It needs the layout made by build(), so
// view() must have been called before. The found list is empty here, so no entry is left out for
// being online.
void HistoryDeviceViewController::reloadHistory() {
  shown_ = rowsToShow(krlink::KRHistoryStore::realm_selectAll(), {});
  size_t n = shown_.size();
  std::printf("count:%zu\n", n);

  // The lists are emptied before the widgets go, so stateLabel() and rowView() cannot return a row
  // that is about to be deleted.
  stateLabels_.clear();
  rowViews_.clear();
  while (auto* item = historyLayout_->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      // The old row is hidden now because deleteLater waits for the event loop. Deferring the
      // deletion matters when a reload is triggered from a row's own click handler, which would
      // otherwise still be running in a deleted object.
      old->hide();
      old->deleteLater();
    }
    // takeAt hands over the layout item but not its widget, so the two are released separately.
    // The trailing stretch has an item and no widget.
    delete item;
  }
  for (size_t i = 0; i < n; ++i) {
    const auto& r = shown_[i];
    auto* row = new TableRowView(historyRows_, static_cast<int64_t>(i));
    row->setFixedHeight(static_cast<int>(kHistoryRowHeight));
    auto* info = new DeviceInformationCellView(row);
    info->setCardGap(0);
    info->setReceiver(r.deviceName, r.deviceIp);
    info->briskoDeviceIconView()->setPixmap(
        ui::Assets::imageNamed("BriskodColor Icon")
            .scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    ui::theme::styleLabel(info->deviceName(), ui::theme::TextStyle::BodyStrong);
    ui::theme::styleLabel(info->deviceIp(), ui::theme::TextStyle::Caption,
                          ui::theme::Role::TextSecondary);
    // The elapsed time is worked out when the row is made and stays as it is until the next
    // reload.
    auto* since = new QLabel(
        QString::fromStdString(krlink::channel::usageHistory(
            r.timeInterval, [](std::string_view key) { return ui::L(std::string(key)); })),
        row);
    ui::theme::styleLabel(since, ui::theme::TextStyle::Caption, ui::theme::Role::TextSecondary);
    auto* offline = new QLabel(ui::LQ("Timestamp_offLine"), row);
    ui::theme::styleLabel(offline, ui::theme::TextStyle::Caption, ui::theme::Role::TextSecondary);
    offline->setObjectName("historyStateLabel");
    stateLabels_.push_back(offline);
    rowViews_.push_back(row);
    // A click anywhere on the entry connects to it.
    row->setCursor(Qt::PointingHandCursor);
    ui::setIdentifier(row, "historyRow" + std::to_string(i));
    // The row keeps its index, not a copy of the entry. The index fits shown_ because both are
    // replaced together.
    row->onClick = [this, i] { historyRowClicked(i); };
    auto* cells = new QHBoxLayout(row);
    cells->setContentsMargins(0, 0, 12, 0);
    cells->addWidget(info, 1);
    cells->addWidget(since);
    cells->addSpacing(24);
    cells->addWidget(offline);
    historyLayout_->addWidget(row);
  }
  historyLayout_->addStretch();
  // New rows start as offline; this applies the addresses remembered in online_, so a reload does
  // not lose the online state.
  refreshStateLabels();
  historyStack_->setCurrentWidget(n > 0 ? historyStack_->widget(0) : emptyState_);
}

// The addresses are stored even when there are no rows yet, and the next reload applies them.
void HistoryDeviceViewController::setOnlineAddresses(std::vector<std::string> addresses) {
  online_ = std::move(addresses);
  refreshStateLabels();
}

void HistoryDeviceViewController::refreshStateLabels() {
  for (size_t i = 0; i < stateLabels_.size() && i < shown_.size(); ++i) {
    // Entries match by exact address text, so a receiver whose address has changed since the last
    // connection shows as offline.
    const bool online =
        std::find(online_.begin(), online_.end(), shown_[i].deviceIp) != online_.end();
    stateLabels_[i]->setText(ui::LQ(online ? "HistoryDevice_Online" : "Timestamp_offLine"));
    ui::setTextColour(stateLabels_[i], ui::theme::color(online ? ui::theme::Role::Success
                                                               : ui::theme::Role::TextSecondary));
  }
}

// An index past the end or a missing delegate makes the click do nothing.
void HistoryDeviceViewController::historyRowClicked(size_t i) {
  if (i >= shown_.size() || !delegate_) return;
  delegate_->connectHistoryEntry(shown_[i]);
}

void HistoryDeviceViewController::startSearchDevices() {
  KLOG_INFO("HistoryDeviceView:startSearch");
  // One timer at a time: a second start would otherwise replace the handle without invalidating
  // the first timer.
  if (timer_) return;
  // The history manager's search delivers nothing here; the found table is emptied at every
  // reconciliation tick.
  timer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(), foundation::seconds(9.0),
                                       true, [] {});
}

// Can be called repeatedly. Dropping the handle is what makes isSearching() false and lets a later
// start make a new timer.
void HistoryDeviceViewController::stopDeviceSearch() {
  KLOG_INFO("HistoryDeviceView:stopSearch");
  if (timer_) timer_->invalidate();
  timer_.reset();
}

void HistoryDeviceViewController::historyDevice_historyListAboveButtonClickAction() {
  foundation::NotificationCenter::defaultCenter().post("backToShowDeviceView");
  stopDeviceSearch();
}

}  // namespace korvia
