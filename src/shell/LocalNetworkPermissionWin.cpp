/*
 * Keeps one shared tip window about the local-network permission and shows it on request. The
 * window is built on first use and registered for release with the application; its confirm button
 * opens the settings page and closes it, while cancel and Escape only close it.
 */
#include "shell/LocalNetworkPermissionWin.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "platform/ui/Assets.h"
#include "platform/ui/Identifiers.h"
#include "platform/ui/WindowController.h"
#include "shell/PermissionUtils.h"
#include "shell/TipWindowSupport.h"

namespace korvia {

namespace {
// Returns the holder by reference, so the callers below can both fill and empty it.
std::unique_ptr<LocalNetworkPermissionWin>& localNetworkPermissionWinInstance() {
  return ui::windowHolder<LocalNetworkPermissionWin>();
}
// The whole English sentence serves as the lookup key, so changing its wording here also changes
// which translation is found.
constexpr const char* kTipKey =
    "To connect with the display device, please access macOS Settings -> Privacy & Security -> "
    "Local Network -> allow Korvia to access network";
}  // namespace

LocalNetworkPermissionWin& LocalNetworkPermissionWin::sharedTipWindow() {
  if (!localNetworkPermissionWinInstance()) {
    localNetworkPermissionWinInstance() = std::make_unique<LocalNetworkPermissionWin>();
    // Runs for each window created, so one built after a reset is registered again.
    ui::releaseWithApplication(&LocalNetworkPermissionWin::resetShared);
  }
  return *localNetworkPermissionWinInstance();
}

// References obtained from sharedTipWindow() dangle after this; the next call there builds a new
// window.
void LocalNetworkPermissionWin::resetShared() { localNetworkPermissionWinInstance().reset(); }

LocalNetworkPermissionWin::LocalNetworkPermissionWin()
    : ui::WindowController("LocalNetworkPermissionWin", QSize(440, 210),
                           // The text is a format with the application's name as its argument.
                           tipwindow::frame(QString(), ui::LQ(kTipKey).replace("%@", "Korvia"))) {
  ui::DialogFrame* frame = tipwindow::frameOf(*this);
  tips_ = frame->messageLabel();
  cancel_ = frame->addButton(ui::LQ("NotNowButton"), QDialogButtonBox::RejectRole);
  ui::setIdentifier(cancel_, "btnLocalNetworkCancel");
  go_ = frame->addButton(ui::LQ("GetPermission_Button_Setting"), QDialogButtonBox::AcceptRole);
  ui::setIdentifier(go_, "btnLocalNetworkGo");
  setDefaultButton(go_);
  // Passes through the button, so Escape and a click share one handler.
  setEscapeAction([this] { cancel_->click(); });
  QObject::connect(go_, &QPushButton::clicked, [this] { localNetworkGoClick(); });
  QObject::connect(cancel_, &QPushButton::clicked, [this] { localNetworkCancelClick(); });
}

void LocalNetworkPermissionWin::localNetworkGoClick() {
  PermissionUtils::openSettingsAddress(PermissionUtils::kLocalNetworkAddress);
  close();
}

void LocalNetworkPermissionWin::localNetworkCancelClick() { close(); }

void showLocalNetworkPermissionAlert(QWidget* window) {
  auto& tip = LocalNetworkPermissionWin::sharedTipWindow();
  // Without a window to centre over, the tip is shown on its own.
  if (window) {
    tip.showRelativeToWindow(window);
  } else {
    tip.showWindow();
  }
}

}  // namespace korvia
