#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "cast/audio/KRAudioResampleHandle.h"
#include "roomdev/BYOMAudioUdpClient.h"

namespace roomdev {

// The room microphone path: the receiver's mono 16-bit PCM (44100 Hz under protocol A, 22050 Hz
// under protocol B) becomes 44100 Hz stereo 32-bit float, sent as one datagram per packet to
// the virtual audio device (127.0.0.1:51065). Runs on the stream receiver library's RTP audio
// thread; a stream start replaces the converter on that same thread.
class BYOMAudioManager {
 public:
  explicit BYOMAudioManager(std::string host = "127.0.0.1", uint16_t port = 51065);

  // For control type 1 or 2 makes a new converter for that protocol's input; any other type
  // leaves the converter as it was.
  void reInitResampleHandle(long controlType);
  void sendAudioDataToDriver(std::span<const uint8_t> data);

  long currentControlType() const { return currentControlType_; }

 private:
  std::unique_ptr<cast::KRAudioResampleHandle> makeHandle(long controlType) const;

  std::unique_ptr<cast::KRAudioResampleHandle> byomAudioResampleHandle_;
  BYOMAudioUdpClient byomAudioUdpClient_;
  long currentControlType_ = 0;
  long handleType_ = 0;  // the protocol the converter was made for
  int calls_ = 0;
};

}  // namespace roomdev
