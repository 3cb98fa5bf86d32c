#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace sys {

// One audio stream on the PulseAudio server (or PipeWire's PulseAudio server) that the
// environment names, always 44100 Hz interleaved stereo 32-bit float in native byte order: the
// format the virtual audio device's datagrams carry.
//
// The stream runs on a thread of libpulse's own. open() returns once the stream runs or has
// failed, or after `kOpenLimit` when the server does not answer (stopped, deadlocked): a server
// that answers does so in milliseconds. close() asks nothing of the server and returns once no
// callback runs any more and none will. A server that goes away ends the stream: recording stops
// delivering, writes are refused. The client never starts a server of its own.
class PulseAudioStream {
 public:
  static constexpr std::chrono::milliseconds kOpenLimit{10'000};
  // Recorded bytes (whole frames), on libpulse's thread.
  using OnData = std::function<void(std::vector<uint8_t> pcm)>;

  PulseAudioStream();
  ~PulseAudioStream();
  PulseAudioStream(const PulseAudioStream&) = delete;
  PulseAudioStream& operator=(const PulseAudioStream&) = delete;

  // Records from `source` in chunks of about 10 ms. False when no server answers or the source
  // does not exist.
  bool openRecord(const std::string& source, const std::string& streamName, OnData onData,
                  std::chrono::milliseconds limit = kOpenLimit);
  // Plays into `sink`. False when no server answers or the sink does not exist.
  bool openPlayback(const std::string& sink, const std::string& streamName,
                    std::chrono::milliseconds limit = kOpenLimit);
  // Queues bytes for playback; false when the stream is not running. Bytes beyond what the
  // stream's buffer (about 100 ms) has room for are dropped rather than waited for, so a sender
  // whose clock runs a little fast never builds up delay.
  bool write(std::span<const uint8_t> pcm);
  void close();
  bool isOpen() const;
  // Whether an open stream has ended since: its server went away (or ended the stream). It
  // stays so until closed; a new server is recorded or played to by a new open.
  bool ended() const;
  // Whether the last open failed because the server did not answer within its limit (rather
  // than refusing, or having no such device).
  bool openTimedOut() const { return openTimedOut_; }

 private:
  struct Impl;
  bool open(bool record, const std::string& device, const std::string& streamName, OnData onData,
            std::chrono::milliseconds limit);
  std::unique_ptr<Impl> impl_;
  bool openTimedOut_ = false;
};

}  // namespace sys
