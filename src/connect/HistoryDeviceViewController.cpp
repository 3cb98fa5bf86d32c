#include "connect/HistoryDeviceViewController.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "connect/DeviceCellViews.h"
#include "connect/PageStyle.h"
#include "connect/TableRowView.h"
#include "link/channel/UsageHistory.h"
#include "link/store/KRHistoryStore.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Scheduler.h"
#include "platform/ui/Assets.h"
#include "platform/ui/FocusMark.h"
#include "platform/ui/Identifiers.h"

namespace korvia {

std::optional<HistoryDeviceViewController::Layout> HistoryDeviceViewController::layoutFor(
    size_t n) {
  // Each row fewer gives the found section 50 points more (52 for the first).
  static const double historyY[] = {262, 469, 417, 367, 317};
  if (n > 4) return std::nullopt;
  double y = historyY[n];
  Layout l;
  l.historyBox = {0, y, 960, 576 - y};
  l.foundBox = {0, 0, 960, y};
  l.foundTitle = {0, y - 80, 960, 20};
  l.refreshButton = {893, y - 47, 40, 24};
  l.backButton = {342, y - 28, 276, 24};
  l.foundScroll = {156, 68, 550, y - 163};
  return l;
}

std::vector<krlink::HistoryDeviceList> HistoryDeviceViewController::rowsToShow(
    std::vector<krlink::HistoryDeviceList> all, const std::vector<std::string>& found) {
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.timeInterval > b.timeInterval; });
  std::erase_if(all, [&](const auto& r) {
    return std::find(found.begin(), found.end(), r.deviceIp) != found.end();
  });
  if (all.size() > static_cast<size_t>(kMaxRows)) all.resize(kMaxRows);
  return all;
}

HistoryDeviceViewController::HistoryDeviceViewController() {
  stopObservation_ = foundation::NotificationCenter::defaultCenter().addObserver(
      "historyDeviceStopSearch", [this](const auto&) { stopDeviceSearch(); });
}

HistoryDeviceViewController::~HistoryDeviceViewController() {
  if (timer_) timer_->invalidate();
  if (view_ && !view_->parent()) delete view_.data();
}

namespace {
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

QWidget* HistoryDeviceViewController::view() {
  if (!view_) {
    build();
    startSearchDevices();
    reloadHistory();
  }
  return view_;
}

void HistoryDeviceViewController::build() {
  auto* page = new QWidget;
  view_ = page;
  ui::setIdentifier(page, "HistoryDeviceView");
  page->setFixedSize(960, 576);
  auto* history = new ui::StyledView(page);
  history->setBackgroundColor(QColor(244, 246, 246));
  historyBox_ = history;
  auto* found = new ui::StyledView(page);
  found->setBackgroundColor(Qt::white);
  foundBox_ = found;

  historyRows_ = new QWidget(history);
  historyLayout_ = new QVBoxLayout(historyRows_);
  historyLayout_->setContentsMargins(156, 12, 156, 0);
  historyLayout_->setSpacing(0);
  emptyLabel_ = ui::textLabel(history, ui::LQ("HistoryDevice_HistoryDeviceEmptyLabel"), 14,
                              QFont::Normal, QColor(140, 150, 157));
  emptyLabel_->setAlignment(Qt::AlignCenter);

  back_ = new QPushButton(ui::LQ("ShowDevice_HistoryAboveButton"), found);
  ui::setIdentifier(back_, "historyDevice_historyListAboveButton");
  back_->setFlat(true);
  ui::markKeyboardFocus(back_);
  foundTitle_ = ui::textLabel(found, ui::LQ("ShowDevice_ListTittle"), 15, QFont::DemiBold,
                              QColor(26, 30, 33));
  foundTitle_->setAlignment(Qt::AlignCenter);
  refresh_ = new QPushButton(ui::LQ("ShowDevice_RefreshButton"), found);
  ui::setIdentifier(refresh_, "historyDevice_listRefreshButton");
  ui::markKeyboardFocus(refresh_);

  QObject::connect(back_, &QPushButton::clicked,
                   [this] { historyDevice_historyListAboveButtonClickAction(); });
  // Escape anywhere on the page goes back, as the back button does.
  page->installEventFilter(new EscapeGoesBack(page, back_));
  QObject::connect(refresh_, &QPushButton::clicked, [this] {
    stopDeviceSearch();
    startSearchDevices();
  });
}

void HistoryDeviceViewController::reloadHistory() {
  shown_ = rowsToShow(krlink::KRHistoryStore::realm_selectAll(), {});
  size_t n = shown_.size();
  std::printf("count:%zu\n", n);
  // Frames: the layout for n rows, or the designed one (that of 4 rows, one row lower).
  auto layout = layoutFor(std::min<size_t>(n, 4)).value();
  if (n > 4) {
    layout.historyBox = {0, 267, 960, 309};
    layout.foundBox = {0, 0, 960, 267};
    layout.foundTitle = {0, 187, 960, 20};
    layout.refreshButton = {893, 220, 40, 24};
    layout.backButton = {342, 239, 276, 24};
    layout.foundScroll = {156, 68, 550, 104};
  }
  ui::setFrame(historyBox_, layout.historyBox);
  ui::setFrame(foundBox_, layout.foundBox);
  ui::Rect title = layout.foundTitle;
  title.y -= layout.foundBox.y;
  ui::setFrame(foundTitle_, title);
  ui::setFrame(refresh_, {layout.refreshButton.x - 40, layout.refreshButton.y, 80, 24});
  ui::setFrame(back_, layout.backButton);
  historyRows_->setGeometry(0, 0, 960, static_cast<int>(layout.historyBox.height));
  emptyLabel_->setGeometry(0, 0, 960, static_cast<int>(layout.historyBox.height));

  stateLabels_.clear();
  rowViews_.clear();
  while (auto* item = historyLayout_->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      old->hide();
      old->deleteLater();
    }
    delete item;
  }
  for (size_t i = 0; i < n; ++i) {
    const auto& r = shown_[i];
    auto* row = new TableRowView(historyRows_);
    row->setFixedHeight(static_cast<int>(kHistoryRowHeight));
    auto* info = new DeviceInformationCellView(row);
    info->deviceName()->setText(QString::fromStdString(r.deviceName));
    info->deviceIp()->setText(QString::fromStdString(r.deviceIp));
    info->briskoDeviceIconView()->setPixmap(
        ui::Assets::imageNamed("BriskodColor Icon")
            .scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto* since = ui::textLabel(
        row,
        QString::fromStdString(krlink::channel::usageHistory(
            r.timeInterval, [](std::string_view key) { return ui::L(std::string(key)); })),
        12, QFont::Normal, QColor(140, 150, 157));
    auto* offline =
        ui::textLabel(row, ui::LQ("Timestamp_offLine"), 12, QFont::Normal, QColor(185, 191, 196));
    offline->setObjectName("historyStateLabel");
    stateLabels_.push_back(offline);
    rowViews_.push_back(row);
    // A click anywhere on the entry connects to it.
    row->setCursor(Qt::PointingHandCursor);
    ui::setIdentifier(row, "historyRow" + std::to_string(i));
    row->onClick = [this, i] { historyRowClicked(i); };
    auto* cells = new QHBoxLayout(row);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->addWidget(info, 1);
    cells->addWidget(since);
    cells->addSpacing(24);
    cells->addWidget(offline);
    historyLayout_->addWidget(row);
  }
  historyLayout_->addStretch();
  refreshStateLabels();
  historyRows_->setVisible(n > 0);
  emptyLabel_->setVisible(n == 0);
}

void HistoryDeviceViewController::setOnlineAddresses(std::vector<std::string> addresses) {
  online_ = std::move(addresses);
  refreshStateLabels();
}

void HistoryDeviceViewController::refreshStateLabels() {
  for (size_t i = 0; i < stateLabels_.size() && i < shown_.size(); ++i) {
    const bool online =
        std::find(online_.begin(), online_.end(), shown_[i].deviceIp) != online_.end();
    stateLabels_[i]->setText(ui::LQ(online ? "HistoryDevice_Online" : "Timestamp_offLine"));
    ui::setTextColour(stateLabels_[i], online ? QColor(23, 191, 117) : QColor(185, 191, 196));
  }
}

void HistoryDeviceViewController::historyRowClicked(size_t i) {
  if (i >= shown_.size() || !delegate_) return;
  delegate_->connectHistoryEntry(shown_[i]);
}

void HistoryDeviceViewController::startSearchDevices() {
  KLOG_INFO("HistoryDeviceView:startSearch");
  if (timer_) return;
  // The history manager's search delivers nothing here; the found table is emptied at every
  // reconciliation tick.
  timer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(), foundation::seconds(9.0),
                                       true, [] {});
}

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
