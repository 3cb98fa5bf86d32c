#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/system/PulseAudioStream.h"

namespace roomdev {

// The room microphone as a source other programs can pick, where a sound server runs: a null
// sink that this program plays the room's audio into, and a source remapped from the sink's
// monitor. The audio is what the microphone path sends to the virtual audio device: 44100 Hz
// stereo 32-bit float datagrams on a loopback port, which this takes in the device's place.
//
// start() makes the devices and opens the port; stop() closes the port and removes the devices
// (safe to call twice, and from any thread: the session's teardown stops it on a worker). Without a
// sound server start() makes nothing and returns false; the datagrams then go where they always
// went.
class RoomMicrophoneSource {
 public:
  static constexpr const char* kSourceName = "KorviaRoomMicrophone";
  static constexpr const char* kFeedSinkName = "KorviaRoomMicrophoneFeed";
  static constexpr const char* kDescription = "Korvia Room Microphone";

  explicit RoomMicrophoneSource(std::string host = "127.0.0.1", uint16_t port = 51065);
  ~RoomMicrophoneSource();
  RoomMicrophoneSource(const RoomMicrophoneSource&) = delete;
  RoomMicrophoneSource& operator=(const RoomMicrophoneSource&) = delete;

  bool start();
  void stop();
  bool isRunning() const;
  // The port datagrams are taken on while running (the one asked for, or the system's pick
  // for 0); 0 otherwise.
  uint16_t port() const;

  // Removes the devices a run that was killed left on the sound server.
  static void removeLeftovers();

 private:
  void run();
  void stopLocked();
  mutable std::mutex mutex_;  // start and stop

  const std::string host_;
  const uint16_t port_;
  uint16_t boundPort_ = 0;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  sys::PulseAudioStream feed_;
  std::thread thread_;
};

}  // namespace roomdev
