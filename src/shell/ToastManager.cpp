/*
 * Shows one toast at a time, either in a ToastArea found below the host or as a floating view
 * built by hand. Both paths end by starting a one-shot timer that calls hideToast, the single
 * place where a toast is taken down, its state cleared and its completion run. At most one of
 * toast_ and area_ is set, and the other methods tell the two cases apart by that. A new toast
 * goes through hideToast first, so messages replace each other and are not queued.
 */
#include "shell/ToastManager.h"

#include <QLabel>
#include <cmath>

#include "platform/foundation/Scheduler.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/StyledView.h"
#include "platform/ui/Theme.h"

namespace korvia {

namespace {
// Rounds to the nearest pixel, where a plain cast would cut off: 12.5 becomes 13.
int px(double v) { return int(std::lround(v)); }

// Showing and hiding in a slot must use the same id, or hideToast would not find the message it
// put there.
constexpr const char* kAreaToastId = "toastManager";

// The slot's kind for a configuration: by its icon, as the presets choose them.
ui::ToastArea::Kind areaKind(const ToastConfig& config) {
  // An empty iconName equals neither string, so a toast without an icon falls through to Info, as
  // does one with another icon.
  if (config.iconName == std::string("small_error")) return ui::ToastArea::Kind::Error;
  if (config.iconName == std::string("brs_right")) return ui::ToastArea::Kind::Success;
  return ui::ToastArea::Kind::Info;
}
}  // namespace

ToastManager& ToastManager::sharedManager() {
  static auto* manager = new ToastManager();  // lives as long as the process
  return *manager;
}

void ToastManager::showToastInView(QWidget* host, const ToastConfig& config) {
  showToastInView(host, config, nullptr);
}

void ToastManager::showToastInView(QWidget* host, const ToastConfig& config,
                                   std::function<void()> completion) {
  // This must come before the new completion is stored; the other way round, hideToast would run
  // the new toast's completion at once.
  hideToast();
  completion_ = std::move(completion);
  if (!host) return;

  // ToastArea has no meta-object of its own: found by its C++ type.
  ui::ToastArea* area = nullptr;
  // The search covers all descendants of the host, not just direct children, and the first slot
  // found wins.
  for (QWidget* child : host->findChildren<QWidget*>()) {
    if ((area = dynamic_cast<ui::ToastArea*>(child))) break;
  }
  if (area) {
    area->showToast(kAreaToastId, QString::fromStdString(config.text), areaKind(config), 0);
    area_ = area;
    // Remembered so that currentTextLabel also answers for a slot message; it stays null if the
    // row is missing or has no label.
    if (QWidget* row = area->toastWidget(kAreaToastId)) label_ = row->findChild<QLabel*>();
    dismissTimer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                                foundation::seconds(config.duration), false,
                                                [this] { hideToast(); });
    return;
  }

  auto* toast = new ui::StyledView(host);  // owned by the host view until hidden
  ui::setIdentifier(toast, "toast");
  // It floats over the host's content on purpose.
  toast->setProperty("korviaOverlay", true);
  toast->setCornerRadius(config.cornerRadius);
  toast->setBackgroundColor(config.backgroundColor);
  if (config.borderColor) toast->setBorder(1, *config.borderColor);
  if (config.showShadow) {
    // The shadow is drawn outside the toast's own bounds, so clipping has to be off for it to
    // show.
    toast->setClipsToBounds(false);
    toast->setShadow(
        ui::Shadow{ui::theme::color(ui::theme::Role::Text), 0.2, QPointF(0, -4), 8, std::nullopt});
  } else {
    toast->setClipsToBounds(true);
  }

  // x is the running left edge of the next part. With the default sizes the icon sits at 14 and
  // the text at 14 + 16 + 8 = 38; without an icon the text itself starts at 14.
  double x = config.horizontalInset;
  QLabel* icon = nullptr;
  if (config.iconName) {
    icon = new QLabel(toast);
    QPixmap image = ui::Assets::imageNamed(*config.iconName);
    int side = px(config.iconSize);
    // Scaled down to fit, never enlarged.
    if (!image.isNull() && (image.width() > side || image.height() > side)) {
      image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    icon->setPixmap(image);
    icon->setAlignment(Qt::AlignCenter);
    icon->setGeometry(px(x), px((config.height - config.iconSize) / 2), side, side);
    x += config.iconSize + config.iconTextSpacing;
  }
  auto* label = new QLabel(toast);
  label->setTextFormat(Qt::PlainText);  // toasts name receivers
  label->setText(QString::fromStdString(config.text));
  label->setFont(config.font);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, config.textColor);
  label->setPalette(pal);
  // Measured only after the text and font are set, because the hint depends on both.
  QSize textSize = label->sizeHint();
  label->setGeometry(px(x), px((config.height - textSize.height()) / 2), textSize.width(),
                     textSize.height());
  // With an icon, default insets and text 100 wide this is 38 + 100 + 14 = 152, so in a host 800
  // wide the toast starts at (800 - 152) / 2 = 324. The position is computed once and does not
  // follow a later resize of the host.
  double width = x + textSize.width() + config.horizontalInset;
  // Centred horizontally, topInset below the host's top.
  toast->setGeometry(px((host->width() - width) / 2), px(config.topInset), px(width),
                     px(config.height));
  toast->raise();
  toast->show();

  toast_ = toast;
  icon_ = icon;
  label_ = label;
  dismissTimer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                              foundation::seconds(config.duration), false,
                                              [this] { hideToast(); });
}

void ToastManager::hideToastInView(const QWidget* host) {
  // A floating toast is looked up first, then the slot. Both are guarded pointers, so a view
  // already destroyed with its host reads as null and nothing is hidden here.
  QWidget* shown = toast_ ? static_cast<QWidget*>(toast_) : static_cast<QWidget*>(area_);
  if (shown && host && (host == shown || host->isAncestorOf(shown))) hideToast();
}

void ToastManager::hideToastWithText(const std::string& text) {
  const QString wanted = QString::fromStdString(text);
  bool shown =
      area_ ? area_->shownTexts().contains(wanted) : toast_ && label_ && label_->text() == wanted;
  if (shown) hideToast();
}

// Calling this with nothing shown is harmless: each step checks its pointer, and the completion is
// gone after its first run.
void ToastManager::hideToast() {
  if (dismissTimer_) dismissTimer_->invalidate();
  dismissTimer_.reset();
  if (toast_) {
    toast_->hide();
    // Deletion waits for the event loop, so code still running inside the toast's widgets is not
    // left with a destroyed object.
    toast_->deleteLater();
  }
  if (area_) area_->hideToast(kAreaToastId);
  area_ = nullptr;
  toast_ = nullptr;
  icon_ = nullptr;
  label_ = nullptr;
  if (completion_) {
    // Moved out and cleared before the call, because the completion may itself show a toast. That
    // re-enters hideToast, which must find no old completion to run a second time.
    auto done = std::move(completion_);
    completion_ = nullptr;
    done();
  }
}

}  // namespace korvia
