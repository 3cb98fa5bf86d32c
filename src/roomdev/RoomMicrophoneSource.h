#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/system/AudioOutputBackend.h"
#include "platform/system/PulseAudioStream.h"

namespace sys {
class PulseAudioOutputBackend;
}

namespace roomdev {

// The room microphone as a source other programs can pick, where a sound server runs: a null
// sink that this program plays the room's audio into, and a source remapped from the sink's
// monitor. The audio is what the microphone path sends to the virtual audio device: 44100 Hz
// stereo 32-bit float datagrams on a loopback port, which this takes in the device's place.
//
// start() makes the devices and opens the port; stop() closes the port and removes the devices
// (safe to call twice, and from any thread: the session's teardown stops it on a worker). Where
// no sound server is there at all (sys::sound_server_expected) start() makes nothing and
// returns false; the datagrams then go where they always went. One that does not answer yet
// (stopped, or killed and not started again) gets the devices once a server answers, and a
// server that goes away while it runs takes them with it: they are made again on the next one.
// Both are tried on the sound server's queue every kRetrySeconds while it runs, and the port
// stays open meanwhile (what comes is dropped); `waits` is told (on that queue) whenever that
// starts or ends, and while the server stops answering. Devices that a stop finds on a server
// that does not answer (stopped) go once it answers again.
class RoomMicrophoneSource {
 public:
  static constexpr const char* kSourceName = "KorviaRoomMicrophone";
  static constexpr const char* kFeedSinkName = "KorviaRoomMicrophoneFeed";
  static constexpr const char* kDescription = "Korvia Room Microphone";
  static constexpr double kRetrySeconds = 1.0;

  explicit RoomMicrophoneSource(std::string host = "127.0.0.1", uint16_t port = 51065,
                                std::function<void(bool waits)> waits = {});
  ~RoomMicrophoneSource();
  RoomMicrophoneSource(const RoomMicrophoneSource&) = delete;
  RoomMicrophoneSource& operator=(const RoomMicrophoneSource&) = delete;

  bool start();
  void stop();
  bool isRunning() const;
  // The port datagrams are taken on while running (the one asked for, or the system's pick
  // for 0); 0 otherwise.
  uint16_t port() const;

  // Removes the devices a run that was killed left on the sound server.
  static void removeLeftovers();

 private:
  // What the queued work reaches while this object lives.
  struct Life {
    explicit Life(RoomMicrophoneSource* source) : source(source) {}
    std::mutex mutex;
    RoomMicrophoneSource* source;
  };
  void run();
  void stopLocked();
  // The sink, its source and the feed's stream; with mutex_ held.
  bool makeDevices(sys::PulseAudioOutputBackend& pulse);
  // On the sound server's queue, after a loss (no `tries`: a loss starts a run of its own): the
  // devices on the server that answers now, or another try later.
  void makeAgain(std::optional<uint64_t> tries);
  // On the sound server's queue, with mutex_ held.
  void makeOrTryLater(uint64_t tries);
  // A try of `tries` on the sound server's queue, at once or after kRetrySeconds.
  void tryLater(uint64_t tries, bool afterAPause);
  // After a removal the server left unanswered (stopped).
  static void removeOnceTheServerAnswers();
  std::shared_ptr<void> watchServer();
  void serverChanged(sys::SoundServerChange change);
  void setWaits(bool waits);
  // `work` on the source while it lives.
  static void reach(const std::weak_ptr<Life>& life,
                    const std::function<void(RoomMicrophoneSource&)>& work);
  mutable std::mutex mutex_;  // start and stop
  const std::shared_ptr<Life> life_ = std::make_shared<Life>(this);
  uint64_t tries_ = 0;  // the run of tries to make the devices again; a newer one stops it
  std::shared_ptr<void> serverWatch_;  // held while running
  bool made_ = false;                  // the devices are on the server
  bool waits_ = false;  // running without devices, or with a server that stopped answering
  const std::function<void(bool)> waitsChanged_;

  const std::string host_;
  const uint16_t port_;
  uint16_t boundPort_ = 0;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::mutex feedMutex_;  // the feed is written on the datagrams' thread, opened on the queue
  sys::PulseAudioStream feed_;
  std::thread thread_;
};

}  // namespace roomdev
