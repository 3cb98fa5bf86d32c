/*
 * Makes a label open the configured web address on a press. The address is read from the settings
 * and checked anew each time, so a changed setting takes effect at the next press.
 */
#include "shell/LinkTextField.h"

#include <QDesktopServices>
#include <QUrl>

#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

namespace korvia {

namespace {
std::function<void(const std::string&)>& linkOpenHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}
}  // namespace

LinkTextField::LinkTextField(QWidget* parent) : QLabel(parent) {
  // Decided once, at construction: a later change of the setting alters what a press does but not
  // the cursor.
  if (isLink()) setCursor(Qt::PointingHandCursor);
  setTextInteractionFlags(Qt::NoTextInteraction);
}

std::string LinkTextField::webAddress() {
  auto stored = foundation::UserDefaults::standard().stringForKey(kAddressKey);
  if (!stored) return {};
  const QUrl url(QString::fromStdString(*stored), QUrl::StrictMode);
  // Both a host and an http or https scheme are required; an ftp address, for instance, yields the
  // empty string.
  const bool web =
      url.isValid() && !url.host().isEmpty() &&
      (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
  return web ? *stored : std::string();
}

void LinkTextField::setOpenHook(std::function<void(const std::string&)> hook) {
  linkOpenHook() = std::move(hook);
}

void LinkTextField::mousePressEvent(QMouseEvent*) {
  std::string address = webAddress();
  if (address.empty()) return;
  KLOG_INFO("open web address %s", address.c_str());
  if (linkOpenHook()) {
    linkOpenHook()(address);
    return;
  }
  QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
}

}  // namespace korvia
