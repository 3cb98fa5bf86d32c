/*
 * Builds the About window and turns update notifications into what the user sees. The update
 * button asks the bound action for a check and brings up a spinner tip; results arrive through the
 * default notification center, where the handlers close that tip and then show a one-line result,
 * open the details dialog or start the update. The bound actions live in a static object apart
 * from the window, so they can be set before it is built and they outlast it. The window itself is
 * made on first request and dropped by resetShared.
 */
#include "shell/AboutWindowController.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <any>

#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/ui/ApplicationEvents.h"
#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/Theme.h"
#include "platform/ui/WindowController.h"
#include "services/UpdateController.h"
#include "shell/LinkTextField.h"
#include "shell/OtherTipWindowController.h"
#include "shell/TipWindowSupport.h"
#include "shell/UpdateDetailDialog.h"
#include "shell/UpdatingTipsWindowController.h"

namespace korvia {

namespace {
// Returned by reference so that callers can both fill the holder and empty it.
std::unique_ptr<AboutWindowController>& aboutWindowControllerInstance() {
  return ui::windowHolder<AboutWindowController>();
}
constexpr const char* kBundleName = "Korvia";
constexpr const char* kBundleDisplayName = "Korvia";
// Built on first use, with both functions empty until setUpdateActions replaces the whole struct.
// Callers therefore test a function before calling it, since calling an empty std::function
// throws.
AboutUpdateActions& updateActions() {
  static AboutUpdateActions actions;
  return actions;
}
}  // namespace

void AboutWindowController::setUpdateActions(AboutUpdateActions actions) {
  updateActions() = std::move(actions);
}

// A call after resetShared builds a new window and registers the release again. References taken
// before the reset dangle, so fetch the window anew instead of keeping one.
AboutWindowController& AboutWindowController::sharedInteractionTipWindow() {
  if (!aboutWindowControllerInstance()) {
    aboutWindowControllerInstance() = std::make_unique<AboutWindowController>();
    ui::releaseWithApplication(&AboutWindowController::resetShared);
  }
  return *aboutWindowControllerInstance();
}

void AboutWindowController::resetShared() { aboutWindowControllerInstance().reset(); }

// An empty display name falls back to the bundle name: ("", "Abc") gives "Abc", while ("Xyz",
// "Abc") gives "Xyz".
std::string AboutWindowController::displayName(const std::string& bundleDisplayName,
                                               const std::string& bundleName) {
  return bundleDisplayName.empty() ? bundleName : bundleDisplayName;
}

AboutWindowController::AboutWindowController()
    : ui::WindowController("AboutWindowController", QSize(420, 380),
                           tipwindow::frame(ui::LQ("About_WindowTipTittle"))) {
  using ui::theme::Role;
  using ui::theme::TextStyle;
  ui::DialogFrame* frame = tipwindow::frameOf(*this);
  // The frame already has a title label, so the heading is that label and is not added to the body
  // below.
  heading_ = frame->titleLabel();
  heading_->setAlignment(Qt::AlignCenter);
  image_ = new QLabel(frame);
  image_->setAlignment(Qt::AlignCenter);
  QPixmap icon = ui::Assets::imageNamed("BriskodColor Icon");
  // Scaled down proportionally only, never up.
  if (icon.width() > 96 || icon.height() > 96) {
    // A 192x96 picture becomes 96x48. The size test matters because scaled() also enlarges:
    // without it a 64x64 icon would be blown up to 96x96.
    icon = icon.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  image_->setPixmap(icon);
  // The labels get the frame as parent, which owns them; the raw pointers kept in the members are
  // never deleted here.
  auto centred = [frame](TextStyle style, Role role) {
    auto* label = new QLabel(frame);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    ui::theme::styleLabel(label, style, role);
    return label;
  };
  appName_ = centred(TextStyle::Title, Role::Text);
  appName_->setText(QString::fromStdString(displayName(kBundleDisplayName, kBundleName)));
  version_ = centred(TextStyle::Body, Role::TextSecondary);
  // The one version of the build, as the status menu shows it.
  version_->setText(QString::fromStdString("v" + foundation::ProcessInfo::appVersion()));
  updateButton_ = new QPushButton(ui::LQ("About_VersionUpdateButton"), frame);
  ui::setIdentifier(updateButton_, "about_versionUpdateButton");
  // Keeps the button out of the tab order, and a click on it does not take the focus either.
  updateButton_->setFocusPolicy(Qt::NoFocus);
  updateButton_->setMinimumWidth(150);
  ui::theme::styleButton(updateButton_, ui::theme::ButtonKind::Secondary);
  privacyButton_ = new QPushButton(ui::LQ("About_PrivacyPolicyButton"), frame);
  serviceButton_ = new QPushButton(ui::LQ("About_ServiceAgreementButton"), frame);
  // No page of these documents exists to open: they show, disabled.
  for (auto* b : {privacyButton_, serviceButton_}) {
    ui::theme::styleButton(b, ui::theme::ButtonKind::Link);
    b->setFont(ui::theme::font(TextStyle::Caption));
    b->setEnabled(false);
  }
  separate_ = new QLabel("|", frame);
  ui::theme::styleLabel(separate_, TextStyle::Caption, Role::TextSecondary);
  copyRightOne_ = centred(TextStyle::Small, Role::TextSecondary);
  copyRightOne_->setText(ui::LQ("About_CopyRightOne"));
  copyRightTwo_ = new LinkTextField(frame);
  copyRightTwo_->setAlignment(Qt::AlignCenter);
  // QLabel guesses the format by default; plain text makes it show the line literally even if it
  // contains something that looks like markup.
  copyRightTwo_->setTextFormat(Qt::PlainText);
  // The choice of style depends on isLink() alone, not on the text, which is only set further
  // down.
  if (copyRightTwo_->isLink()) {
    // The address in the theme's link colour, underlined, whatever the desktop's palette.
    ui::theme::styleLabel(copyRightTwo_, TextStyle::Small, Role::Accent);
    // Read after styleLabel, so the underline is added to the font the label has by then instead
    // of being lost to a later restyling.
    QFont linkFont = copyRightTwo_->font();
    linkFont.setUnderline(true);
    copyRightTwo_->setFont(linkFont);
  } else {
    ui::theme::styleLabel(copyRightTwo_, TextStyle::Small, Role::TextSecondary);
  }
  QString two = ui::LQ("About_CopyRightTwo");
  // A localized line takes precedence; the web address stands in only when that line is empty.
  if (two.isEmpty()) two = QString::fromStdString(LinkTextField::webAddress());
  copyRightTwo_->setText(two);
  // No address and no text of its own: no line at all, rather than a link to nothing.
  copyRightTwo_->setVisible(!two.isEmpty());

  auto* links = new QHBoxLayout;
  links->setSpacing(ui::theme::kSpaceS);
  // This stretch and the one at the end share the spare width equally, which keeps the two buttons
  // and their separator centred as a group.
  links->addStretch();
  links->addWidget(privacyButton_);
  links->addWidget(separate_);
  links->addWidget(serviceButton_);
  links->addStretch();
  QVBoxLayout* body = frame->body();
  body->setSpacing(ui::theme::kSpaceXS);
  body->addWidget(image_);
  body->addWidget(appName_);
  body->addWidget(version_);
  body->addSpacing(ui::theme::kSpaceS);
  // The alignment keeps the button at its own width; without it the layout would stretch it across
  // the dialog.
  body->addWidget(updateButton_, 0, Qt::AlignHCenter);
  body->addStretch();
  body->addLayout(links);
  body->addWidget(copyRightOne_);
  body->addWidget(copyRightTwo_);

  QObject::connect(updateButton_, &QPushButton::clicked,
                   [this] { versionUpdateButtonClickAction(); });

  // The observers are registered last, when the widgets and layout they may touch exist. Most
  // handlers capture this, so their observations are held in a member and go when the window
  // object does.
  auto& center = foundation::NotificationCenter::defaultCenter();
  observations_.push_back(center.addObserver("TerminateSelfForUpdate", [](const auto&) {
    KLOG_INFO("terminate for the update");
    // quit() only asks the event loop to end and then returns, so the code that posted the
    // notification still runs on.
    QApplication::quit();
  }));
  observations_.push_back(
      center.addObserver("noNeedUpdate", [this](const auto&) { noNeedUpdate(); }));
  observations_.push_back(
      center.addObserver("update_requestFail", [this](const foundation::Notification& n) {
        // A null pointer and a stored false mean the same here: an ordinary failed request. Only a
        // stored true selects the text for a build without an update service.
        const bool* notConfigured = n.info<bool>(UpdateController::kNotConfiguredKey);
        update_requestFail(notConfigured && *notConfigured);
      }));
  observations_.push_back(
      center.addObserver("popUpdateDialog", [this](const foundation::Notification& n) {
        const auto* text = n.objectAs<std::string>();
        // A notification without a string object still opens the dialog, with empty details.
        popUpdateDialog(text ? *text : std::string());
      }));
  observations_.push_back(
      center.addObserver("KorviaStartUpdate", [this](const auto&) { StartUpdate(); }));
  observations_.push_back(center.addObserver(ui::kWindowWillCloseNotification,
                                             [this](const foundation::Notification& n) {
                                               // The object holds a QWidget*, so objectAs gives a
                                               // pointer to that pointer. It is tested before it is
                                               // read, and the comparison then ignores the closing
                                               // of other windows.
                                               const auto* closing = n.objectAs<QWidget*>();
                                               if (closing && *closing == window())
                                                 windowWillClose();
                                             }));
}

// Defined here because the header only forward-declares UpdateDetailDialog, and unique_ptr needs
// the complete type to delete it.
AboutWindowController::~AboutWindowController() = default;

void AboutWindowController::versionUpdateButtonClickAction() {
  UpdateNotificationReceived();
  showUpdatingTipsWindow();
}

// With an action bound, the outcome is left to the notifications. Without one the failure is
// posted instead of handled directly, so it takes the same route as a failure reported from
// elsewhere.
void AboutWindowController::UpdateNotificationReceived() {
  if (updateActions().getSoftwareUpdate) {
    updateActions().getSoftwareUpdate(1);
    return;
  }
  KLOG_INFO("update check: no update controller bound");
  foundation::NotificationCenter::defaultCenter().post("update_requestFail");
}

void AboutWindowController::showUpdatingTipsWindow() {
  auto& tip = UpdatingTipsWindowController::sharedUpdatingTipsWindow();
  tip.showRelativeToWindow(window());
  tip.setLevel(ui::WindowLevel::Floating);
  tip.startSpinner();
}

// The tip is shared, so each call overwrites the text, button title and identifier of the previous
// one. The identifier tells the outcomes apart although they use the same button.
void AboutWindowController::creatOtherTipWindow(const std::string& text,
                                                const std::string& buttonTitle,
                                                const std::string& buttonIdentifier) {
  auto& tip = OtherTipWindowController::sharedOtherTipWindow();
  tip.showRelativeToWindow(window());
  tip.setLevel(ui::WindowLevel::Floating);
  tip.otherTipWindow_textLabel()->setText(QString::fromStdString(text));
  tip.otherTipWindow_button()->setText(QString::fromStdString(buttonTitle));
  ui::setIdentifier(tip.otherTipWindow_button(), buttonIdentifier);
}

// The spinner tip closes first, so the result does not appear beside a check that still looks
// busy.
void AboutWindowController::noNeedUpdate() {
  UpdatingTipsWindowController::sharedUpdatingTipsWindow().close();
  creatOtherTipWindow(ui::L("Master_Update"), ui::L("ConfirmButton"), "about_update_noNeed");
}

void AboutWindowController::update_requestFail(bool notConfigured) {
  UpdatingTipsWindowController::sharedUpdatingTipsWindow().close();
  // A build without a service was never reaching for one: it says so.
  creatOtherTipWindow(ui::L(notConfigured ? "Update_NotConfigured" : "Update_ConnectFail"),
                      ui::L("ConfirmButton"), "about_update_requestFail");
}

void AboutWindowController::popUpdateDialog(const std::string& text) {
  UpdatingTipsWindowController::sharedUpdatingTipsWindow().close();
  // Made for the first update found and then reused, so a second notification refreshes the same
  // dialog instead of stacking another.
  if (!updateDialog_) updateDialog_ = std::make_unique<UpdateDetailDialog>();
  updateDialog_->showWindow(1);
  // primaryScreen() is null when no screen is attached; the dialog then stays where showWindow put
  // it. The available geometry leaves out panels and docks, so the dialog is centred in the usable
  // area.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    updateDialog_->window()->move(ui::WindowController::centredOver(screen->availableGeometry(),
                                                                    updateDialog_->window()->size())
                                      .topLeft());
  }
  updateDialog_->setUpdateDetails(QString::fromStdString(text));
}

// Closes the spinner tip even when no update action is bound; in that case nothing else happens.
void AboutWindowController::StartUpdate() {
  UpdatingTipsWindowController::sharedUpdatingTipsWindow().close();
  if (updateActions().UpdateSoftware) updateActions().UpdateSoftware();
}

// Runs for this window only, through the filter in the close observer. It takes down the two tips
// but leaves the update dialog open and does not cancel a running check.
void AboutWindowController::windowWillClose() {
  UpdatingTipsWindowController::sharedUpdatingTipsWindow().close();
  OtherTipWindowController::sharedOtherTipWindow().close();
}

}  // namespace korvia
