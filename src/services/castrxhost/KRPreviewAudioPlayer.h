#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace shell {

// The preview's PCM player (signed 16-bit packed linear PCM, one frame per packet).
class KRPreviewAudioPlayer {
 public:
  virtual ~KRPreviewAudioPlayer() = default;
  virtual void play(std::vector<uint8_t> data) = 0;
  // A stopped player plays nothing more.
  virtual void stop() = 0;
};

class KRPreviewAudioPlayerFactory {
 public:
  virtual ~KRPreviewAudioPlayerFactory() = default;
  virtual std::shared_ptr<KRPreviewAudioPlayer> makePlayer(int sampleRate, int channels,
                                                           int bitsPerChannel) = 0;
};

}  // namespace shell
