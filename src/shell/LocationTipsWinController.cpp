#include "shell/LocationTipsWinController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>

#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"

namespace korvia {

namespace {
std::unique_ptr<LocationTipsWinController>& shared() {
  static std::unique_ptr<LocationTipsWinController> instance;
  return instance;
}
std::function<void()>& opener() {
  static std::function<void()> f;
  return f;
}

// Lets the user drag the window by its background.
class MoveByBackground : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* o, QEvent* e) override {
    auto* w = static_cast<QWidget*>(o);
    if (e->type() == QEvent::MouseButtonPress) {
      auto* m = static_cast<QMouseEvent*>(e);
      if (m->button() == Qt::LeftButton) grab_ = m->globalPosition().toPoint() - w->pos();
    } else if (e->type() == QEvent::MouseMove && grab_) {
      auto* m = static_cast<QMouseEvent*>(e);
      w->move(m->globalPosition().toPoint() - *grab_);
    } else if (e->type() == QEvent::MouseButtonRelease) {
      grab_.reset();
    }
    return false;
  }

 private:
  std::optional<QPoint> grab_;
};
}  // namespace

LocationTipsWinController& LocationTipsWinController::sharedLocationTipWindow() {
  if (!shared()) shared() = std::make_unique<LocationTipsWinController>();
  return *shared();
}

void LocationTipsWinController::resetShared() { shared().reset(); }

void LocationTipsWinController::setSettingsOpener(std::function<void()> f) {
  opener() = std::move(f);
}

LocationTipsWinController::LocationTipsWinController()
    : ui::WindowController("LocationTipsWinController", QSize(420, 170)) {
  QWidget* w = window();
  w->setWindowTitle(QString::fromStdString(foundation::ProcessInfo::bundleName()));
  w->setAutoFillBackground(true);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, Qt::white);
  pal.setColor(QPalette::WindowText, QColor(40, 40, 40));
  w->setPalette(pal);
  w->installEventFilter(new MoveByBackground(w));

  tipsLabel_ = new QLabel(ui::LQ("GetPermission_Title_LocationInfo"), w);
  tipsLabel_->setWordWrap(true);
  QFont f = tipsLabel_->font();
  f.setPixelSize(14);
  tipsLabel_->setFont(f);
  cancelBtn_ = new QPushButton(ui::LQ("CancelButton_Invitate"), w);
  ui::setIdentifier(cancelBtn_, "locationTips_cancel");
  confirmBtn_ = new QPushButton(ui::LQ("GetPermission_Button_Setting"), w);
  ui::setIdentifier(confirmBtn_, "locationTips_confirm");
  confirmBtn_->setDefault(true);

  auto* column = new QVBoxLayout(w);
  column->setContentsMargins(24, 22, 24, 18);
  column->addWidget(tipsLabel_, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  buttons->addWidget(cancelBtn_);
  buttons->addWidget(confirmBtn_);
  column->addLayout(buttons);

  QObject::connect(cancelBtn_, &QPushButton::clicked, [this] { cancelBtnClickAction(); });
  QObject::connect(confirmBtn_, &QPushButton::clicked, [this] { confirmBtnClickAction(); });
}

LocationTipsWinController::~LocationTipsWinController() = default;

void LocationTipsWinController::cancelBtnClickAction() { close(); }

void LocationTipsWinController::confirmBtnClickAction() {
  if (opener()) {
    opener()();
  } else {
    KLOG_INFO("no location settings to open on this system");
  }
  close();
}

}  // namespace korvia
