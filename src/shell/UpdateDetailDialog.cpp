#include "shell/UpdateDetailDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "shell/TipWindowSupport.h"

namespace korvia {

bool UpdateDetailDialog::automaticDialogAllowed(double now, double lastCancel, double* elapsed) {
  double since = now - lastCancel;
  if (elapsed) *elapsed = since;
  return !(since < kSnoozeSeconds);
}

UpdateDetailDialog::UpdateDetailDialog()
    : ui::WindowController("UpdateDetailDialog", QSize(480, 340)) {
  QWidget* w = window();
  w->setWindowTitle(QString::fromStdString(foundation::ProcessInfo::bundleName()));
  tipwindow::whiteBackground(w, QColor(40, 40, 40));

  icon_ = new QLabel(w);
  icon_->setPixmap(ui::Assets::imageNamed("BriskodColor Icon")
                       .scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  updateTitle_ = new QLabel(ui::LQ("Update_Available"), w);
  QFont tf = updateTitle_->font();
  tf.setPixelSize(17);
  tf.setBold(true);
  updateTitle_->setFont(tf);
  updateTitle_->setWordWrap(true);
  updateDTitle_ = new QLabel(ui::LQ("Update_Detail"), w);
  QFont df = updateDTitle_->font();
  df.setPixelSize(13);
  df.setBold(true);
  updateDTitle_->setFont(df);
  updateDetails_ = new QTextBrowser(w);
  updateDetails_->setOpenLinks(false);
  updateDetails_->setFrameShape(QFrame::StyledPanel);
  cancelBtn_ = new QPushButton(ui::LQ("Update_Cancel"), w);
  ui::setIdentifier(cancelBtn_, "update_cancel");
  updateBtn_ = new QPushButton(ui::LQ("Update_Now"), w);
  ui::setIdentifier(updateBtn_, "update_now");
  updateBtn_->setDefault(true);

  auto* column = new QVBoxLayout(w);
  column->setContentsMargins(24, 20, 24, 18);
  column->setSpacing(10);
  auto* head = new QHBoxLayout();
  head->setSpacing(14);
  head->addWidget(icon_);
  head->addWidget(updateTitle_, 1);
  column->addLayout(head);
  column->addWidget(updateDTitle_);
  column->addWidget(updateDetails_, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  buttons->addWidget(cancelBtn_);
  buttons->addWidget(updateBtn_);
  column->addLayout(buttons);

  setDefaultButton(updateBtn_);
  setEscapeAction([this] { cancelBtn_->click(); });
  QObject::connect(updateBtn_, &QPushButton::clicked, [this] { updateNow(); });
  QObject::connect(cancelBtn_, &QPushButton::clicked, [this] { closeDialog(); });
}

UpdateDetailDialog::~UpdateDetailDialog() = default;

void UpdateDetailDialog::showWindow(int origin) {
  fromType_ = origin;
  setLevel(ui::WindowLevel::Floating);
  ui::WindowController::showWindow();
}

void UpdateDetailDialog::setUpdateDetails(const QString& text) {
  // Release notes come from the network: shown as plain text, never as markup.
  updateDetails_->setPlainText(text);
}

void UpdateDetailDialog::updateNow() {
  auto& center = foundation::NotificationCenter::defaultCenter();
  if (fromType_ == 0) center.post("app_KorviaStartUpdate");
  if (fromType_ == 1) center.post("KorviaStartUpdate");
  close();
  center.post("stopMirrorToHost");
}

void UpdateDetailDialog::closeDialog() {
  close();
  if (fromType_ == 0) {
    foundation::UserDefaults::standard().setDouble(kSnoozeKey, foundation::wallSeconds());
  }
}

}  // namespace korvia
