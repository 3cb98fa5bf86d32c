#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/DispatchQueue.h"

namespace cast {

// One audio capture device as the older audio sender sees it: it delivers 16-bit interleaved
// little-endian stereo PCM at 44.1 kHz, in chunks of any size, on the queue it is given.
class AudioCaptureDevice {
 public:
  using Delivery = std::function<void(std::vector<uint8_t> pcm)>;
  virtual ~AudioCaptureDevice() = default;
  virtual std::string uniqueID() const = 0;
  // False when capture cannot start. Deliveries run on `queue` until stop() returns.
  virtual bool start(std::shared_ptr<foundation::DispatchQueue> queue, Delivery delivery) = 0;
  virtual void stop() = 0;
  // The local port a device that listens for audio holds; 0 for the others.
  virtual uint16_t localPort() const { return 0; }
};

// The virtual audio driver's capture device.
inline constexpr const char* kKorviaAudioCaptureDeviceID = "KorviaEngine:0";

// What the virtual audio device plays, read back from the loopback datagrams it sends
// (32-bit float stereo, converted here); the stand-in where no sound server runs.
std::shared_ptr<AudioCaptureDevice> makeLoopbackAudioCaptureDevice(
    uint16_t port = 51066, std::string address = "127.0.0.1");

// What a PulseAudio sink plays, from its monitor source, through the server's own recording
// client ("parec", run with an argument vector).
std::shared_ptr<AudioCaptureDevice> makePulseMonitorCaptureDevice(std::string sinkName,
                                                                  std::string parec = "parec");

// The system's capture devices: the virtual device's sink monitor when a PulseAudio server
// runs and has the sink, else the loopback datagrams. Both carry the virtual driver's id.
std::vector<std::shared_ptr<AudioCaptureDevice>> systemAudioCaptureDevices();

}  // namespace cast
