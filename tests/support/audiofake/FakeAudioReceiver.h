#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern "C" {
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
}

namespace fakeaudio {

// One RTP packet as the receiver read it off the wire.
struct RtpPacket {
  uint8_t byte0 = 0;  // version, padding, extension, contributing-source count
  uint8_t byte1 = 0;  // marker and payload type
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  std::vector<uint8_t> payload;
  std::vector<uint8_t> raw;
};

// Reads one RTP datagram (fixed header, contributing sources skipped); none when it is too short.
std::optional<RtpPacket> parseRtp(const uint8_t* data, size_t size);

// Decodes the cast's audio datagrams (RTP packets of AAC-ELD, in arrival order) as a receiver
// would; the left channel, or none when one does not decode.
std::optional<std::vector<float>> decodeLeft(const std::vector<std::vector<uint8_t>>& datagrams);

// A 16-bit stereo WAV file of a sine at 44100 Hz, for a player to play as any program would.
void writeToneFile(const std::filesystem::path& path, double hz, double seconds);
// How long a tone to play where a test waits until the receiver hears it: far longer than a
// loaded machine takes to start the player and bring half a second of it to the receiver, so the
// wait ends at the tone, never after a tone that ended unheard.
inline constexpr double kToneSeconds = 30;
// The bound of such a wait, past the tone's end: it only keeps a tone never heard from holding
// the run.
inline constexpr std::chrono::seconds kToneWait{60};

// A running AAC-ELD decoder for the cast's audio (44.1 kHz stereo, 480-sample frames, audio
// specific config F8 E8 50 00) over libavcodec's AAC decoder: access units in, left channel out.
class EldDecoder {
 public:
  EldDecoder();
  ~EldDecoder();
  EldDecoder(const EldDecoder&) = delete;
  EldDecoder& operator=(const EldDecoder&) = delete;

  bool ready() const { return ctx_ != nullptr; }
  // Appends the left channel of what the access unit decodes to (floats in [-1, 1]); false when
  // it cannot be decoded.
  bool decode(const std::vector<uint8_t>& accessUnit, std::vector<float>& left);

 private:
  AVCodecContext* ctx_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
};

// The receiver's audio side: a UDP port on a loopback address that takes RTP packets carrying
// raw AAC-ELD access units (44.1 kHz stereo, 480-sample frames, audio specific config
// F8 E8 50 00), and decodes them with libavcodec's AAC decoder.
class FakeAudioReceiver {
 public:
  explicit FakeAudioReceiver(const std::string& address = "127.0.0.1");
  ~FakeAudioReceiver();
  FakeAudioReceiver(const FakeAudioReceiver&) = delete;
  FakeAudioReceiver& operator=(const FakeAudioReceiver&) = delete;

  uint16_t port() const { return port_; }
  size_t packetCount() const;
  std::vector<RtpPacket> packets() const;

  // Decodes every payload received so far, in arrival order; none when a frame fails to
  // decode. Left channel only, as floats in [-1, 1].
  std::optional<std::vector<float>> decodeLeft() const;

  // The frequency (Hz, 5 Hz steps between 50 Hz and 10 kHz) with the most energy in the
  // signal, found with the Goertzel filter.
  static double dominantFrequency(const std::vector<float>& signal, double sampleRate = 44100);
  static double rms(const std::vector<float>& signal);

 private:
  void run();

  int fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<RtpPacket> packets_;
  std::thread thread_;
};

}  // namespace fakeaudio
