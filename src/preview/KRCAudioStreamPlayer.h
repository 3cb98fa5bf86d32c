#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/foundation/DispatchQueue.h"
#include "preview/PcmOutputQueue.h"
#include "services/castrxhost/KRPreviewAudioPlayer.h"

namespace preview {

// Plays the receiver-screen sound: PCM chunks through an output queue of three fixed buffers
// of 20480 bytes. Chunks wait in a list while all three buffers are out; a returned buffer is
// refilled at once with the oldest waiting chunk. All list, flag and counter handling runs on
// the serial queue "audio queue play queue"; play() and stop() may be called from any thread.
class KRCAudioStreamPlayer : public shell::KRPreviewAudioPlayer {
 public:
  static constexpr size_t kBufferSize = 20480;
  static constexpr int kBufferCount = 3;

  KRCAudioStreamPlayer(const PcmFormat& format, const PcmOutputFactory& outputs);
  ~KRCAudioStreamPlayer() override;

  // A chunk of at most 20480 bytes (longer ones are cut to the buffer).
  void play(std::vector<uint8_t> data) override;
  void stop() override;

  // Waits until the work queued so far has run (tests).
  void waitForQueue();
  bool hasOutput() const;
  int64_t enqueueDataCount() const;
  size_t waitingChunks() const;

 private:
  struct State;
  static void enqueueBuffers(State& state);
  static void playerCallback(State& state, int buffer);

  std::shared_ptr<foundation::DispatchQueue> playQueue_;
  std::shared_ptr<State> state_;
};

// Makes the host's preview players.
class KRPreviewAudioPlayers : public shell::KRPreviewAudioPlayerFactory {
 public:
  explicit KRPreviewAudioPlayers(PcmOutputFactory outputs = defaultPcmOutputFactory())
      : outputs_(std::move(outputs)) {}
  std::shared_ptr<shell::KRPreviewAudioPlayer> makePlayer(int sampleRate, int channels,
                                                          int bitsPerChannel) override;

 private:
  PcmOutputFactory outputs_;
};

}  // namespace preview
