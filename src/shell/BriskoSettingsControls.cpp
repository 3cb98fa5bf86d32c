/*
 * Draws four small widgets in theme colours and runs a two-row drop-down list built from one of
 * them. The toggle, the trigger and the list row report a press through a stored std::function. A
 * press on a row goes through select() to the owner's onSelectIndex_, after which the list closes.
 * showBelowView() builds a new panel on every call, and dismiss() takes it down along with the
 * mouse monitor that closes it on outside presses. Callbacks that capture the menu also hold a
 * weak copy of alive_, so they do nothing once the menu is gone.
 */
#include "shell/BriskoSettingsControls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "platform/foundation/Log.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Glyphs.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Theme.h"

namespace korvia {

namespace {

using ui::theme::Role;

// A named image in `ink` (icons on the accent trigger and the selected item), scaled down to fit
// the side and never enlarged; null when the image set has none.
QPixmap settingsTintedIcon(const std::string& name, int side, const QColor& ink) {
  QPixmap pixmap = ui::Assets::imageNamed(name);
  if (pixmap.isNull()) return pixmap;
  if (pixmap.width() > side || pixmap.height() > side)
    pixmap = pixmap.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QPainter p(&pixmap);
  // SourceIn keeps the picture's alpha and replaces its colour, so the fill recolours the shape
  // without painting the transparent area around it.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(pixmap.rect(), ink);
  return pixmap;
}

// The small marks of the panel, drawn in `ink` where the image set has no picture.
enum class SettingsMark { ArrowDown, Check };
// Points are fractions of the side, so a mark keeps its shape at any size. The stroke is a seventh
// of the side but at least 1.4: side 12 gives about 1.71, while side 7 would give 1.0 and is
// raised to 1.4.
QPixmap settingsDrawnMark(SettingsMark mark, int side, const QColor& ink) {
  return ui::glyph::drawn(side, side, [&](QPainter& p) {
    const double s = side;
    p.setPen(QPen(ink, std::max(1.4, s / 7.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (mark == SettingsMark::ArrowDown) {
      p.drawPolyline(QPolygonF(
          {QPointF(s * 0.2, s * 0.38), QPointF(s * 0.5, s * 0.66), QPointF(s * 0.8, s * 0.38)}));
    } else {
      p.drawPolyline(QPolygonF(
          {QPointF(s * 0.18, s * 0.52), QPointF(s * 0.42, s * 0.76), QPointF(s * 0.84, s * 0.26)}));
    }
  });
}

QPixmap settingsMarkOrImage(const std::string& name, SettingsMark mark, int side,
                            const QColor& ink) {
  QPixmap pixmap = settingsTintedIcon(name, side, ink);
  return pixmap.isNull() ? settingsDrawnMark(mark, side, ink) : pixmap;
}

QLabel* settingsPlainLabel(QWidget* parent, ui::theme::TextStyle style, Role role) {
  auto* l = new QLabel(parent);
  ui::theme::styleLabel(l, style, role);
  // A press on the label falls through to the widget under it, which holds the click handler.
  l->setAttribute(Qt::WA_TransparentForMouseEvents);
  return l;
}

}  // namespace

BriskoSettingsToggleView::BriskoSettingsToggleView(QWidget* parent) : QWidget(parent) {
  setFixedSize(44, 24);
  setCursor(Qt::PointingHandCursor);
  updateAppearance();
}

void BriskoSettingsToggleView::setOn(bool on) {
  // An unchanged value requests no repaint. action_ is not called from here either, so setting the
  // switch from code does not report back as a user's press.
  if (on == on_) return;
  on_ = on;
  updateAppearance();
}

QColor BriskoSettingsToggleView::trackColor() const {
  return ui::theme::color(on_ ? Role::Accent : Role::TextDisabled);
}

void BriskoSettingsToggleView::updateAppearance() {
  // Counts requests, not paint events: Qt may merge several update() calls into one paint. The
  // constructor already accounts for the first.
  ++repaints_;
  update();
}

void BriskoSettingsToggleView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(trackColor());
  p.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
  // The knob keeps a gap of 2 on every side: at 44 by 24 its diameter is 20, and its left edge is
  // at 2 when off and at 44 - 20 - 2 = 22 when on.
  double d = height() - 4;
  double x = on_ ? width() - d - 2 : 2;
  p.setBrush(ui::theme::color(Role::Surface));
  p.drawEllipse(QRectF(x, 2, d, d));
}

void BriskoSettingsToggleView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The state flips before the callback runs, so a callback that reads isOn() gets the new value.
  setOn(!on_);
  if (action_) action_();
}

// Square and opaque: a frameless window has no rounded transparent corners to show where no
// compositor runs (they come out black), so the panel draws a plain card with a border.
BriskoSettingsGlassPanelView::BriskoSettingsGlassPanelView(QWidget* parent)
    : QWidget(parent), content_(new QWidget(this)) {
  content_->setObjectName("BriskoSettingsGlassPanelView_content");
  auto* fill = new QVBoxLayout(this);
  // Children paint over their parent, so this margin of 1 keeps the content off the border drawn
  // in paintEvent().
  fill->setContentsMargins(1, 1, 1, 1);
  fill->addWidget(content_);
}

void BriskoSettingsGlassPanelView::resizeEvent(QResizeEvent* event) { QWidget::resizeEvent(event); }

void BriskoSettingsGlassPanelView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ui::theme::color(Role::Surface));
  p.setPen(QPen(ui::theme::color(Role::Border), 1));
  p.setBrush(Qt::NoBrush);
  // The half-unit inset centres the one-wide pen inside the outermost pixels; on the bare
  // rectangle, half of the line would fall outside the widget.
  p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

BriskoSettingsDropdownTriggerView::BriskoSettingsDropdownTriggerView(QWidget* parent)
    : QWidget(parent),
      title_(settingsPlainLabel(this, ui::theme::TextStyle::Caption, Role::OnAccent)),
      arrow_(new QLabel(this)) {
  ui::setIdentifier(this, "BriskoSettingsDropdownTriggerView");
  arrow_->setAttribute(Qt::WA_TransparentForMouseEvents);
  arrow_->setPixmap(settingsMarkOrImage("arrowdown", SettingsMark::ArrowDown, 10,
                                        ui::theme::color(Role::OnAccent)));
  arrow_->setAlignment(Qt::AlignCenter);
  arrow_->setFixedSize(10, 10);
  setFixedSize(120, 28);
  setProperty("korviaBackground", ui::theme::color(Role::Accent));  // painted below
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(6);
  // Ignored takes the text's width out of the layout. A long translation then gets the 120 - 24 -
  // 6 - 10 = 80 left beside the arrow instead of claiming more than the fixed width.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(title_, 1);
  row->addWidget(arrow_);
  setCursor(Qt::PointingHandCursor);
}

void BriskoSettingsDropdownTriggerView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(ui::theme::color(Role::Accent));
  p.drawRoundedRect(rect(), ui::theme::kRadiusS, ui::theme::kRadiusS);
}

void BriskoSettingsDropdownTriggerView::mousePressEvent(QMouseEvent*) {
  if (onClick_) onClick_();
}

BriskoSettingsDropdownItemView::BriskoSettingsDropdownItemView(const QRect& frame,
                                                               const std::string& title,
                                                               bool selected, QWidget* parent)
    : QWidget(parent),
      selected_(selected),
      title_(settingsPlainLabel(this, ui::theme::TextStyle::Caption, Role::Text)),
      check_(new QLabel(this)) {
  // Only the size of the frame is used; the row's position comes from the layout it is put in.
  setFixedHeight(frame.height());
  setMinimumWidth(frame.width());
  title_->setText(QString::fromStdString(title));
  check_->setAttribute(Qt::WA_TransparentForMouseEvents);
  check_->setFixedSize(12, 12);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(6);
  row->addWidget(title_, 1);
  row->addWidget(check_);
  setAttribute(Qt::WA_Hover);
  updateAppearance();
}

// Asks for the mark's own hidden flag, because isVisible() would also be false whenever the list
// itself is not on screen.
bool BriskoSettingsDropdownItemView::checkmarkVisible() const { return !check_->isHidden(); }

void BriskoSettingsDropdownItemView::updateAppearance() {
  background_ = ui::theme::color(selected_ ? Role::Accent : Role::Surface);
  setProperty("korviaBackground", background_);  // painted below the title
  const QColor ink = ui::theme::color(selected_ ? Role::OnAccent : Role::Text);
  ui::theme::styleLabel(title_, ui::theme::TextStyle::Caption,
                        selected_ ? Role::OnAccent : Role::Text);
  check_->setPixmap(settingsMarkOrImage("Checkmark", SettingsMark::Check, 12, ink));
  check_->setVisible(selected_);
  update();
}

void BriskoSettingsDropdownItemView::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), background_);
}

void BriskoSettingsDropdownItemView::enterEvent(QEnterEvent*) {
  // The selected row keeps its accent background under the pointer, which its OnAccent title and
  // mark are coloured for.
  if (selected_) return;
  background_ = ui::theme::color(Role::SurfaceAlt);
  update();
}

// Derives the look from selected_ again rather than restoring a saved colour, so a setSelected()
// made during the hover shows up here too.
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
  // Expires the weak copies first, so a callback that still arrives finds the menu gone.
  alive_.reset();
  dismiss();
}

BriskoSettingsDropdownItemView* BriskoSettingsDropdownMenu::item(int index) const {
  // dismiss() leaves items_ as they were, so a null window_ is what tells that these pointers no
  // longer count.
  if (!window_ || index < 0 || index > 1) return nullptr;
  return items_[index];
}

void BriskoSettingsDropdownMenu::select(int64_t index) {
  KLOG_DEBUG(index == 0 ? "[DropdownMenu] item1 (Notify Me) onSelect block triggered"
                        : "[DropdownMenu] item2 (Auto-Always) onSelect block triggered");
  // The owner's callback may destroy this menu. The local weak copy outlives it and can be checked
  // afterwards without touching a member.
  std::weak_ptr<bool> alive = alive_;
  if (onSelectIndex_) onSelectIndex_(index);
  if (alive.lock()) dismiss();
}

void BriskoSettingsDropdownMenu::showBelowView(QWidget* anchor, int64_t selectedIndex) {
  // Closes a list that is still open, so that there is one panel and one monitor at a time.
  dismiss();
  int w = anchor ? anchor->width() : 0;
  QWidget* parentWindow = anchor ? anchor->window() : nullptr;
  auto* panel =
      new QWidget(parentWindow, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
  panel->setObjectName("BriskoSettingsDropdownPanel");
  // If the window gets closed by other means, Qt deletes it and the QPointer window_ turns null by
  // itself.
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setAttribute(Qt::WA_ShowWithoutActivating);
  // A one-point border of the theme's around the two rows, so the list stands out of the panel.
  panel->resize(w, 2 * kItemHeight + 2);
  panel->setAutoFillBackground(true);
  QPalette framed = panel->palette();
  framed.setColor(QPalette::Window, ui::theme::color(Role::Border));
  panel->setPalette(framed);
  auto* rows = new QVBoxLayout(panel);
  // The panel's border-coloured background shows only in these margins. With two rows of 28 the
  // height is 2 * 28 + 2 = 58, and the rows are 2 narrower than the anchor.
  rows->setContentsMargins(1, 1, 1, 1);
  rows->setSpacing(0);
  // The upper row is "Notify Me" (index 0), the lower one the auto-accept choice (index 1).
  std::weak_ptr<bool> alive = alive_;
  auto* notify = new BriskoSettingsDropdownItemView(QRect(0, 0, w - 2, kItemHeight),
                                                    ui::Localization::string("Notify Me"),
                                                    selectedIndex == 0, panel);
  auto* automatic = new BriskoSettingsDropdownItemView(
      QRect(0, kItemHeight, w - 2, kItemHeight),
      ui::Localization::string("BriskoSettings_AutoAlways"), selectedIndex == 1, panel);
  rows->addWidget(notify);
  rows->addWidget(automatic);
  notify->setOnSelect([this, alive] {
    if (alive.lock()) select(0);
  });
  automatic->setOnSelect([this, alive] {
    if (alive.lock()) select(1);
  });
  // The panel is a top-level window, so it needs global coordinates. An anchor 28 high with its
  // top left at (100, 200) puts the list at (100, 232), 4 below its lower edge.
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
        // A press on the anchor closes the list and is swallowed by returning true. Passed on, it
        // would reach the trigger's own handler, which could open the list again at once.
        if (anchor_ && anchor_->window() &&
            QRect(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size()).contains(global)) {
          KLOG_DEBUG("[DropdownMenu] click inside anchor -> dismissing and swallowing event");
          dismiss();
          return true;
        }
        // An outside press closes the list but still goes to its target. A press inside changes
        // nothing here, since the row has yet to receive it and make the choice.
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
    // Cleared before hiding, so code that runs as a result of the hide already sees a closed menu,
    // and a nested dismiss() skips this block.
    window_ = nullptr;
    panel->hide();
    // A choice gets here from inside a row's mousePressEvent(). Deleting the panel at once would
    // destroy that row while its handler is still running, so deletion waits for the event loop.
    panel->deleteLater();
  }
  anchor_ = nullptr;
}

}  // namespace korvia
