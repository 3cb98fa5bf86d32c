#include "cast/remote/RemoteControlEnvironment.h"

#include <mutex>

#include "cast/remote/X11RemoteScreenGeometry.h"
#include "platform/input/InputPermission.h"
#include "platform/input/XTestEventSink.h"

namespace cast {

namespace {

std::mutex gMutex;
std::function<void(const RemoteControlPermissionPrompt&)> gPresenter;
std::function<bool()> gActive;

}  // namespace

RemoteControlEnvironment RemoteControlEnvironment::system() {
  RemoteControlEnvironment env;
  auto sink = input::XTestEventSink::open();
  if (sink) sink->setCommandKey(input::MacKeyCodeMap::commandKeySetting());
  env.sink = std::move(sink);
  env.screen = X11RemoteScreenGeometry::open();
  env.isProcessTrusted = [] { return input::InputPermission::isProcessTrusted(); };
  std::lock_guard lock(gMutex);
  env.showPermissionWindow = gPresenter;
  env.isApplicationActive = gActive;
  return env;
}

void RemoteControlEnvironment::setPermissionWindowPresenter(
    std::function<void(const RemoteControlPermissionPrompt&)> presenter) {
  std::lock_guard lock(gMutex);
  gPresenter = std::move(presenter);
}

void RemoteControlEnvironment::setApplicationActiveProvider(std::function<bool()> provider) {
  std::lock_guard lock(gMutex);
  gActive = std::move(provider);
}

}  // namespace cast
