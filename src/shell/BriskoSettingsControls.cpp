#include "shell/BriskoSettingsControls.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "platform/foundation/Log.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Label.h"

namespace korvia {

namespace {

const QColor kBlue(0, 94, 184);

// A named image made white (icons on the blue trigger and the selected item), scaled down to
// fit the side and never enlarged.
QPixmap whiteIcon(const std::string& name, int side) {
  QPixmap pixmap = ui::Assets::imageNamed(name);
  if (pixmap.isNull()) return pixmap;
  if (pixmap.width() > side || pixmap.height() > side)
    pixmap = pixmap.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QPainter p(&pixmap);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(pixmap.rect(), Qt::white);
  return pixmap;
}

QLabel* plainLabel(QWidget* parent, int size, const QColor& colour) {
  return ui::textLabel(parent, QString(), size, QFont::Medium, colour, {.mouseTransparent = true});
}

}  // namespace

BriskoSettingsToggleView::BriskoSettingsToggleView(QWidget* parent) : QWidget(parent) {
  setFixedSize(44, 24);
  setCursor(Qt::PointingHandCursor);
  updateAppearance();
}

void BriskoSettingsToggleView::setOn(bool on) {
  if (on == on_) return;
  on_ = on;
  updateAppearance();
}

QColor BriskoSettingsToggleView::trackColor() const {
  return on_ ? kBlue : QColor::fromRgbF(0.82f, 0.82f, 0.82f);
}

void BriskoSettingsToggleView::updateAppearance() {
  ++repaints_;
  update();
}

void BriskoSettingsToggleView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(trackColor());
  p.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
  double d = height() - 4;
  double x = on_ ? width() - d - 2 : 2;
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(x, 2, d, d));
}

void BriskoSettingsToggleView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  setOn(!on_);
  if (action_) action_();
}

BriskoSettingsGlassPanelView::BriskoSettingsGlassPanelView(QWidget* parent)
    : QWidget(parent), content_(new QWidget(this)) {
  content_->setObjectName("BriskoSettingsGlassPanelView_content");
}

void BriskoSettingsGlassPanelView::resizeEvent(QResizeEvent*) { content_->setGeometry(rect()); }

void BriskoSettingsGlassPanelView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(QColor(255, 255, 255, 166), 1));
  p.setBrush(QColor(244, 247, 251));
  p.drawRoundedRect(r, 16, 16);
}

BriskoSettingsDropdownTriggerView::BriskoSettingsDropdownTriggerView(QWidget* parent)
    : QWidget(parent), title_(plainLabel(this, 12, Qt::white)), arrow_(new QLabel(this)) {
  ui::setIdentifier(this, "BriskoSettingsDropdownTriggerView");
  arrow_->setAttribute(Qt::WA_TransparentForMouseEvents);
  arrow_->setPixmap(whiteIcon("arrowdown", 10));
  arrow_->setAlignment(Qt::AlignCenter);
  setFixedSize(120, 28);
  title_->setGeometry(12, 0, width() - 12 - 6 - 10 - 12, height());
  arrow_->setGeometry(width() - 12 - 10, (height() - 10) / 2, 10, 10);
  setCursor(Qt::PointingHandCursor);
}

void BriskoSettingsDropdownTriggerView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kBlue);
  p.drawRoundedRect(rect(), 6, 6);
}

void BriskoSettingsDropdownTriggerView::mousePressEvent(QMouseEvent*) {
  if (onClick_) onClick_();
}

BriskoSettingsDropdownItemView::BriskoSettingsDropdownItemView(const QRect& frame,
                                                               const std::string& title,
                                                               bool selected, QWidget* parent)
    : QWidget(parent),
      selected_(selected),
      title_(plainLabel(this, 11, Qt::white)),
      check_(new QLabel(this)) {
  setGeometry(frame);
  title_->setText(QString::fromStdString(title));
  title_->setGeometry(12, 0, std::max(0, frame.width() - 12 - 12 - 12 - 6), frame.height());
  check_->setAttribute(Qt::WA_TransparentForMouseEvents);
  check_->setPixmap(whiteIcon("Checkmark", 12));
  check_->setGeometry(frame.width() - 12 - 12, (frame.height() - 12) / 2, 12, 12);
  setAttribute(Qt::WA_Hover);
  updateAppearance();
}

bool BriskoSettingsDropdownItemView::checkmarkVisible() const { return !check_->isHidden(); }

void BriskoSettingsDropdownItemView::updateAppearance() {
  background_ = selected_ ? kBlue : QColor(120, 120, 128);
  ui::setTextColour(title_, selected_ ? QColor(Qt::white) : QColor(255, 255, 255, 179));
  check_->setVisible(selected_);
  update();
}

void BriskoSettingsDropdownItemView::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), background_);
}

void BriskoSettingsDropdownItemView::enterEvent(QEnterEvent*) {
  if (selected_) return;
  background_ = QColor(140, 140, 148);
  update();
}

void BriskoSettingsDropdownItemView::leaveEvent(QEvent*) { updateAppearance(); }

void BriskoSettingsDropdownItemView::mousePressEvent(QMouseEvent*) {
  std::string title = title_->text().toStdString();
  KLOG_DEBUG("[DropdownItem] mouseDown in item: %s", title.c_str());
  if (onSelect_) {
    KLOG_DEBUG("[DropdownItem] calling onSelect block for item: %s", title.c_str());
    onSelect_();
  } else {
    KLOG_DEBUG("[DropdownItem] onSelect block is NULL for item: %s", title.c_str());
  }
}

BriskoSettingsDropdownMenu::~BriskoSettingsDropdownMenu() {
  alive_.reset();
  dismiss();
}

BriskoSettingsDropdownItemView* BriskoSettingsDropdownMenu::item(int index) const {
  if (!window_ || index < 0 || index > 1) return nullptr;
  return items_[index];
}

void BriskoSettingsDropdownMenu::select(int64_t index) {
  KLOG_DEBUG(index == 0 ? "[DropdownMenu] item1 (Notify Me) onSelect block triggered"
                        : "[DropdownMenu] item2 (Auto-Always) onSelect block triggered");
  std::weak_ptr<bool> alive = alive_;
  if (onSelectIndex_) onSelectIndex_(index);
  if (alive.lock()) dismiss();
}

void BriskoSettingsDropdownMenu::showBelowView(QWidget* anchor, int64_t selectedIndex) {
  dismiss();
  int w = anchor ? anchor->width() : 0;
  QWidget* parentWindow = anchor ? anchor->window() : nullptr;
  auto* panel =
      new QWidget(parentWindow, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
  panel->setObjectName("BriskoSettingsDropdownPanel");
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setAttribute(Qt::WA_ShowWithoutActivating);
  panel->resize(w, 2 * kItemHeight);
  // The upper row is "Notify Me" (index 0), the lower one the auto-accept choice (index 1).
  std::weak_ptr<bool> alive = alive_;
  auto* notify = new BriskoSettingsDropdownItemView(QRect(0, 0, w, kItemHeight),
                                                    ui::Localization::string("Notify Me"),
                                                    selectedIndex == 0, panel);
  auto* automatic = new BriskoSettingsDropdownItemView(
      QRect(0, kItemHeight, w, kItemHeight), ui::Localization::string("BriskoSettings_AutoAlways"),
      selectedIndex == 1, panel);
  notify->setOnSelect([this, alive] {
    if (alive.lock()) select(0);
  });
  automatic->setOnSelect([this, alive] {
    if (alive.lock()) select(1);
  });
  QPoint at = anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : QPoint();
  panel->move(at.x(), at.y() + 4);
  panel->show();
  panel->raise();
  window_ = panel;
  anchor_ = anchor;
  items_[0] = notify;
  items_[1] = automatic;

  clickMonitor_ =
      ui::ApplicationEvents::addLocalMouseDownMonitor([this, alive](QWidget*, QPoint global) {
        if (!alive.lock() || !window_) return false;
        if (anchor_ && anchor_->window() &&
            QRect(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size()).contains(global)) {
          KLOG_DEBUG("[DropdownMenu] click inside anchor -> dismissing and swallowing event");
          dismiss();
          return true;
        }
        if (!window_->frameGeometry().contains(global)) {
          KLOG_DEBUG("[DropdownMenu] click outside panel -> dismissing");
          dismiss();
        }
        return false;
      });
}

void BriskoSettingsDropdownMenu::dismiss() {
  clickMonitor_.remove();
  if (window_) {
    QWidget* panel = window_;
    window_ = nullptr;
    panel->hide();
    panel->deleteLater();
  }
  anchor_ = nullptr;
}

}  // namespace korvia
