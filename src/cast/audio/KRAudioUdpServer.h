#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Error.h"

namespace cast {

// Receives the virtual audio device's datagrams. It listens on the loopback address only and
// drops anything that arrives from elsewhere: the device runs on this machine, and a datagram
// from the network would otherwise be played into every receiver's cast.
//
// Any process of this machine can send to the port, as fast as it likes, so the input never
// touches the main thread and never grows without bound: a thread of the server's own reads
// the socket and keeps only datagrams the device could have sent (whole 32-bit float stereo
// frames, at most kMaxDatagramBytes, every sample a finite number); they wait in a queue of at
// most kQueueBytes in kQueueDatagrams, where a new one pushes out the oldest when the handler
// falls behind; a second thread of its own hands them to the handler one at a time, in order.
//
// Nor can a sender make the cast's audio run faster than sound plays: the input takes audio at
// the stream's own rate (kFramesPerSecond) and no faster, measured on the scheduler's clock,
// with kRateBurstFrames to spare for a source that delivers in bursts (a busy main thread, a
// sound server's period). What comes on top is refused as it arrives, so whatever floods the
// port, the receivers get one packet per 480 frames of time, not one per datagram.
class KRAudioUdpServer final {
 public:
  static constexpr uint16_t kDefaultPort = 51066;
  static constexpr const char* kDefaultAddress = "127.0.0.1";
  // Interleaved stereo, one 32-bit float per sample.
  static constexpr size_t kBytesPerFrame = 8;
  // 100 ms at 44100 Hz; the device sends far less at a time.
  static constexpr size_t kMaxDatagramBytes = 4410 * kBytesPerFrame;
  // What may wait for the handler: half a second of audio, in at most 256 datagrams.
  static constexpr size_t kQueueBytes = 22050 * kBytesPerFrame;
  static constexpr size_t kQueueDatagrams = 256;
  // The stream's rate, and how far ahead of it a source may run (as much as the queue holds).
  static constexpr double kFramesPerSecond = 44100;
  static constexpr double kRateBurstFrames = double(kQueueBytes / kBytesPerFrame);

  using DataHandler =
      std::function<void(const std::vector<uint8_t>& data, const std::string& fromHost)>;

  // What became of the datagrams since start: kept (queued), handed on (the handler returned),
  // refused by acceptsDatagram, pushed out of a full queue unhandled, or refused for coming
  // faster than the stream's rate.
  struct Counts {
    uint64_t accepted = 0;
    uint64_t delivered = 0;
    uint64_t refused = 0;
    uint64_t dropped = 0;
    uint64_t overRate = 0;
  };

  KRAudioUdpServer();
  ~KRAudioUdpServer();
  KRAudioUdpServer(const KRAudioUdpServer&) = delete;
  KRAudioUdpServer& operator=(const KRAudioUdpServer&) = delete;

  // Binds (with port reuse) and starts receiving; the error when either fails. `address` must
  // be a loopback address.
  bool start(uint16_t port, foundation::Error* error, const std::string& address = kDefaultAddress);
  // Once it returns the handler is not running and never runs again. From the handler itself it
  // only stops: the handler's thread ends when the handler returns.
  void stopAudioUdpServer();

  // PCM this program recorded itself (the virtual device's monitor on a sound server): split
  // into pieces of at most kMaxDatagramBytes, it takes the datagrams' checks and queue. Call it
  // from the thread that starts and stops the server.
  void enqueueLocal(std::span<const uint8_t> pcm);

  // Called on the server's delivery thread for every datagram kept, one at a time.
  void setOnDataReceived(DataHandler handler);
  uint16_t localPort() const;
  bool isRunning() const { return running_; }
  Counts counts() const;

  // Whether the datagram is one the virtual audio device could have sent: from this machine,
  // whole frames (not empty), at most kMaxDatagramBytes, and no sample that is not a finite
  // number.
  static bool acceptsDatagram(std::span<const uint8_t> data, const std::string& fromHost);

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread receiver_;
  std::thread delivery_;
  bool running_ = false;
};

}  // namespace cast
