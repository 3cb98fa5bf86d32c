#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace preview {

// Linear PCM, signed integer, packed and interleaved, one frame per packet.
struct PcmFormat {
  int sampleRate = 44100;
  int channels = 2;
  int bitsPerChannel = 16;
  int bytesPerFrame() const { return bitsPerChannel / 8 * channels; }
};

// An output queue of a few fixed buffers: each enqueued buffer is played and then handed back
// through the returned callback, on the output's own thread (one that cannot be played may come
// back on the caller's). After stop() (immediate, with the queue reset) nothing more is played
// or handed back.
class PcmOutputQueue {
 public:
  using Returned = std::function<void(int buffer)>;
  virtual ~PcmOutputQueue() = default;
  virtual bool start() = 0;
  virtual bool enqueue(int buffer, std::vector<uint8_t> bytes) = 0;
  virtual void stop() = 0;
};

// Makes an output for a format; null when none can be made.
using PcmOutputFactory =
    std::function<std::unique_ptr<PcmOutputQueue>(const PcmFormat&, PcmOutputQueue::Returned)>;

// The sound server where one is there (sys::sound_server_expected: it runs, or is stopped, or
// was killed and leaves its socket for the next), otherwise a null sink that hands each buffer
// back after the time it would take to play.
PcmOutputFactory defaultPcmOutputFactory();
std::unique_ptr<PcmOutputQueue> makePulsePcmOutput(const PcmFormat& format,
                                                   PcmOutputQueue::Returned returned);
std::unique_ptr<PcmOutputQueue> makeNullPcmOutput(const PcmFormat& format,
                                                  PcmOutputQueue::Returned returned);

}  // namespace preview
