#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace shell {

// What the stream receiver host needs of the room-device manager (room camera and microphone).
class KRRoomDeviceInput {
 public:
  virtual ~KRRoomDeviceInput() = default;
  virtual void decodeCameraFrame(const uint8_t* data, size_t length, int8_t flag,
                                 const std::string& ip) = 0;
  // Sets the microphone converter up again for the current room-device protocol.
  virtual void resetResampleValue() = 0;
  virtual void sendAudioData(std::vector<uint8_t> data) = 0;
};

}  // namespace shell
