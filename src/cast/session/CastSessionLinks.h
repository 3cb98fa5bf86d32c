#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "cast/VideoStream.h"
#include "link/Device.h"

namespace cast {

// The seams between a cast session and the paths it drives. The video, audio and
// remote-control pieces plug in through these; tests plug in recording fakes.

// One receiver's video connection (to the receiver's video port).
class CastVideoLink {
 public:
  virtual ~CastVideoLink() = default;
  virtual void startMrror() = 0;
  // Closes the connection at once; its close is reported as state 0 without a status code.
  virtual void stopMirror() = 0;
  // The first receiver's status callback: −1 when the connection closes unexpectedly.
  virtual void setMonitorCallback(std::function<void(int64_t)> block) = 0;
};

// The cast's one video stream (capture and encode), shared by every receiver.
class CastVideoSource {
 public:
  virtual ~CastVideoSource() = default;
  // The stream class that serves the cast: 0 display stream, 1 screen input, 2 shareable
  // content (the one of every current system).
  virtual int64_t videoType() const { return 2; }
  virtual bool isStreaming() const = 0;
  virtual void startScreenCapture() = 0;
  virtual void requestKeyFrame() = 0;
  virtual void setPauseResumeMark(bool paused) = 0;
  virtual void stopScreenCapture(bool destroy) = 0;
  // Who is told how each capture start goes (main queue); none: nobody.
  virtual void setCaptureProgressHandler(CaptureProgressHandler handler) {}
  // The stream's capture takes `source` instead, once that runs (VideoStream::switchSource).
  virtual void switchSource(const CaptureSource& source, SourceSwitchHandler done) {
    done(CaptureProgress::Failed, "this stream cannot switch its source");
  }
  // A video connection for one receiver, registered with the stream while connected.
  // `stateChanged` runs on the main queue with 1 (connected) or 0 (closed).
  virtual std::shared_ptr<CastVideoLink> makeVideoLink(
      const krlink::DevicePtr& device, uint16_t port,
      std::function<void(int64_t)> stateChanged) = 0;
};

// The cast's one audio stream, shared by every receiver.
class CastAudioSource {
 public:
  virtual ~CastAudioSource() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void setPauseResumeMark(bool paused) = 0;
  virtual bool getPauseMark() const = 0;
  // The share's virtual audio device was made after the stream started (its sound server did
  // not answer before): the stream records it from now on.
  virtual void recordVirtualDevice() {}
  // Starts sending the stream to the receiver's audio port; the result keeps it going for as
  // long as it is held. None when no connection could be made.
  virtual std::shared_ptr<void> connectReceiver(const krlink::DevicePtr& device,
                                                int64_t dataPort) = 0;
};

// One receiver's remote-control client (connects out to the receiver and carries out its
// records).
class CastRemoteLink {
 public:
  virtual ~CastRemoteLink() = default;
  virtual void startController() = 0;
  // Closes the connection; nothing the receiver sent afterwards is carried out.
  virtual void stopController() = 0;
};

}  // namespace cast
