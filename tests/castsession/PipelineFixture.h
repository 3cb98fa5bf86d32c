#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "SessionFixture.h"
#include "cast/FakeCaptureProvider.h"
#include "cast/KRVirtualDisplayManager.h"
#include "cast/SCKVideoStream.h"
#include "cast/VideoSockListManager.h"
#include "cast/audio/AudioStream.h"
#include "cast/session/AudioStreamSource.h"
#include "cast/session/CastManager.h"
#include "cast/session/StreamCastVideoSource.h"
#include "link/KorviaGlobal.h"

namespace sessiontest {

// A cast with the real pipeline behind it: the video stream over a synthetic capture (real
// H.264 encode) and the audio stream listening on `audioIn` (real AAC-ELD encode), sending to
// the fake receivers of SessionFixture. The test pushes pictures and sends PCM itself.
class PipelineFixture : public SessionFixture {
 protected:
  explicit PipelineFixture(std::string audioIn) : audioIn_(std::move(audioIn)) {}

  // What CastManager::create needs for a cast over the pipeline above; the streams it makes are
  // kept in `stream` and `audioStream`.
  cast::CastManagerEnvironment pipelineEnvironment() {
    cast::CastManagerEnvironment e;
    e.session = env();
    // The source is the process-wide one, as the source picker leaves it.
    e.session.castSourceType = [] { return krlink::KorviaGlobal::getCastSourceType(); };
    e.makeVideoStream =
        [this](bool isVirtual,
               const krlink::DevicePtr& leadReceiver) -> std::shared_ptr<cast::CastVideoSource> {
      cast::VideoStreamEnvironment v;
      v.capture = capture ? capture : provider;
      v.encoderSettings.preset = "ultrafast";
      v.backPressure = [] { return cast::VideoSockListManager::getInstance().backPressure(); };
      v.castingToSeveral = [this] { return castingToSeveral; };
      v.notifications = &center_;
      v.castSourceType = [] { return int(krlink::KorviaGlobal::getCastSourceType()); };
      v.castWindowId = [] { return krlink::KorviaGlobal::getCastWindowID(); };
      stream = cast::SCKVideoStream::create(v, virtualDisplays, isVirtual);
      return std::make_shared<cast::StreamCastVideoSource>(stream, leadReceiver);
    };
    e.makeAudioStream = [this]() -> std::shared_ptr<cast::CastAudioSource> {
      audioStream = cast::AudioStream::create(0, audioIn_);
      return std::make_shared<cast::AudioStreamSource>(audioStream);
    };
    e.cleanupVirtualDisplay = [this] {
      if (virtualDisplays) virtualDisplays->cleanupVirtualDisplay();
    };
    e.castMoreWinController = nullptr;
    return e;
  }

  // The capture of the last stream made is running and no longer starting.
  bool captureRunning() {
    return waitFor([&] {
      return provider->streamCount() >= 1 && provider->last()->running && stream &&
             !stream->isStartingCapture();
    });
  }

  // One captured picture of uniform luma `y`, 34 ms after the previous one.
  void push(uint8_t y) {
    provider->last()->push(y, media::MediaTime::make(t_, 1000));
    t_ += 34;
    provider->last()->drain();
  }

  // Float stereo PCM, as the virtual audio device sends it.
  void sendAudio(int datagrams) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(audioStream->listeningPort());
    inet_pton(AF_INET, audioIn_.c_str(), &sa.sin_addr);
    std::vector<float> pcm(960);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = 0.25f * float((i / 2) % 40) / 40.0f;
    for (int i = 0; i < datagrams; ++i)
      ::sendto(fd, pcm.data(), pcm.size() * sizeof(float), 0, reinterpret_cast<sockaddr*>(&sa),
               sizeof sa);
    ::close(fd);
  }

  std::shared_ptr<castfake::FakeCaptureProvider> provider =
      std::make_shared<castfake::FakeCaptureProvider>();
  // A real capture instead of the synthetic one, where a test sets it.
  std::shared_ptr<capture::CaptureProvider> capture;
  // Whether the stream casts to several receivers (which ignores a receiver's encoder request).
  bool castingToSeveral = true;
  // The extended display of the test's own X server, where a test shares it.
  cast::KRVirtualDisplayManager* virtualDisplays = nullptr;
  std::shared_ptr<cast::SCKVideoStream> stream;
  std::shared_ptr<cast::AudioStream> audioStream;
  int64_t t_ = 500000;

 private:
  std::string audioIn_;
};

}  // namespace sessiontest
