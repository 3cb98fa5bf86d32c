#include "shell/BriskoSettingsPanelController.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Label.h"
#include "platform/ui/Theme.h"
#include "shell/BriskoSettingsControls.h"
#include "shell/ModifyDeviceNameWindowController.h"
#include "shell/ShellKeys.h"
#include "shell/TextFieldExpand.h"

namespace korvia {

namespace {

using ui::theme::Role;
using ui::theme::TextStyle;

constexpr int kRowHeight = 50;

BriskoSettingsPanelController::Actions& actions() {
  static BriskoSettingsPanelController::Actions a;
  return a;
}

// Clicks on a row's texts belong to the row.
QLabel* settingsLabel(const std::string& text, TextStyle style, Role role) {
  auto* l = new ui::BalancedLabel(QString::fromStdString(text), nullptr);
  ui::theme::styleLabel(l, style, role);
  // Inside a row that is a button a label would take the button's text role.
  l->setForegroundRole(QPalette::WindowText);
  l->setAttribute(Qt::WA_TransparentForMouseEvents);
  return l;
}

// The named image scaled down to fit, never enlarged; null when the image set has none.
QLabel* settingsImageView(const std::string& name, int side) {
  QPixmap pixmap = ui::Assets::imageNamed(name);
  if (pixmap.isNull()) return nullptr;
  if (pixmap.width() > side || pixmap.height() > side)
    pixmap = pixmap.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  auto* view = new QLabel;
  view->setPixmap(pixmap);
  view->setAlignment(Qt::AlignCenter);
  view->setFixedSize(side, side);
  view->setAttribute(Qt::WA_TransparentForMouseEvents);
  return view;
}

// The panel's small marks, drawn in the theme's colours where the image set has no picture.
enum class SettingsGlyph { Close, Edit, Forward };

void paintSettingsGlyph(QPainter& p, SettingsGlyph glyph, const QRectF& box, const QColor& ink) {
  const double s = std::min(box.width(), box.height());
  const QPointF o = box.center() - QPointF(s / 2, s / 2);
  auto at = [&](double x, double y) { return o + QPointF(x * s, y * s); };
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(ink, std::max(1.4, s / 11.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (glyph) {
    case SettingsGlyph::Close:
      p.drawLine(at(0.25, 0.25), at(0.75, 0.75));
      p.drawLine(at(0.75, 0.25), at(0.25, 0.75));
      break;
    case SettingsGlyph::Edit:
      // A pencil lying from the lower left to the upper right.
      p.drawPolygon(
          QPolygonF({at(0.2, 0.8), at(0.24, 0.62), at(0.66, 0.2), at(0.8, 0.34), at(0.38, 0.76)}));
      p.drawLine(at(0.56, 0.3), at(0.7, 0.44));
      break;
    case SettingsGlyph::Forward:
      p.drawPolyline(QPolygonF({at(0.38, 0.22), at(0.66, 0.5), at(0.38, 0.78)}));
      break;
  }
}

// A borderless picture button: the named image, or its drawn mark.
class SettingsGlyphButton : public QPushButton {
 public:
  SettingsGlyphButton(const std::string& image, SettingsGlyph glyph, int side)
      : glyph_(glyph), pixmap_(ui::Assets::imageNamed(image)) {
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (!pixmap_.isNull()) {
      QSize size = pixmap_.size().scaled(this->size(), Qt::KeepAspectRatio);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawPixmap(
          QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size),
          pixmap_);
      return;
    }
    paintSettingsGlyph(p, glyph_, QRectF(rect()),
                       ui::theme::color(underMouse() ? Role::Text : Role::TextSecondary));
  }

 private:
  SettingsGlyph glyph_;
  QPixmap pixmap_;
};

// The forward arrow of a navigation row: the image, or its drawn chevron.
class SettingsForwardMark : public QWidget {
 public:
  SettingsForwardMark() : pixmap_(ui::Assets::imageNamed("set_ arrows")) {
    setFixedSize(14, 14);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (!pixmap_.isNull()) {
      p.drawPixmap(rect(), pixmap_.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
      return;
    }
    paintSettingsGlyph(p, SettingsGlyph::Forward, QRectF(rect()),
                       ui::theme::color(Role::TextSecondary));
  }

 private:
  QPixmap pixmap_;
};

// A one-line value cut with an ellipsis to its room; the whole text is its tool tip.
ui::ElidedLabel* settingsValueLabel() {
  auto* label = new ui::ElidedLabel;
  label->setForegroundRole(QPalette::WindowText);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

// A row that reacts as a whole: a flat button sized by the row laid out inside it (a plain
// button would size itself by its own, empty, title).
class SettingsRowButton : public QPushButton {
 public:
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
  QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }
  bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
  int heightForWidth(int width) const override {
    return layout() ? layout()->totalHeightForWidth(width) : -1;
  }
};

QWidget* separator() {
  auto* line = new QWidget;
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette pal = line->palette();
  pal.setColor(QPalette::Window, ui::theme::color(Role::Border));
  line->setPalette(pal);
  return line;
}

}  // namespace

void BriskoSettingsPanelController::setActions(Actions a) { actions() = std::move(a); }

BriskoSettingsPanelController& BriskoSettingsPanelController::sharedPanel() {
  static auto* instance = new BriskoSettingsPanelController();
  return *instance;
}

BriskoSettingsPanelController::BriskoSettingsPanelController() {
  buildPanelUI();
  // A renamed sender shows here as soon as the name dialog stores it.
  nameObservation_ = foundation::NotificationCenter::defaultCenter().addObserver(
      ModifyDeviceNameWindowController::kNameChangedNotification,
      [this](const foundation::Notification&) { refreshPanelValues(); });
}

BriskoSettingsPanelController::~BriskoSettingsPanelController() {
  alive_.reset();
  outsideClickMonitor_.remove();
}

QPoint BriskoSettingsPanelController::panelOrigin(const QRect& anchor, QSize size, const QRect& v) {
  if (v.isEmpty()) return {8, 8};
  int x = anchor.x() + anchor.width() - size.width() + 4;
  int y = anchor.y() - 16 - size.height();
  x = std::min(x, v.x() + v.width() - size.width() - 8);
  y = std::max(y, v.y() + 8);
  x = std::max(x, v.x() + 8);
  y = std::min(y, v.y() + v.height() - size.height() - 8);
  return {x, y};
}

void BriskoSettingsPanelController::buildPanelUI() {
  // An ordinary frameless window with an opaque background: without a compositor a translucent
  // window's rounded corners come out black.
  window_ = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint);
  window_->setObjectName("BriskoSettingsPanel");
  ui::setIdentifier(window_.get(), "BriskoSettingsPanel");
  window_->setAttribute(Qt::WA_ShowWithoutActivating);
  ui::theme::polish(window_.get());
  window_->setFixedWidth(kWidth);
  auto* fill = new QVBoxLayout(window_.get());
  fill->setContentsMargins(0, 0, 0, 0);
  content_ = new BriskoSettingsGlassPanelView;
  fill->addWidget(content_);
  QWidget* c = content_->contentContainer();
  auto* column = new QVBoxLayout(c);
  column->setContentsMargins(0, 0, 0, 4);
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(16, 16, 16, 14);
  header->setSpacing(ui::theme::kSpaceS);
  header->addWidget(
      settingsLabel(ui::Localization::string("BriskoSettings_Title"), TextStyle::Title, Role::Text),
      1);
  auto* close = new SettingsGlyphButton("set_close", SettingsGlyph::Close, 20);
  ui::setIdentifier(close, "BriskoSettings_close");
  header->addWidget(close, 0, Qt::AlignVCenter);
  column->addLayout(header);
  std::weak_ptr<bool> alive = alive_;
  QObject::connect(close, &QPushButton::clicked, [this, alive] {
    if (alive.lock()) dismissPanel();
  });
  column->addWidget(separator());

  // The device name: the current name and an edit button; the whole row opens the dialog.
  auto* nameRight = new QWidget;
  auto* nameRow = new QHBoxLayout(nameRight);
  nameRow->setContentsMargins(0, 0, 0, 0);
  nameRow->setSpacing(6);
  auto* value = settingsValueLabel();
  ui::theme::styleLabel(value, TextStyle::BodyStrong, Role::Accent);
  value->setMaximumWidth(136);
  deviceNameValue_ = value;
  nameRow->addWidget(value, 1);
  auto* edit = new SettingsGlyphButton("Set_Edit", SettingsGlyph::Edit, 18);
  ui::setIdentifier(edit, "BriskoSettings_editName");
  nameRow->addWidget(edit);
  QObject::connect(edit, &QPushButton::clicked, [this, alive] {
    if (alive.lock()) deviceNameTapped();
  });
  column->addWidget(rowContainer("set_device name", "BriskoSettings_DeviceName",
                                 "BriskoSettings_DeviceNameSubtitle", nameRight,
                                 [this] { deviceNameTapped(); }));
  column->addWidget(separator());

  trigger_ = new BriskoSettingsDropdownTriggerView;
  trigger_->setOnClick([this, alive] {
    if (alive.lock()) showMirroringDropdownMenu();
  });
  column->addWidget(rowContainer("set_Mirror", "BriskoSettings_Mirroring", "", trigger_, {}));
  column->addWidget(separator());

  toggle_ = new BriskoSettingsToggleView;
  ui::setIdentifier(toggle_, "BriskoSettingsToggleView");
  toggle_->setAction([this, alive] {
    if (alive.lock()) castAudioToggleChanged();
  });
  column->addWidget(rowContainer("set_cast Audio", "BriskoSettings_CastAudio",
                                 "BriskoSettings_CastAudioSubtitle", toggle_, {}));
  column->addWidget(separator());

  column->addWidget(rowContainer("set_getLogs", "KorviaMenuItem_Log",
                                 "BriskoSettings_GetLogsSubtitle", new SettingsForwardMark,
                                 [this] { getLogsTapped(); }));
  column->addWidget(separator());
  column->addWidget(rowContainer("set_about", "BriskoSettings_About",
                                 "BriskoSettings_AboutSubtitle", new SettingsForwardMark,
                                 [this] { aboutTapped(); }));
  window_->adjustSize();
}

// A row: its picture where the image set has one (no empty column where it has none), the
// title with its subtitle under it (wrapped, never cut), and the right-hand part. A row that
// reacts as a whole is itself a flat button; its texts let clicks through to it.
QWidget* BriskoSettingsPanelController::rowContainer(const std::string& icon,
                                                     const std::string& titleKey,
                                                     const std::string& subtitleKey, QWidget* right,
                                                     std::function<void()> wholeRow) {
  const QString name = QString::fromStdString("row_" + titleKey);
  QWidget* row = nullptr;
  if (wholeRow) {
    auto* button = new SettingsRowButton;
    button->setCursor(Qt::PointingHandCursor);
    std::weak_ptr<bool> alive = alive_;
    QObject::connect(button, &QPushButton::clicked, [alive, wholeRow] {
      if (alive.lock()) wholeRow();
    });
    row = button;
  } else {
    row = new QWidget;
  }
  row->setObjectName(name);
  row->setAttribute(Qt::WA_StyledBackground);
  row->setStyleSheet(QString("#%1{border:none;border-radius:0;padding:0;background:transparent;}"
                             "#%1:hover{background:%2;}")
                         .arg(name, ui::theme::color(Role::SurfaceAlt).name()));
  row->setMinimumHeight(kRowHeight);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(16, 8, 10, 8);
  h->setSpacing(10);
  if (QLabel* iconView = settingsImageView(icon, 32)) h->addWidget(iconView, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  QLabel* title =
      settingsLabel(ui::Localization::string(titleKey), TextStyle::BodyStrong, Role::Text);
  title->setWordWrap(true);
  texts->addWidget(title);
  if (!subtitleKey.empty()) {
    QLabel* subtitle =
        settingsLabel(ui::Localization::string(subtitleKey), TextStyle::Small, Role::TextSecondary);
    subtitle->setWordWrap(true);
    texts->addWidget(subtitle);
  }
  h->addLayout(texts, 1);
  h->addSpacing(8);
  h->addWidget(right, 0, Qt::AlignVCenter);
  return row;
}

bool BriskoSettingsPanelController::isVisible() const { return window_->isVisible(); }

QWidget* BriskoSettingsPanelController::hostWindow() const {
  if (anchor_ && anchor_->window()) return anchor_->window();
  return QApplication::activeWindow();
}

std::string BriskoSettingsPanelController::currentDeviceName() const {
  auto stored = foundation::UserDefaults::standard().stringForKey(keys::kClientName);
  if (stored && !stored->empty()) return *stored;
  return foundation::ProcessInfo::userName();
}

void BriskoSettingsPanelController::refreshPanelValues() {
  static_cast<ui::ElidedLabel*>(deviceNameValue_)
      ->setWholeText(QString::fromStdString(currentDeviceName()));
  auto& defaults = foundation::UserDefaults::standard();
  toggle_->setOn(defaults.hasKey(kCastAudioKey) ? defaults.boolForKey(kCastAudioKey) : true);
  refreshMirroringSegmentAppearance();
}

void BriskoSettingsPanelController::refreshMirroringSegmentAppearance() {
  bool automatic = foundation::UserDefaults::standard().stringForKey(keys::kAutoAccept) == "true";
  trigger_->titleLabel()->setText(QString::fromStdString(
      ui::Localization::string(automatic ? "BriskoSettings_AutoAlways" : "Notify Me")));
}

void BriskoSettingsPanelController::showAttachedToView(QWidget* anchor) {
  if (!anchor || !anchor->window() || !anchor->window()->isVisible()) return;
  if (isVisible()) {
    dismissPanel();
    return;
  }
  anchor_ = anchor;
  refreshPanelValues();
  QRect anchorGlobal(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
  content_->updateGlassChrome();
  window_->adjustSize();
  QScreen* screen = anchor->window()->screen();
  QRect visible = screen ? screen->availableGeometry() : QRect();
  window_->move(panelOrigin(anchorGlobal, window_->size(), visible));
  // Child of the anchor's window: it stays above it and goes with it.
  Qt::WindowFlags flags = window_->windowFlags();
  window_->setParent(anchor->window(), flags);
  window_->show();
  window_->raise();

  std::weak_ptr<bool> alive = alive_;
  outsideClickMonitor_ =
      ui::ApplicationEvents::addLocalMouseDownMonitor([this, alive](QWidget* target, QPoint at) {
        if (!alive.lock() || !isVisible()) return false;
        QWidget* targetWindow = target ? target->window() : nullptr;
        QWidget* menuWindow = menu_ ? menu_->window() : nullptr;
        // The panel and its list float above every other window of ours, so a press inside
        // their frames is theirs whatever the window under the pointer is said to be.
        bool inside =
            (targetWindow && (targetWindow == window_.get() || targetWindow == menuWindow)) ||
            window_->frameGeometry().contains(at) ||
            (menuWindow && menuWindow->frameGeometry().contains(at));
        if (!inside) dismissPanel();
        return false;  // the click still reaches its target
      });
  // The panel never takes the focus, so Escape is watched across the application: it closes
  // the open list first, then the panel. Keys meant for another window (a dialog opened from
  // the panel) are left alone.
  escapeMonitor_ = ui::ApplicationEvents::addLocalKeyDownMonitor([this, alive](int key) {
    if (key != Qt::Key_Escape || !alive.lock() || !isVisible()) return false;
    QWidget* active = QApplication::activeWindow();
    if (active && anchor_ && active != anchor_->window() && active != window_.get()) return false;
    if (menu_ && menu_->window() && menu_->window()->isVisible()) {
      menu_->dismiss();
    } else {
      dismissPanel();
    }
    return true;
  });
}

void BriskoSettingsPanelController::dismissPanel() {
  if (menu_) menu_->dismiss();
  outsideClickMonitor_.remove();
  escapeMonitor_.remove();
  window_->hide();
  // Back to a window of its own so that closing the anchor's window does not take it along.
  window_->setParent(nullptr, window_->windowFlags());
}

void BriskoSettingsPanelController::deviceNameTapped() {
  auto& dialog = ModifyDeviceNameWindowController::sharedInteractionTipWindow();
  QWidget* host = hostWindow();
  if (host)
    dialog.showRelativeToWindow(host);
  else
    dialog.showWindow();
  dialog.presentName(QString::fromStdString(currentDeviceName()));
}

void BriskoSettingsPanelController::showMirroringDropdownMenu() {
  if (!menu_) {
    menu_ = std::make_unique<BriskoSettingsDropdownMenu>();
    std::weak_ptr<bool> alive = alive_;
    menu_->setOnSelectIndex([this, alive](int64_t index) {
      if (!alive.lock()) return;
      KLOG_DEBUG("[SettingsPanel] mirroringDropdownMenu onSelectIndex: %ld", long(index));
      if (index == 0)
        mirroringNotifyTapped();
      else
        mirroringAutoTapped();
    });
  }
  bool automatic = foundation::UserDefaults::standard().stringForKey(keys::kAutoAccept) == "true";
  menu_->showBelowView(trigger_, automatic ? 1 : 0);
}

void BriskoSettingsPanelController::mirroringNotifyTapped() {
  KLOG_DEBUG("[SettingsPanel] mirroringNotifyTapped triggered");
  auto& defaults = foundation::UserDefaults::standard();
  defaults.setString(keys::kAutoAccept, "false");
  defaults.synchronize();
  foundation::NotificationCenter::defaultCenter().post(kCastRequestSetChange);
  refreshMirroringSegmentAppearance();
}

void BriskoSettingsPanelController::mirroringAutoTapped() {
  KLOG_DEBUG("[SettingsPanel] mirroringAutoTapped triggered");
  auto& defaults = foundation::UserDefaults::standard();
  defaults.setString(keys::kAutoAccept, "true");
  defaults.synchronize();
  foundation::NotificationCenter::defaultCenter().post(kCastRequestSetChange);
  refreshMirroringSegmentAppearance();
}

void BriskoSettingsPanelController::castAudioToggleChanged() {
  bool on = toggle_->isOn();
  auto& defaults = foundation::UserDefaults::standard();
  defaults.setBool(kCastAudioKey, on);
  defaults.setBool(kPanelCastAudioKey, on);
  foundation::NotificationCenter::defaultCenter().post(kShareAudioChanged, on);
}

void BriskoSettingsPanelController::getLogsTapped() {
  QWidget* host = hostWindow();
  dismissPanel();
  if (actions().exportLogs) actions().exportLogs(host);
}

void BriskoSettingsPanelController::aboutTapped() {
  QWidget* host = hostWindow();
  dismissPanel();
  if (actions().showAbout) actions().showAbout(host);
}

}  // namespace korvia
