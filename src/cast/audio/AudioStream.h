#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "cast/FdkAACEncoder.h"
#include "cast/audio/AudioRtpPacket.h"
#include "cast/audio/AudioStreamOperator.h"
#include "cast/audio/KRAudioResampleHandle.h"
#include "cast/audio/KRAudioUdpServer.h"
#include "link/ReceiverConnection.h"
#include "platform/system/PulseAudioStream.h"

namespace cast {

// The cast's one audio stream: datagrams of 32-bit float stereo from the virtual audio device
// are converted to 16-bit, encoded to AAC-ELD and packed as RTP, and every packet goes to the
// delegate (the stream's forwarder, which fans it out to each receiver's AudioConnection).
//
// Threads: start, stop and the retries run on the main queue. Datagrams are converted, encoded
// and packed on the UDP server's delivery thread, one at a time, so the encoder, the packet
// buffer and the sequence number have one thread; stop() ends that thread's work before it
// closes the encoder. The main thread never waits for audio, whatever arrives on the port.
//
// Where this program made the virtual device itself on a sound server (a null sink, see
// sys::create_virtual_output_device), the stream also records the device's monitor; that PCM
// (same format) joins the datagrams in the UDP server's queue, so it takes the same checks and
// the same thread. The datagram input stays for machines without a sound server. The recording
// is opened and closed on the sound server's queue (sys::soundServerQueue), never on the main
// thread, which a server that stopped answering would hold: behind the share's own set-up of
// the device, so a device made for this share is there by then.
class AudioStream final : public std::enable_shared_from_this<AudioStream>,
                          public FdkAACEncoderDelegate {
 public:
  static constexpr double kRetryInterval = 2.0;  // seconds between attempts to bind the port
  // Seconds between attempts to record the virtual device while its server does not answer.
  static constexpr double kRecordRetryInterval = 1.0;

  static constexpr const char* kVirtualDevice = "VozeZuvur";

  // `port` and `address` are where the virtual audio device sends (loopback only);
  // `virtualDevice` names the device whose monitor is recorded when this program made it.
  static std::shared_ptr<AudioStream> create(
      uint16_t port = KRAudioUdpServer::kDefaultPort,
      std::string address = KRAudioUdpServer::kDefaultAddress,
      std::string virtualDevice = kVirtualDevice);
  ~AudioStream() override;
  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;

  AudioStreamForwarder& multicastDelegate() { return forwarder_; }
  void setDelegate(AudioStreamOperator* delegate) { delegate_ = delegate; }
  AudioStreamOperator* delegate() const { return delegate_.load(); }

  void start();
  // Closes the encoder and the server; a stopped stream is not started again.
  void stop();
  // Records the virtual device's monitor once this program has made the device: at start, and
  // again when the device is made while the stream runs (its server did not answer before, or a
  // new server replaced the one whose device was recorded).
  // Returns at once; a server that does not answer is tried again every
  // kRecordRetryInterval while the stream runs.
  void recordVirtualDevice();
  // The connection whose share this sound belongs to: its pause sends silence, and while it
  // shares a failed bind is tried again. Null (the default): the current one. Set before
  // start().
  void setConnection(krlink::ReceiverConnectionPtr connection) {
    connection_ = std::move(connection);
  }
  // The cast's own pause: silence is sent while it or the connection's pause holds.
  void setPauseResumeMark(bool paused) { pauseCast_ = paused; }
  bool getPauseMark() const { return pauseCast_; }
  bool isRunning() const { return isRunning_; }

  // Binds the server, or schedules another attempt in 2 s while the stream runs.
  void startAudioUdpServer();
  // Packs one encoded frame behind the RTP header and hands it to the delegate. A frame that
  // does not fit the packet buffer is dropped with a log line.
  void RTPPackAndSend(const uint8_t* data, int32_t len);

  // FdkAACEncoderDelegate: drops the frame while sharing audio is switched off.
  void gotAACEncodedData(std::span<const uint8_t> frame) override;

  uint16_t seqno() const { return seqno_.load(); }
  // 16-bit PCM held for the encoder's next frame, as of the last datagram handled.
  size_t bufferedPcmBytes() const { return bufferedPcmBytes_.load(); }
  // The port the server listens on now; 0 while it is not bound.
  uint16_t listeningPort() const;
  const FdkAACEncoder* fdkEncoder() const { return fdkEncoder_.get(); }
  const KRAudioUdpServer* audioUdpServer() const { return audioUdpServer_.get(); }
  // True while the virtual device's monitor is being recorded.
  bool recordsVirtualDevice() const { return monitor_->recording.load(); }

 private:
  // The recording of the virtual device's monitor; only the sound server's queue touches it,
  // but for the flag.
  struct Monitor {
    std::unique_ptr<sys::PulseAudioStream> stream;
    bool wanted = true;  // until the stream stops
    std::atomic<bool> recording{false};
  };

  AudioStream(uint16_t port, std::string address, std::string virtualDevice);
  void onDatagram(const std::vector<uint8_t>& data);
  // On the sound server's queue.
  static void openMonitor(const std::shared_ptr<Monitor>& monitor, const std::string& device,
                          const std::weak_ptr<AudioStream>& owner);

  const uint16_t port_;
  const std::string address_;
  const std::string virtualDevice_;
  const std::shared_ptr<Monitor> monitor_ = std::make_shared<Monitor>();
  AudioStreamForwarder forwarder_;
  std::atomic<AudioStreamOperator*> delegate_{nullptr};  // not owned
  std::unique_ptr<FdkAACEncoder> fdkEncoder_;
  std::unique_ptr<KRAudioUdpServer> audioUdpServer_;
  std::unique_ptr<KRAudioResampleHandle> castAudioResampleHandle_;
  std::atomic<uint16_t> seqno_{0};
  std::atomic<size_t> bufferedPcmBytes_{0};
  std::atomic<bool> isRunning_{false};
  std::atomic<bool> pauseCast_{false};
  bool receivedFirstDatagram_ = false;
  std::array<uint8_t, AudioRtpPacket::kMaxPacketBytes> packet_{};
  krlink::ReceiverConnectionPtr connection_;
};

}  // namespace cast
