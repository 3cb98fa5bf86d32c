#pragma once

#include <QApplication>
#include <memory>
#include <string>
#include <vector>

#include "link/Device.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "preview/H264Decoder.h"
#include "preview/ui/PreviewEnvironment.h"
#include "support/VirtualTime.h"

namespace previewtest {

// The texts the preview screens send the receiver to start and to stop mirroring.
inline const std::string kStart = "TVMirrorStart\r\n0\r\n\r\n";
inline const std::string kStop = "TVMirrorStop\r\n0\r\n\r\n";

// The preview screens' world for a test: a receiver record, a real decoder that looks at it,
// and every text "sent" to the receiver (with the ifpWindowWillClose notifications) in one log.
class PreviewWorld {
 public:
  PreviewWorld() {
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
    device->mHostIp = "10.0.0.5";
    device->mDevicename = "Room 4";
    device->tvmirIsSream = true;
    observation = foundation::NotificationCenter::defaultCenter().addObserver(
        "ifpWindowWillClose",
        [this](const foundation::Notification&) { log.push_back("ifpWindowWillClose"); });
  }
  ~PreviewWorld() {
    decoder.setDelegate(nullptr);
    foundation::DispatchQueue::main().drain();
    foundation::UserDefaults::setStandard(nullptr);
  }

  preview::PreviewEnvironment env() {
    preview::PreviewEnvironment e;
    e.decoder = &decoder;
    e.currentReceiver = [this] { return device; };
    e.sendText = [this](const std::string& text, int64_t) { log.push_back(text); };
    e.isModeratorMode = [this] { return moderator; };
    e.showWarning = [this](const std::string&, const std::string&, const std::string& id) {
      log.push_back("warning " + id);
    };
    e.reverseCastPort = 9;  // the discard port on loopback: nothing listens
    e.snapshotPort = 9;
    return e;
  }
  std::vector<std::string> take() { return std::exchange(log, {}); }
  void pump() {
    foundation::DispatchQueue::main().drain();
    QApplication::processEvents();
  }

  testsupport::VirtualTime time;
  krlink::DevicePtr device = std::make_shared<krlink::Device>();
  bool moderator = false;
  std::vector<std::string> log;
  preview::H264Decoder decoder{[this]() -> std::optional<preview::H264Decoder::Receiver> {
    return preview::H264Decoder::Receiver{device->mHostIp, device->veskoSafetyVer};
  }};
  foundation::Observation observation;
};

// A small picture as the decoder hands it out.
inline preview::PreviewImagePtr solidPicture(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
  auto image = std::make_shared<preview::PreviewImage>();
  image->width = w;
  image->height = h;
  image->stride = w * 4;
  image->pixels.resize(static_cast<size_t>(w * h * 4));
  for (size_t i = 0; i < image->pixels.size(); i += 4) {
    image->pixels[i] = b;
    image->pixels[i + 1] = g;
    image->pixels[i + 2] = r;
    image->pixels[i + 3] = 255;
  }
  return image;
}

}  // namespace previewtest
