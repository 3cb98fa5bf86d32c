#include "shell/BriskoSettingsPanelController.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Label.h"
#include "shell/BriskoSettingsControls.h"
#include "shell/ModifyDeviceNameWindowController.h"
#include "shell/ShellKeys.h"
#include "shell/TextFieldExpand.h"

namespace korvia {

namespace {

constexpr int kRowHeight = 50;
const QColor kTitleColour(26, 30, 33);
const QColor kSubtitleColour(68, 77, 84);

BriskoSettingsPanelController::Actions& actions() {
  static BriskoSettingsPanelController::Actions a;
  return a;
}

// Clicks on a row's texts belong to the row.
QLabel* label(QWidget* parent, const std::string& text, int size, QFont::Weight weight,
              const QColor& colour) {
  return ui::textLabel(parent, QString::fromStdString(text), size, weight, colour,
                       {.mouseTransparent = true});
}

// Scaled down to fit, never enlarged.
QLabel* imageView(QWidget* parent, const std::string& name, int side) {
  auto* view = new QLabel(parent);
  QPixmap pixmap = ui::Assets::imageNamed(name);
  if (!pixmap.isNull() && (pixmap.width() > side || pixmap.height() > side))
    pixmap = pixmap.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  view->setPixmap(pixmap);
  view->setAlignment(Qt::AlignCenter);
  view->setFixedSize(side, side);
  view->setAttribute(Qt::WA_TransparentForMouseEvents);
  return view;
}

QWidget* separator(QWidget* parent, int y) {
  auto* line = new QWidget(parent);
  line->setGeometry(0, y, BriskoSettingsPanelController::kWidth, 1);
  line->setStyleSheet("background: rgba(255, 255, 255, 179);");
  return line;
}

// A label's text elided at the tail to its width.
void setElided(QLabel* l, const std::string& text) {
  l->setText(l->fontMetrics().elidedText(QString::fromStdString(text), Qt::ElideRight, l->width()));
  l->setToolTip(QString::fromStdString(text));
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
  window_ = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint);
  window_->setObjectName("BriskoSettingsPanel");
  ui::setIdentifier(window_.get(), "BriskoSettingsPanel");
  window_->setAttribute(Qt::WA_TranslucentBackground);
  window_->setAttribute(Qt::WA_ShowWithoutActivating);
  window_->resize(kWidth, kHeight);
  content_ = new BriskoSettingsGlassPanelView(window_.get());
  content_->setGeometry(0, 0, kWidth, kHeight);
  QWidget* c = content_->contentContainer();

  auto* title =
      label(c, ui::Localization::string("BriskoSettings_Title"), 18, QFont::Bold, kTitleColour);
  title->setGeometry(16, 18, kWidth - 16 - 20 - 16 - 8, 24);
  auto* close = new QPushButton(c);
  ui::setIdentifier(close, "BriskoSettings_close");
  close->setFlat(true);
  close->setIcon(QIcon(ui::Assets::imageNamed("set_close")));
  close->setIconSize(QSize(20, 20));
  close->setStyleSheet("QPushButton { border: none; background: transparent; }");
  close->setGeometry(kWidth - 16 - 20, 18 + (24 - 20) / 2, 20, 20);
  std::weak_ptr<bool> alive = alive_;
  QObject::connect(close, &QPushButton::clicked, [this, alive] {
    if (alive.lock()) dismissPanel();
  });
  int y = 18 + 24 + 14;
  separator(c, y);
  y += 1;

  auto place = [&](QWidget* row) {
    row->move(0, y);
    y += kRowHeight;
  };
  auto between = [&] {
    separator(c, y);
    y += 1;
  };

  // The device name: the current name and an edit button; the whole row opens the dialog.
  auto* nameRight = new QWidget(c);
  nameRight->setFixedSize(160, 24);
  deviceNameValue_ = label(nameRight, "", 13, QFont::Medium, QColor(0, 94, 184));
  deviceNameValue_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  deviceNameValue_->setGeometry(0, 0, 160 - 18 - 6, 24);
  auto* edit = new QPushButton(nameRight);
  ui::setIdentifier(edit, "BriskoSettings_editName");
  edit->setFlat(true);
  edit->setIcon(QIcon(ui::Assets::imageNamed("Set_Edit")));
  edit->setIconSize(QSize(18, 18));
  edit->setStyleSheet("QPushButton { border: none; background: transparent; }");
  edit->setGeometry(160 - 18, 3, 18, 18);
  QObject::connect(edit, &QPushButton::clicked, [this, alive] {
    if (alive.lock()) deviceNameTapped();
  });
  place(rowContainer("set_device name", "BriskoSettings_DeviceName",
                     "BriskoSettings_DeviceNameSubtitle", nameRight,
                     [this] { deviceNameTapped(); }));
  between();

  trigger_ = new BriskoSettingsDropdownTriggerView(c);
  trigger_->setOnClick([this, alive] {
    if (alive.lock()) showMirroringDropdownMenu();
  });
  place(rowContainer("set_Mirror", "BriskoSettings_Mirroring", "", trigger_, {}));
  between();

  toggle_ = new BriskoSettingsToggleView(c);
  ui::setIdentifier(toggle_, "BriskoSettingsToggleView");
  toggle_->setAction([this, alive] {
    if (alive.lock()) castAudioToggleChanged();
  });
  place(rowContainer("set_cast Audio", "BriskoSettings_CastAudio",
                     "BriskoSettings_CastAudioSubtitle", toggle_, {}));
  between();

  place(rowContainer("set_getLogs", "KorviaMenuItem_Log", "BriskoSettings_GetLogsSubtitle",
                     imageView(c, "set_ arrows", 14), [this] { getLogsTapped(); }));
  between();
  place(rowContainer("set_about", "BriskoSettings_About", "BriskoSettings_AboutSubtitle",
                     imageView(c, "set_ arrows", 14), [this] { aboutTapped(); }));
  int fitting = y + 4;
  window_->resize(kWidth, fitting);
  content_->resize(kWidth, fitting);
}

QWidget* BriskoSettingsPanelController::rowContainer(const std::string& icon,
                                                     const std::string& titleKey,
                                                     const std::string& subtitleKey, QWidget* right,
                                                     std::function<void()> wholeRow) {
  auto* row = new QWidget(content_->contentContainer());
  row->setObjectName(QString::fromStdString("row_" + titleKey));
  row->resize(kWidth, kRowHeight);
  if (wholeRow) {
    // A transparent button under the row's controls takes clicks anywhere else in the row.
    auto* button = new QPushButton(row);
    ui::setIdentifier(button, "row_" + titleKey);
    button->setFlat(true);
    button->setStyleSheet("QPushButton { border: none; background: transparent; }");
    button->setGeometry(row->rect());
    std::weak_ptr<bool> alive = alive_;
    QObject::connect(button, &QPushButton::clicked, [alive, wholeRow] {
      if (alive.lock()) wholeRow();
    });
  }
  auto* iconView = imageView(row, icon, 32);
  iconView->move(10, (kRowHeight - 32) / 2);
  right->setParent(row);
  QSize rs = right->size();
  right->move(kWidth - 10 - rs.width(), (kRowHeight - rs.height()) / 2);
  right->raise();
  int textWidth = std::max(0, right->x() - 8 - 52);
  auto* title = label(row, "", 14, QFont::Medium, kTitleColour);
  auto* subtitle =
      subtitleKey.empty() ? nullptr : label(row, "", 11, QFont::Normal, kSubtitleColour);
  if (subtitle) {
    title->setGeometry(52, 10, textWidth, 17);
    subtitle->setGeometry(52, 10 + 17 + 2, textWidth, 14);
    setElided(subtitle, ui::Localization::string(subtitleKey));
  } else {
    title->setGeometry(52, 0, textWidth, kRowHeight);
  }
  setElided(title, ui::Localization::string(titleKey));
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
  setElided(deviceNameValue_, currentDeviceName());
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
