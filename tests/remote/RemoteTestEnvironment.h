#pragma once

#include <map>
#include <memory>
#include <vector>

#include "cast/remote/RemoteController.h"
#include "link/KorviaGlobal.h"
#include "link/settings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/input/RecordingEventSink.h"

namespace remotetest {

// Fixed screen areas: a 1920x1080 main display, windows and displays by id.
class FakeScreenGeometry final : public cast::RemoteScreenGeometry {
 public:
  std::optional<capture::Rect> mainDisplayBounds() override { return main; }
  std::optional<capture::Rect> windowBounds(uint32_t id) override {
    auto it = windows.find(id);
    if (it == windows.end()) return std::nullopt;
    return it->second;
  }
  std::optional<capture::Rect> displayBounds(uint64_t id) override {
    auto it = displays.find(id);
    if (it == displays.end()) return std::nullopt;
    return it->second;
  }
  capture::Rect main{0, 0, 1920, 1080};
  std::map<uint32_t, capture::Rect> windows;
  std::map<uint64_t, capture::Rect> displays;
};

// Settings, flags, a connection of its own and a sink for one test; everything back to its
// initial state afterwards. What is shared (source, window, extended display, pause) is set on
// `connection`, which the controller is handed.
struct RemoteFixtureState {
  RemoteFixtureState() {
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
    krlink::KorviaGlobal::resetForTesting();
    krlink::settings::setTouchBackValue("1");
    device->mHostIp = "127.0.0.1";
  }
  ~RemoteFixtureState() {
    krlink::KorviaGlobal::resetForTesting();
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
  }

  cast::RemoteControlEnvironment environment() {
    cast::RemoteControlEnvironment env;
    env.sink = sink;
    env.screen = screen;
    env.isApplicationActive = [this] { return applicationActive; };
    env.isProcessTrusted = [this] { return trusted; };
    env.showPermissionWindow = [this](const cast::RemoteControlPermissionPrompt& p) {
      prompts.push_back(p);
    };
    env.connection = connection;
    return env;
  }

  std::shared_ptr<input::RecordingEventSink> sink = std::make_shared<input::RecordingEventSink>();
  std::shared_ptr<FakeScreenGeometry> screen = std::make_shared<FakeScreenGeometry>();
  krlink::DevicePtr device = std::make_shared<krlink::Device>();
  krlink::ReceiverConnectionPtr connection = krlink::ReceiverConnection::make(device);
  bool applicationActive = false;
  bool trusted = true;
  std::vector<cast::RemoteControlPermissionPrompt> prompts;
};

}  // namespace remotetest
