#include "cast/remote/RemoteControlEnvironment.h"

#include <mutex>

#include "cast/remote/X11RemoteScreenGeometry.h"
#include "platform/input/InputPermission.h"
#include "platform/input/PortalEventSink.h"
#include "platform/input/XTestEventSink.h"
#include "platform/portal/DisplaySession.h"

namespace cast {

namespace {

std::mutex gMutex;
std::function<void(const RemoteControlPermissionPrompt&)> gPresenter;
std::function<bool()> gActive;

class StreamScreenGeometry final : public RemoteScreenGeometry {
 public:
  explicit StreamScreenGeometry(capture::Rect stream) : stream_(stream) {}
  std::optional<capture::Rect> mainDisplayBounds() override { return stream_; }
  std::optional<capture::Rect> windowBounds(uint32_t) override { return stream_; }
  std::optional<capture::Rect> displayBounds(uint64_t) override { return stream_; }

 private:
  capture::Rect stream_;
};

}  // namespace

std::shared_ptr<RemoteScreenGeometry> streamScreenGeometry(double width, double height) {
  return std::make_shared<StreamScreenGeometry>(capture::Rect{0, 0, width, height});
}

RemoteControlEnvironment RemoteControlEnvironment::system() {
  RemoteControlEnvironment env;
  const auto choice = portal::systemBackendChoice();
  env.isProcessTrusted = [] { return input::InputPermission::isProcessTrusted(); };
  if (choice.input == portal::DisplayBackend::X11) {
    auto sink = input::XTestEventSink::open();
    if (sink) sink->setCommandKey(input::MacKeyCodeMap::commandKeySetting());
    env.sink = std::move(sink);
    env.screen = X11RemoteScreenGeometry::open();
  } else if (choice.input == portal::DisplayBackend::WaylandPortal) {
    if (auto sink = input::PortalEventSink::open()) {
      sink->setCommandKey(input::MacKeyCodeMap::commandKeySetting());
      const auto& s = sink->stream();
      env.screen = streamScreenGeometry(s.width, s.height);
      env.sink = std::move(sink);
    }
  }
  std::lock_guard lock(gMutex);
  env.showPermissionWindow = gPresenter;
  if (!choice.inputMessageKey.empty()) {
    // Nothing can post input here: the permission window says why instead.
    env.isProcessTrusted = [] { return false; };
    auto presenter = gPresenter;
    env.showPermissionWindow =
        [presenter, key = choice.inputMessageKey](const RemoteControlPermissionPrompt& prompt) {
          if (!presenter) return;
          auto told = prompt;
          told.textKey = key;
          presenter(told);
        };
  }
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
