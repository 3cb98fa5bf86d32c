#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "cast/FdkAACEncoder.h"
#include "cast/older/AudioCaptureDevice.h"
#include "cast/older/RtpAudioSender.h"
#include "link/Device.h"

namespace cast {

// The older audio sender that captures system audio itself: the virtual audio driver's capture
// device ("KorviaEngine:0") delivers 16-bit stereo PCM at 44.1 kHz on the process-wide queue
// "com.korvia.audio", where it is encoded to AAC-ELD unless paused (no resampling, no
// share-audio switch); each frame goes as RTP to the receiver's audio port from the main queue.
class AudioSession final {
 public:
  using DeviceList = std::function<std::vector<std::shared_ptr<AudioCaptureDevice>>()>;

  // `devices` lists the capture devices to choose from (default: the system's).
  AudioSession(const krlink::DevicePtr& device, int64_t dataPort,
               DeviceList devices = systemAudioCaptureDevices);
  ~AudioSession();
  AudioSession(const AudioSession&) = delete;
  AudioSession& operator=(const AudioSession&) = delete;

  // Finds the device and starts capturing; without the device a console line and nothing else.
  void start();
  // Stops capture, closes the encoder and stops sending.
  void stop();
  void setPauseResumeMark(bool paused) { pauseCast_ = paused; }
  void setPauseCast(bool paused) { pauseCast_ = paused; }
  bool pauseCast() const { return pauseCast_; }

  std::shared_ptr<AudioCaptureDevice> getRecordingAudioDevice() const;
  bool isCapturing() const { return captureDevice_ != nullptr; }
  int64_t dataPort() const { return dataPort_; }
  RtpAudioSender& rtpSender() { return *sender_; }

  // The process-wide queue on which captured audio arrives and is encoded.
  static std::shared_ptr<foundation::DispatchQueue> audioQueue();

 private:
  struct Encoding;  // the encoder, owned by the audio queue's tasks

  const int64_t dataPort_;
  DeviceList devices_;
  std::unique_ptr<RtpAudioSender> sender_;
  std::shared_ptr<AudioCaptureDevice> captureDevice_;
  std::shared_ptr<Encoding> encoding_;
  std::shared_ptr<std::atomic<bool>> paused_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool>& pauseCast_ = *paused_;
};

}  // namespace cast
