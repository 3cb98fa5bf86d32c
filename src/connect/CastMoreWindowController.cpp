/*
 * Runs a picker window that lists discovered receivers other than the connected one and lets the
 * user tick several. Discovery deliveries fill rows_, ticks are kept as addresses in ticked_, and
 * reloadTable rebuilds the row widgets from both. Opening the window reloads the ticks from
 * CastMoreListManager; confirming closes it and tells the delegate, and updateListForConfirmClick
 * writes the ticks back. The discovery functions must be set before startSearchDevices, which
 * otherwise only records the connected address. Losing focus closes the window unless the pointer
 * is over one button area of the main window.
 */
#include "connect/CastMoreWindowController.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <set>

#include "connect/DeviceCellViews.h"
#include "connect/TableRowView.h"
#include "link/CastMoreListManager.h"
#include "link/DataManage.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Assets.h"
#include "platform/ui/DialogFrame.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/ScrollArea.h"
#include "platform/ui/Theme.h"
#include "platform/ui/WindowController.h"
#include "shell/KorviaGlobalUI.h"

namespace korvia {

namespace {
std::unique_ptr<CastMoreWindowController>& castMoreWindowControllerInstance() {
  return ui::windowHolder<CastMoreWindowController>();
}

// Focus loss of the picker's window (it deactivates when another window takes over).
class ResignWatch : public QObject {
 public:
  // The watched window is also the parent, so the filter is deleted together with it.
  ResignWatch(QWidget* w, CastMoreWindowController* picker) : QObject(w), picker_(picker) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::WindowDeactivate) {
      QRect main;
      int screenHeight = 0;
      if (QScreen* s = QGuiApplication::primaryScreen()) screenHeight = s->geometry().height();
      if (QMainWindow* w = KorviaGlobalUI::getOnlyWindow()) {
        QRect g = w->frameGeometry();
        // Flips Qt's top-left coordinates to a bottom-left origin. On a 1080-high screen, a window
        // at y 100 with height 700 has bottom() 799, so its flipped y is 280.
        main = QRect(g.x(), screenHeight - g.bottom() - 1, g.width(), g.height());
      }
      QPoint p = QCursor::pos();
      picker_->afterResignPack(QPoint(p.x(), screenHeight - p.y()), main);
    }
    // The event is only observed; returning false lets the window handle it as usual.
    return false;
  }

 private:
  CastMoreWindowController* picker_;
};
}  // namespace

CastMoreWindowController& CastMoreWindowController::sharedCastMoreWindow() {
  // Built on first use, and built again if asked for after resetShared.
  if (!castMoreWindowControllerInstance()) {
    castMoreWindowControllerInstance() = std::make_unique<CastMoreWindowController>();
    ui::releaseWithApplication(&CastMoreWindowController::resetShared);
  }
  return *castMoreWindowControllerInstance();
}

void CastMoreWindowController::resetShared() { castMoreWindowControllerInstance().reset(); }

CastMoreWindowController::CastMoreWindowController()
    : ui::WindowController(
          "CastMoreWindowController", QSize(360, 420),
          std::make_unique<ui::DialogFrame>(nullptr, ui::LQ("Cast_CastMoreTitle"))) {
  // The cast holds because the base class was given a DialogFrame just above.
  auto* frame = static_cast<ui::DialogFrame*>(window());
  title_ = frame->titleLabel();
  // The rows scroll when more receivers are found than the window holds.
  auto* scroll = ui::plainScrollArea(frame);
  scroll->setObjectName("castMore_devTableView");
  rowsHost_ = new QWidget;
  rowsHost_->setObjectName("castMore_rows");
  rowsHost_->setProperty("korviaBackground", ui::theme::color(ui::theme::Role::Surface));
  rowsLayout_ = new QVBoxLayout(rowsHost_);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(0);
  rowsLayout_->addStretch();
  scroll->setWidget(rowsHost_);
  rowsHost_->setAutoFillBackground(false);  // the rows stand on what is behind the list
  frame->body()->addWidget(scroll, 1);
  confirm_ = frame->addButton(ui::LQ("ConfirmButton"), QDialogButtonBox::AcceptRole);
  ui::setIdentifier(confirm_, "castMore_confirmBtn");
  confirm_->setMinimumSize(120, 34);
  setDefaultButton(confirm_);
  QObject::connect(confirm_, &QPushButton::clicked, [this] { confirmBtnClickAction(); });
  frame->installEventFilter(new ResignWatch(frame, this));
}

// The flag is cleared before discovery stops, so a delivery made during the stop call is ignored
// instead of reaching a half-destroyed picker.
CastMoreWindowController::~CastMoreWindowController() {
  *alive_ = false;
  if (stopDiscovery_) stopDiscovery_();
}

void CastMoreWindowController::setDiscovery(std::function<void(DeviceListCallback)> start,
                                            std::function<void()> stop) {
  startDiscovery_ = std::move(start);
  stopDiscovery_ = std::move(stop);
}

void CastMoreWindowController::showWindow(QWidget* over) {
  isShown_ = true;
  if (over) {
    showRelativeToWindow(over);
  } else {
    ui::WindowController::showWindow();
  }
  // Refreshing at each opening drops ticks left over from a picker that was closed without
  // confirming.
  updatList();
}

void CastMoreWindowController::closePicker() {
  isShown_ = false;
  close();
}

void CastMoreWindowController::startSearchDevices() {
  auto current = krlink::DataManage::sharedDataManage().curConnectDevice();
  connectedIp_ = current ? current->mHostIp : std::string();
  if (!startDiscovery_) return;
  // The callback may outlive the picker, so it holds only a weak reference to the flag and does
  // nothing once the flag is gone or false.
  std::weak_ptr<bool> alive = alive_;
  startDiscovery_([this, alive](const std::vector<krlink::DevicePtr>& list, int status) {
    if (auto a = alive.lock(); a && *a) deviceListDelivered(list, status);
  });
}

void CastMoreWindowController::stopDeviceSearch() {
  if (stopDiscovery_) stopDiscovery_();
  // Only the rows go; ticked_ keeps its addresses.
  rows_.clear();
  reloadTable();
}

void CastMoreWindowController::deviceListDelivered(const std::vector<krlink::DevicePtr>& list,
                                                   int status) {
  // The status is only logged; the list is processed whatever its value.
  if (status == 1) KLOG_INFO("not get devicelist , wifi close");
  std::vector<krlink::DevicePtr> left;
  for (const auto& d : list) {
    if (d && d->mHostIp != connectedIp_) left.push_back(d);
  }
  auto addresses = [](const std::vector<krlink::DevicePtr>& v) {
    std::set<std::string> s;
    for (const auto& d : v) {
      if (!d->mHostIp.empty()) s.insert(d->mHostIp);
    }
    return s;
  };
  // Only the sets of non-empty addresses are compared, so a delivery of the same receivers in
  // another order leaves the rows and their widgets alone.
  if (addresses(left) == addresses(rows_)) return;
  rows_ = left;
  // With needReloadUi_ off, rows_ is still updated but the widgets wait for the next reloadTable.
  if (needReloadUi_) reloadTable();
}

void CastMoreWindowController::updatList() {
  ticked_ = krlink::CastMoreListManager::getInstance().getCastMoreIpList();
  if (auto current = krlink::DataManage::sharedDataManage().curConnectDevice()) {
    auto it = std::find_if(rows_.begin(), rows_.end(),
                           [&](const auto& d) { return d->mHostIp == current->mHostIp; });
    if (it != rows_.end()) rows_.erase(it);
  }
  reloadTable();
}

void CastMoreWindowController::toggleSelectionForRow(int row) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  // Ticks are stored by address, not by row index, so they survive a delivery that reorders or
  // replaces the rows.
  const std::string& ip = rows_[static_cast<size_t>(row)]->mHostIp;
  auto it = std::find(ticked_.begin(), ticked_.end(), ip);
  if (it != ticked_.end()) {
    ticked_.erase(it);
  } else {
    ticked_.push_back(ip);
  }
  reloadTable();
}

void CastMoreWindowController::confirmBtnClickAction() {
  // Closes first, so the delegate is called with isShown_ already false. The ticks are not stored
  // here.
  closePicker();
  if (delegate_) delegate_->castMoreConfirmBtnClickAction();
}

// Applies only the difference between ticks and stored list: with A and B stored and B and C
// ticked, A is removed, B is left untouched and C is added. A newly ticked address that is no
// longer in rows_ has no device to add and is skipped.
void CastMoreWindowController::updateListForConfirmClick() {
  auto& list = krlink::CastMoreListManager::getInstance();
  for (const auto& ip : list.getCastMoreIpList()) {
    if (std::find(ticked_.begin(), ticked_.end(), ip) == ticked_.end()) list.removeDevice(ip);
  }
  for (const auto& ip : ticked_) {
    if (list.findDeviceByIp(ip)) continue;
    auto it =
        std::find_if(rows_.begin(), rows_.end(), [&](const auto& d) { return d->mHostIp == ip; });
    // The manager gets a copy, not the object the rows hold.
    if (it != rows_.end()) list.addDevice((*it)->copy());
  }
}

bool CastMoreWindowController::pointerOnCastMoreButton(QPoint m, QRect main) {
  // The offsets count from the main window's bottom-left corner. With that corner at (100, 280),
  // the area covers x 721 to 760 and y 866 to 905.
  QRect button(main.x() + 621, main.y() + 586, 40, 40);
  return m.x() >= button.x() && m.x() < button.x() + 40 && m.y() >= button.y() &&
         m.y() < button.y() + 40;
}

void CastMoreWindowController::afterResignPack(QPoint mouse, QRect main) {
  // A deactivation that arrives when the window is already hidden needs no closing.
  if (!window()->isVisible()) return;
  if (!pointerOnCastMoreButton(mouse, main)) closePicker();
}

QAbstractButton* CastMoreWindowController::selectButton(int row) const {
  return row >= 0 && row < static_cast<int>(selectButtons_.size())
             ? selectButtons_[static_cast<size_t>(row)]
             : nullptr;
}

void CastMoreWindowController::reloadTable() {
  ++reloads_;
  // takeAt hands over the layout item but not its widget, so each is disposed of separately; the
  // trailing stretch has no widget.
  while (auto* item = rowsLayout_->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      // A reload can run inside a click signal of one of these rows, so deletion is deferred until
      // that handler has returned. Hiding removes the old row from view meanwhile.
      old->hide();
      old->deleteLater();
    }
    delete item;
  }
  // These pointers refer to check boxes that are about to be deleted with their rows.
  selectButtons_.clear();
  for (size_t i = 0; i < rows_.size(); ++i) {
    const auto& d = rows_[i];
    auto* row = new TableRowView(rowsHost_, static_cast<int64_t>(i));
    row->setFixedHeight(kRowHeight);
    auto* info = new DeviceInformationCellView(row);
    info->setCardGap(0);
    info->setReceiver(d->mDevicename, d->mHostIp);
    info->briskoDeviceIconView()->setPixmap(
        ui::Assets::imageNamed("BriskodColor Icon")
            .scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // The tick state comes from ticked_, so each rebuild shows the current selection whatever the
    // old check box displayed.
    bool ticked = std::find(ticked_.begin(), ticked_.end(), d->mHostIp) != ticked_.end();
    ui::theme::styleLabel(info->deviceName(), ui::theme::TextStyle::BodyStrong);
    ui::theme::styleLabel(info->deviceIp(), ui::theme::TextStyle::Caption,
                          ui::theme::Role::TextSecondary);
    // The tick is the theme's check box: the image set has no pictures of its own for it.
    auto* select = new QCheckBox(row);
    ui::setIdentifier(select, "selectBtn");
    select->setAccessibleName(info->deviceName()->text());
    select->setChecked(ticked);
    select->setFixedSize(24, 24);
    select->setProperty("imageName",
                        ticked ? "ic_cast_more_item_selected" : "ic_cast_more_item_normal");
    int index = static_cast<int>(i);
    QObject::connect(select, &QCheckBox::clicked, [this, index] { toggleSelectionForRow(index); });
    // A click anywhere on the row ticks it, not only on its small box.
    row->onClick = [this, index] { toggleSelectionForRow(index); };
    auto* cells = new QHBoxLayout(row);
    cells->setContentsMargins(0, 0, 8, 0);
    cells->addWidget(info, 1);
    cells->addWidget(select);
    rowsLayout_->addWidget(row);
    selectButtons_.push_back(select);
  }
  // The stretch takes the spare height, keeping a short list at the top.
  rowsLayout_->addStretch();
}

}  // namespace korvia
