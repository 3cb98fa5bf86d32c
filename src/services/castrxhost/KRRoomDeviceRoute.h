#pragma once

#include <atomic>

#include "roomdev/BYOMManager.h"
#include "services/castrxhost/KRRoomDeviceInput.h"

namespace shell {

// The stream receiver host's room-device input, handed on to the room-device manager once it
// is attached (the library starts before the manager exists; until then the data is dropped).
class KRRoomDeviceRoute : public KRRoomDeviceInput {
 public:
  KRRoomDeviceRoute() = default;
  explicit KRRoomDeviceRoute(roomdev::BYOMManager& manager) : manager_(&manager) {}
  void attach(roomdev::BYOMManager* manager) { manager_ = manager; }

  void decodeCameraFrame(const uint8_t* data, size_t length, int8_t flag,
                         const std::string& ip) override {
    if (auto* m = manager_.load()) m->decodeCameraFrame(data, length, flag, ip);
  }
  void resetResampleValue() override {
    if (auto* m = manager_.load()) m->resetResampleValue();
  }
  void sendAudioData(std::vector<uint8_t> data) override {
    if (auto* m = manager_.load()) m->sendAudioData(data);
  }

 private:
  std::atomic<roomdev::BYOMManager*> manager_{nullptr};
};

}  // namespace shell
