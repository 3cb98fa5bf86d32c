/*
 * Assembles the sink, screen geometry and callbacks through which a receiver's input reaches the
 * desktop. The session's backend choice selects XTest with X11 geometry, the portal cast's own
 * session, or neither. Callbacks installed by the shell sit in globals and are copied when an
 * environment is built, so installing one later doesn't change environments that already exist.
 */
#include "cast/remote/RemoteControlEnvironment.h"

#include <mutex>

#include "cast/remote/X11RemoteScreenGeometry.h"
#include "link/settings.h"
#include "platform/input/InputPermission.h"
#include "platform/input/PortalEventSink.h"
#include "platform/input/XTestEventSink.h"
#include "platform/portal/CastSession.h"
#include "platform/portal/DisplaySession.h"

namespace cast {

namespace {

// Guards the three callbacks below. They are copied under the lock and called later without it.
std::mutex gMutex;
std::function<void(const RemoteControlPermissionPrompt&)> gPresenter;
std::function<void(uint64_t)> gWithdrawer;
std::function<bool()> gActive;

// Gives the stream's rectangle for the main display, a window or another display alike; the ids
// are ignored.
class StreamScreenGeometry final : public RemoteScreenGeometry {
 public:
  explicit StreamScreenGeometry(std::function<std::optional<capture::Rect>()> stream)
      : stream_(std::move(stream)) {}
  std::optional<capture::Rect> mainDisplayBounds() override { return stream_(); }
  std::optional<capture::Rect> windowBounds(uint32_t) override { return stream_(); }
  std::optional<capture::Rect> displayBounds(uint64_t) override { return stream_(); }

 private:
  std::function<std::optional<capture::Rect>()> stream_;
};

}  // namespace

// An unset touch-back setting counts as on; only the exact value "0" turns it off.
bool remoteControlAllowed(bool granted) {
  auto touchBack = krlink::settings::getTouchBackValue();
  return granted && (!touchBack || *touchBack != "0");
}

bool remoteControlAllowedByUser() {
  return remoteControlAllowed(input::InputPermission::isProcessTrusted());
}

void attachPortalInput(RemoteControlEnvironment& env, input::MacKeyCodeMap::CommandKey command) {
  // Input goes into the cast's own portal session: one dialog for both, and the pointer lands
  // on the stream that is shared.
  auto sink = std::make_shared<input::CastSessionEventSink>(command);
  // The geometry holds the sink weakly, so it doesn't prolong the sink's life; once the sink is
  // gone it reports no bounds.
  std::weak_ptr<input::CastSessionEventSink> weak = sink;
  env.screen = std::make_shared<StreamScreenGeometry>([weak]() -> std::optional<capture::Rect> {
    auto s = weak.lock();
    auto stream = s ? s->stream() : std::nullopt;
    if (!stream) return std::nullopt;
    // A 1920x1080 stream becomes {0, 0, 1920, 1080}, so points are relative to the stream and not
    // to the desktop.
    return capture::Rect{0, 0, double(stream->width), double(stream->height)};
  });
  env.sink = std::move(sink);
  env.runningShareTakesInput = [] {
    // Looked up at each call, so the answer follows the cast running at that moment; with no cast
    // it is false.
    auto cast = portal::currentCastSession();
    return cast && cast->pointer;
  };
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
    attachPortalInput(env, input::MacKeyCodeMap::commandKeySetting());
  }
  // Held until return, and std::mutex isn't recursive: nothing below may call one of the setters.
  std::lock_guard lock(gMutex);
  env.showPermissionWindow = gPresenter;
  env.withdrawPermissionWindow = gWithdrawer;
  if (!choice.inputMessageKey.empty()) {
    // Nothing can post input here: the permission window says why instead of asking.
    env.isProcessTrusted = [] { return false; };
    // The lambda owns its copy, so it can run later without the lock and isn't affected by a new
    // presenter.
    auto presenter = gPresenter;
    env.showPermissionWindow =
        [presenter, key = choice.inputMessageKey](const RemoteControlPermissionPrompt& prompt) {
          if (!presenter) return;
          // Only the text and button change. The copied ask number stays, so withdrawing by that
          // number still fits this window.
          auto told = prompt;
          told.textKey = key;
          told.openButtonIdentifier = RemoteControlPermissionPrompt::kUnavailableIdentifier;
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

void RemoteControlEnvironment::setPermissionWindowWithdrawer(
    std::function<void(uint64_t ask)> withdrawer) {
  std::lock_guard lock(gMutex);
  gWithdrawer = std::move(withdrawer);
}

void RemoteControlEnvironment::setApplicationActiveProvider(std::function<bool()> provider) {
  std::lock_guard lock(gMutex);
  gActive = std::move(provider);
}

}  // namespace cast
