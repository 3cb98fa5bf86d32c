/*
 * Carries PCM from the local UDP server through conversion, encoding and RTP packing to the
 * delegate. onDatagram feeds the encoder, whose frames come back through gotAACEncodedData and go
 * on to RTPPackAndSend. Recorded monitor sound enters the same path through the server's queue.
 * Callbacks and delayed tasks hold the stream weakly, so none of them keeps it alive, while the
 * monitor state is shared with the sound server's queue and can outlive the stream.
 */
#include "cast/audio/AudioStream.h"

#include <cstring>

#include "link/DataManage.h"
#include "link/NetUtils.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/AudioOutputDevices.h"

namespace cast {
namespace {

constexpr const char* kShareAudioKey = "KorviaMacShareAudioEnabled";

// A setting that was never stored counts as on. It is read again for each encoded frame, so a
// change takes effect in a running cast.
bool shareAudioEnabled() {
  auto& defaults = foundation::UserDefaults::standard();
  return !defaults.hasKey(kShareAudioKey) || defaults.boolForKey(kShareAudioKey);
}

}  // namespace

// The stream must be owned by a shared_ptr before start(), because the callbacks are built from
// weak_from_this().
std::shared_ptr<AudioStream> AudioStream::create(uint16_t port, std::string address,
                                                 std::string virtualDevice) {
  return std::shared_ptr<AudioStream>(
      new AudioStream(port, std::move(address), std::move(virtualDevice)));
}

AudioStream::AudioStream(uint16_t port, std::string address, std::string virtualDevice)
    : port_(port), address_(std::move(address)), virtualDevice_(std::move(virtualDevice)) {}

AudioStream::~AudioStream() { stop(); }

// The order matters: the two start functions return at once unless isRunning_ is set, and
// onDatagram drops whatever arrives before the encoder and converter exist.
void AudioStream::start() {
  isRunning_ = true;
  fdkEncoder_ = std::make_unique<FdkAACEncoder>();
  fdkEncoder_->setDelegate(this);
  castAudioResampleHandle_ = std::make_unique<KRAudioResampleHandle>();
  castAudioResampleHandle_->initWithInputSampleRate(44100, 2, 32, 2, 44100, 2, 16, 1);
  startAudioUdpServer();
  recordVirtualDevice();
}

void AudioStream::recordVirtualDevice() {
  if (!isRunning_) return;
  sys::soundServerQueue().async(
      [monitor = monitor_, device = virtualDevice_, owner = weak_from_this()] {
        openMonitor(monitor, device, owner);
      });
}

void AudioStream::openMonitor(const std::shared_ptr<Monitor>& monitor, const std::string& device,
                              const std::weak_ptr<AudioStream>& owner) {
  // stop() clears this flag on the same queue, so a retry that was already scheduled ends here
  // instead of recording for a stopped stream.
  if (!monitor->wanted) return;
  if (monitor->stream) {
    if (!monitor->stream->ended()) return;
    // Its server went away with the device; the one the share made on the new server is
    // recorded anew.
    monitor->stream->close();
    monitor->stream.reset();
    monitor->recording = false;
  }
  auto source = sys::virtual_output_device_monitor(device.c_str());
  // Without a monitor source there is no retry; recordVirtualDevice() has to be called again once
  // the device is made.
  if (!source) return;
  auto stream = std::make_unique<sys::PulseAudioStream>();
  const bool open =
      stream->openRecord(*source, "Korvia cast audio", [owner](std::vector<uint8_t> pcm) {
        // The main queue owns the UDP server; the recording joins its queue there.
        foundation::DispatchQueue::main().async([owner, pcm = std::move(pcm)] {
          // The server is null between a failed bind and the next attempt, and recorded sound
          // arriving then is dropped.
          auto self = owner.lock();
          if (self && self->audioUdpServer_) self->audioUdpServer_->enqueueLocal(pcm);
        });
      });
  if (open) {
    KLOG_INFO("[AudioStream] recording %s", source->c_str());
    monitor->stream = std::move(stream);
    monitor->recording = true;
    return;
  }
  if (!stream->openTimedOut()) {
    KLOG_ERROR("[AudioStream] cannot record %s; only the datagram input is open", source->c_str());
    return;
  }
  // The server made the device and then stopped answering: its sound comes once it answers.
  KLOG_WARN("[AudioStream] the sound server does not answer; recording %s is tried again",
            source->c_str());
  sys::soundServerQueue().asyncAfter(
      foundation::seconds(kRecordRetryInterval),
      [monitor, device, owner] { openMonitor(monitor, device, owner); });
}

void AudioStream::stop() {
  isRunning_ = false;
  // Behind an open still under way, which it then undoes.
  sys::soundServerQueue().async([monitor = monitor_] {
    // The task captures monitor_ and not the stream, so it can still close the recording when
    // stop() was called from the destructor.
    monitor->wanted = false;
    if (monitor->stream) {
      monitor->stream->close();
      monitor->stream.reset();
    }
    monitor->recording = false;
  });
  // The server's thread is done with the encoder once the server has stopped.
  if (audioUdpServer_) {
    audioUdpServer_->stopAudioUdpServer();
    audioUdpServer_.reset();
  }
  // The encoder is finished but not released, so fdkEncoder() still returns it after stop().
  if (fdkEncoder_) fdkEncoder_->finish();
}

uint16_t AudioStream::listeningPort() const {
  return audioUdpServer_ && audioUdpServer_->isRunning() ? audioUdpServer_->localPort() : 0;
}

void AudioStream::startAudioUdpServer() {
  // Also ends a bind retry that fires after stop() while the connection is still casting, which
  // the retry's own test lets through.
  if (!isRunning_) return;
  if (audioUdpServer_) {
    audioUdpServer_->stopAudioUdpServer();
    audioUdpServer_.reset();
  }
  audioUdpServer_ = std::make_unique<KRAudioUdpServer>();
  // Reset while no server is delivering: the old one has stopped and the new one has not started.
  // The flag is a plain bool, so this must stay ahead of start().
  receivedFirstDatagram_ = false;
  // The stream owns the server and the server holds this callback, so a strong pointer here would
  // form a cycle.
  std::weak_ptr<AudioStream> weak = weak_from_this();
  audioUdpServer_->setOnDataReceived([weak](const std::vector<uint8_t>& data, const std::string&) {
    if (auto self = weak.lock()) self->onDatagram(data);
  });
  foundation::Error error;
  if (audioUdpServer_->start(port_, &error, address_)) {
    KLOG_INFO("[AudioStream] KRAudioUdpServer started successfully on port %d",
              audioUdpServer_->localPort());
    return;
  }
  // With the failed server gone, listeningPort() reports 0 until a later attempt succeeds.
  audioUdpServer_.reset();
  KLOG_ERROR("[AudioStream] Failed to start KRAudioUdpServer : %s", error.message.c_str());
  if (!isRunning_ && !krlink::connectionOrCurrent(connection_)->isCasting()) return;
  KLOG_INFO("[AudioStream] KRAudioUdpServer failed to bind, will retry after 2 seconds...");
  foundation::DispatchQueue::main().asyncAfter(foundation::seconds(kRetryInterval), [weak] {
    auto self = weak.lock();
    if (!self ||
        (!self->isRunning_ && !krlink::connectionOrCurrent(self->connection_)->isCasting())) {
      return;
    }
    KLOG_INFO("[AudioStream] Retrying to start KRAudioUdpServer on port %d...", self->port_);
    self->startAudioUdpServer();
  });
}

void AudioStream::onDatagram(const std::vector<uint8_t>& data) {
  if (!receivedFirstDatagram_) {
    receivedFirstDatagram_ = true;
    KLOG_INFO("[AudioStream] Received first audio packet from virtual driver, size = %lu bytes",
              static_cast<unsigned long>(data.size()));
  }
  // A datagram handed over as the stream stopped is dropped.
  if (!isRunning_ || !fdkEncoder_ || !castAudioResampleHandle_) return;
  // Converted even during a pause, since the result's size sets the length of the silence: 2048
  // bytes of converted sound are replaced by 2048 zero bytes.
  auto pcm = castAudioResampleHandle_->resamplePCMData3(data);
  // Paused by the cast (a cast made paused is so before its first sound) or by its connection.
  if (pauseCast_ || krlink::connectionOrCurrent(connection_)->isPaused()) {
    // Receivers keep getting packets at the normal rate, carrying silence.
    const std::vector<uint8_t> silence(pcm ? pcm->size() : 0, 0);
    fdkEncoder_->encode(silence);
  } else if (pcm) {
    fdkEncoder_->encode(*pcm);
  }
  // Other threads read this copied count and leave the encoder's buffer to the delivery thread.
  bufferedPcmBytes_ = fdkEncoder_->pcmData().size();
}

void AudioStream::gotAACEncodedData(std::span<const uint8_t> frame) {
  // Encoding goes on while sharing is off, so switching it back on resumes at once.
  if (!shareAudioEnabled()) return;
  RTPPackAndSend(frame.data(), static_cast<int32_t>(frame.size()));
}

void AudioStream::RTPPackAndSend(const uint8_t* data, int32_t len) {
  // Checked before a sequence number is taken, so a dropped frame leaves no gap in the numbering.
  // A length of 0 passes and sends the 12-byte header alone.
  if (len < 0 || static_cast<size_t>(len) > AudioRtpPacket::kMaxPayloadBytes ||
      (len > 0 && !data)) {
    KLOG_ERROR("[AudioStream] dropped an encoded frame of %d bytes (at most %zu fit a packet)", len,
               AudioRtpPacket::kMaxPayloadBytes);
    return;
  }
  // The low 32 bits wrap after about 49.7 days of uptime; the sequence number below wraps from
  // 65535 to 0.
  const auto timestamp = static_cast<uint32_t>(krlink::monotonicMilliseconds());
  const uint16_t sequence = seqno_++;
  AudioRtpPacket::writeHeader(packet_, sequence, timestamp);
  if (len > 0) std::memcpy(packet_.data() + AudioRtpPacket::kHeaderBytes, data, size_t(len));
  // Loaded once, so the test and the call use the same pointer even if setDelegate() runs in
  // between. The span points into packet_, which the next frame overwrites, so a delegate that
  // needs the bytes later must copy them, as AudioConnection does.
  if (AudioStreamOperator* delegate = delegate_.load()) {
    delegate->sendData(
        std::span<const uint8_t>(packet_.data(), AudioRtpPacket::kHeaderBytes + size_t(len)), 0);
  }
}

}  // namespace cast
