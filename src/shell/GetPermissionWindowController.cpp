/*
 * Runs one shared prompt window whose texts, buttons and default are refilled for each purpose.
 * The open button's identifier carries the purpose: fill() sets it and the click handler reads it
 * back to decide what happens. The ask number ties a remote-control question to its asker; each
 * fill, answer or matching withdrawal sets it to 0, so a late withdrawal cannot close a window
 * that has moved on to something else.
 */
#include "shell/GetPermissionWindowController.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "platform/input/InputPermission.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/WindowController.h"
#include "shell/PermissionUtils.h"
#include "shell/TipWindowSupport.h"

namespace korvia {

namespace {
std::unique_ptr<GetPermissionWindowController>& getPermissionWindowControllerInstance() {
  return ui::windowHolder<GetPermissionWindowController>();
}
}  // namespace

GetPermissionWindowController& GetPermissionWindowController::sharedGetPermissionWindow() {
  if (!getPermissionWindowControllerInstance()) {
    getPermissionWindowControllerInstance() = std::make_unique<GetPermissionWindowController>();
    ui::releaseWithApplication(&GetPermissionWindowController::resetShared);
  }
  return *getPermissionWindowControllerInstance();
}

void GetPermissionWindowController::resetShared() {
  getPermissionWindowControllerInstance().reset();
}

void GetPermissionWindowController::withdrawShared(uint64_t ask) {
  if (auto& instance = getPermissionWindowControllerInstance()) instance->withdraw(ask);
}

GetPermissionWindowController::GetPermissionWindowController()
    : ui::WindowController("GetPermissionWindowController", QSize(440, 260), tipwindow::frame()) {
  ui::DialogFrame* frame = tipwindow::frameOf(*this);
  frame->setIcon(ui::Assets::imageNamed("BriskodColor Icon"), 56);
  image_ = frame->iconLabel();
  title_ = frame->titleLabel();
  text_ = frame->messageLabel();
  // The title and the text come with fill(), as plain text.
  title_->setTextFormat(Qt::PlainText);
  text_->setTextFormat(Qt::PlainText);
  title_->show();
  text_->show();
  close_ = frame->addButton(ui::LQ("NotNowButton"), QDialogButtonBox::RejectRole);
  ui::setIdentifier(close_, "getPermission_closeButton");
  open_ = frame->addButton(ui::LQ("GetPermission_OpenButtonTitle"), QDialogButtonBox::AcceptRole);
  setDefaultButton(open_);
  // Escape clicks the button rather than closing directly, so it takes the same path as a refusal
  // and clears the ask.
  setEscapeAction([this] { close_->click(); });
  QObject::connect(open_, &QPushButton::clicked, [this] { getPermission_openButtonClickAction(); });
  QObject::connect(close_, &QPushButton::clicked,
                   [this] { getPermission_denyButtonClickAction(); });
}

void GetPermissionWindowController::fill(const std::string& titleKey,
                                         const std::string& openIdentifier) {
  fill(ui::LQ(titleKey).replace("%@", "Korvia"), ui::LQ("GetPermission_Text"), openIdentifier);
}

void GetPermissionWindowController::fill(const QString& title, const QString& text,
                                         const std::string& openIdentifier) {
  // Whatever asked before, the window no longer shows it.
  ask_ = 0;
  title_->setText(title);
  text_->setText(text);
  ui::setIdentifier(open_, openIdentifier);
  const bool remoteControl = openIdentifier == kRemoteControlIdentifier;
  const bool unavailable = openIdentifier == kRemoteControlUnavailableIdentifier;
  // Remote control asks the user's own answer, and a key pressed by chance as the window comes
  // up does not give it; where nothing could carry it out, the window only tells why.
  open_->setText(
      ui::LQ(remoteControl ? "GetPermission_AllowButton" : "GetPermission_OpenButtonTitle"));
  open_->setVisible(!unavailable);
  close_->setText(ui::LQ(remoteControl ? "GetPermission_DenyButton"
                         : unavailable ? "ConfirmButton"
                                       : "NotNowButton"));
  // The unavailable case needs the close button as default too, since its open button is hidden;
  // every fill sets the default again because the window is reused.
  setDefaultButton(remoteControl || unavailable ? close_ : open_);
}

void GetPermissionWindowController::askRemoteControl(const std::string& receiverName,
                                                     const std::string& titleKey,
                                                     const std::string& textKey,
                                                     const std::string& openIdentifier,
                                                     uint64_t ask) {
  QString name = QString::fromStdString(receiverName).simplified();
  // Turns control characters left in the name into spaces; surrogates are spared because each half
  // of a pair is tested alone, and replacing them would destroy characters such as emoji.
  for (QChar& c : name)
    if (!c.isPrint() && !c.isSurrogate()) c = QChar(' ');
  // Less than a line of the title (its quotes fit beside it), so the question after it always
  // shows.
  window()->layout()->activate();
  // The layout is activated first so that this width is current. A title 400 wide gives the name
  // 300; one narrower than 240 counts as 240 and gives 180.
  const int room = std::max(title_->contentsRect().width(), 240) * 3 / 4;
  name = QFontMetrics(title_->font()).elidedText(name, Qt::ElideRight, room);
  fill(ui::LQ(titleKey).replace("%@", name), ui::LQ(textKey), openIdentifier);
  // Set after fill(), which clears the ask; the other order would leave the question impossible to
  // withdraw.
  ask_ = ask;
}

void GetPermissionWindowController::withdraw(uint64_t ask) {
  // 0 stands for no question, so it must not match an idle ask_ of 0; an ask from an earlier
  // showing differs and leaves the window alone.
  if (ask == 0 || ask != ask_) return;
  ask_ = 0;
  close();
}

// The identifier picks the action: remote control stores the permission, screen capture opens the
// settings address, and any other identifier just closes the window.
void GetPermissionWindowController::getPermission_openButtonClickAction() {
  std::string id = ui::identifier(open_);
  if (id == kRemoteControlIdentifier) {
    input::InputPermission::setProcessTrusted(true);
  } else if (id == "getPermission_captureScreen") {
    PermissionUtils::openSettingsAddress(PermissionUtils::kScreenCaptureAddress);
  }
  ask_ = 0;
  close();
}

void GetPermissionWindowController::getPermission_denyButtonClickAction() {
  ask_ = 0;
  close();
}

}  // namespace korvia
