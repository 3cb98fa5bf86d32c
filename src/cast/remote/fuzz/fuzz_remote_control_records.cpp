// The receiver's remote-control records, in reads cut at arbitrary places, carried out on a
// recording sink over fixed screen areas, with time moving on between reads so the writing-mode,
// keyboard-viewer and inertia timers fire too. Any records must be taken without a crash.
//
// Input: a settings byte (bits 0-1 the cast source: main display, virtual display or window;
// bit 2 the user allowed remote control; bit 3 the application is active; bit 4 touch-back mode), a
// byte that picks the read size and the milliseconds between reads, then the record bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "cast/remote/RemoteController.h"
#include "link/ReceiverConnection.h"
#include "link/settings.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/fuzz/LongInputs.h"
#include "platform/fuzz/Reads.h"
#include "platform/input/RecordingEventSink.h"

namespace {

class FixedScreens final : public cast::RemoteScreenGeometry {
 public:
  std::optional<capture::Rect> mainDisplayBounds() override {
    return capture::Rect{0, 0, 1920, 1080};
  }
  std::optional<capture::Rect> windowBounds(uint32_t id) override {
    if (id != 77) return std::nullopt;
    return capture::Rect{100, 200, 800, 600};
  }
  std::optional<capture::Rect> displayBounds(uint64_t id) override {
    if (id != 555) return std::nullopt;
    return capture::Rect{1920, 0, 1280, 720};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
    foundation::Scheduler::shared().useVirtualClock();
    return true;
  }();
  (void)once;
  if (size < 2) return 0;
  const uint8_t settings = data[0];
  const size_t step = 1 + data[1] % 48;
  const auto pause = foundation::milliseconds(5 * (data[1] >> 4));

  krlink::settings::setTouchBackValue((settings & 0x10) ? "1" : "0");
  const int64_t source = (settings & 3) % 3;
  auto device = std::make_shared<krlink::Device>();
  device->mHostIp = "127.0.0.1";
  // The controller reads what is shared from its own connection.
  auto connection = krlink::ReceiverConnection::make(device);
  connection->setCastSourceType(source);
  connection->setCastWindowID(source == 2 ? 77 : 0);

  const bool trusted = settings & 4;
  const bool active = settings & 8;
  auto sink = std::make_shared<input::RecordingEventSink>();
  cast::RemoteControlEnvironment env;
  env.sink = sink;
  env.screen = std::make_shared<FixedScreens>();
  env.isApplicationActive = [active] { return active; };
  env.isProcessTrusted = [trusted] { return trusted; };
  env.showPermissionWindow = [](const cast::RemoteControlPermissionPrompt&) {};
  env.connection = connection;
  {
    // Port 1: the controller is never started, so it dials nothing.
    cast::RemoteController controller(device, env, 1);
    std::span<const uint8_t> rest(data + 2, size - 2);
    fuzzsupport::ReadLengths lengths(rest.size(), step);
    while (!rest.empty()) {
      auto part = rest.first(std::min(lengths.next(), rest.size()));
      rest = rest.subspan(part.size());
      controller.receive(part);
      foundation::Scheduler::shared().advance(pause);
    }
    // Long enough for every stroke, inertia and hold timer to run out.
    foundation::Scheduler::shared().advance(foundation::seconds(3));
    controller.stopController();
  }
  foundation::DispatchQueue::main().drain();
  return 0;
}
