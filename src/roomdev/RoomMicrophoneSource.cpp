#include "roomdev/RoomMicrophoneSource.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SignalStack.h"
#include "platform/system/AudioOutputDevices.h"
#include "platform/system/PulseAudioOutputBackend.h"

namespace roomdev {

RoomMicrophoneSource::RoomMicrophoneSource(std::string host, uint16_t port,
                                           std::function<void(bool waits)> waits)
    : waitsChanged_(std::move(waits)), host_(std::move(host)), port_(port) {}

RoomMicrophoneSource::~RoomMicrophoneSource() {
  {
    std::lock_guard lock(life_->mutex);
    life_->source = nullptr;
  }
  stop();
}

void RoomMicrophoneSource::removeLeftovers() {
  sys::PulseAudioOutputBackend pulse;
  if (pulse.isAvailable()) pulse.removeVirtualInputDevice(kSourceName, kFeedSinkName);
}

bool RoomMicrophoneSource::isRunning() const {
  std::lock_guard lock(mutex_);
  return thread_.joinable();
}

uint16_t RoomMicrophoneSource::port() const {
  std::lock_guard lock(mutex_);
  return boundPort_;
}

bool RoomMicrophoneSource::start() {
  // Watched before anything is made, so that a server gone right after is seen to go; and
  // before the lock, since watching waits for the sound server's queue, where the work on this
  // source takes the lock.
  auto watch = watchServer();
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return true;
  if (!sys::sound_server_expected()) return false;
  // A server that answers and makes no devices has none to give; one that does not answer yet
  // gets them once it does.
  sys::PulseAudioOutputBackend pulse;
  const bool answers = sys::sound_server_answers() && pulse.isAvailable();
  if (answers && !makeDevices(pulse)) return false;
  // The microphone's datagrams come from this machine only.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  socklen_t length = sizeof address;
  if (fd_ < 0 || ::inet_pton(AF_INET, host_.c_str(), &address.sin_addr) != 1 ||
      (ntohl(address.sin_addr.s_addr) >> 24) != 127 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    KLOG_ERROR("room microphone: cannot listen on %s:%d (%d)", host_.c_str(), int(port_), errno);
    stopLocked();
    if (answers) pulse.removeVirtualInputDevice(kSourceName, kFeedSinkName);
    return false;
  }
  boundPort_ = ntohs(address.sin_port);
  thread_ = std::thread([this] {
    foundation::useSignalStackOnThisThread();
    run();
  });
  serverWatch_ = std::move(watch);
  made_ = answers;
  if (answers) {
    KLOG_INFO("room microphone: source %s fed from %s:%d", kSourceName, host_.c_str(),
              int(boundPort_));
    return true;
  }
  KLOG_WARN(
      "room microphone: the sound server does not answer; source %s, fed from %s:%d, is made once "
      "it does",
      kSourceName, host_.c_str(), int(boundPort_));
  setWaits(true);
  tryLater(++tries_, false);
  return true;
}

void RoomMicrophoneSource::run() {
  std::vector<uint8_t> datagram(65536);
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    const ssize_t n = ::recv(fd_, datagram.data(), datagram.size(), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return;
    std::lock_guard lock(feedMutex_);
    feed_.write(std::span<const uint8_t>(datagram.data(), size_t(n)));
  }
}

void RoomMicrophoneSource::stop() {
  std::lock_guard lock(mutex_);
  stopLocked();
}

bool RoomMicrophoneSource::makeDevices(sys::PulseAudioOutputBackend& pulse) {
  // A killed run's devices would hold the names.
  pulse.removeVirtualInputDevice(kSourceName, kFeedSinkName);
  if (!pulse.createVirtualInputDevice(kSourceName, kFeedSinkName, kDescription)) return false;
  std::lock_guard lock(feedMutex_);
  if (feed_.openPlayback(kFeedSinkName, "Korvia room microphone")) return true;
  pulse.removeVirtualInputDevice(kSourceName, kFeedSinkName);
  return false;
}

void RoomMicrophoneSource::reach(const std::weak_ptr<Life>& life,
                                 const std::function<void(RoomMicrophoneSource&)>& work) {
  if (auto l = life.lock()) {
    std::lock_guard lock(l->mutex);
    if (l->source) work(*l->source);
  }
}

std::shared_ptr<void> RoomMicrophoneSource::watchServer() {
  return sys::watchSoundServer([life = std::weak_ptr<Life>(life_)](sys::SoundServerChange c) {
    reach(life, [c](RoomMicrophoneSource& source) { source.serverChanged(c); });
  });
}

void RoomMicrophoneSource::serverChanged(sys::SoundServerChange change) {
  switch (change) {
    case sys::SoundServerChange::WentAway: makeAgain(std::nullopt); return;
    // A stopped server keeps the devices, and carries no sound while it is.
    case sys::SoundServerChange::StoppedAnswering:
    case sys::SoundServerChange::AnswersAgain: {
      std::lock_guard lock(mutex_);
      if (thread_.joinable())
        setWaits(!made_ || change == sys::SoundServerChange::StoppedAnswering);
      return;
    }
  }
}

void RoomMicrophoneSource::setWaits(bool waits) {
  if (waits == waits_) return;
  waits_ = waits;
  if (waitsChanged_) waitsChanged_(waits);
}

void RoomMicrophoneSource::makeAgain(std::optional<uint64_t> tries) {
  std::lock_guard lock(mutex_);
  if (!thread_.joinable()) return;  // stopped since
  if (!tries) {
    // A loss starts tries of its own.
    made_ = false;
    setWaits(true);
    makeOrTryLater(++tries_);
  } else if (*tries == tries_) {
    makeOrTryLater(*tries);  // else a newer loss, or a stop, took over
  }
}

void RoomMicrophoneSource::makeOrTryLater(uint64_t tries) {
  {
    std::lock_guard feed(feedMutex_);
    feed_.close();
  }
  // Asked of the program's one view of the server first: one that left a request unanswered
  // is not asked again until it has answered after all, so a try costs nothing until then.
  sys::PulseAudioOutputBackend pulse;
  if (sys::sound_server_answers() && pulse.isAvailable() && makeDevices(pulse)) {
    // None was watched when no server was there at all as the program started.
    if (!serverWatch_) serverWatch_ = watchServer();
    made_ = true;
    setWaits(false);
    KLOG_INFO("room microphone: source %s made on the sound server that answers now", kSourceName);
    return;
  }
  tryLater(tries, true);
}

void RoomMicrophoneSource::tryLater(uint64_t tries, bool afterAPause) {
  auto work = [life = std::weak_ptr<Life>(life_), tries] {
    reach(life, [tries](RoomMicrophoneSource& source) { source.makeAgain(tries); });
  };
  if (afterAPause) {
    sys::soundServerQueue().asyncAfter(foundation::seconds(kRetrySeconds), std::move(work));
  } else {
    sys::soundServerQueue().async(std::move(work));
  }
}

void RoomMicrophoneSource::stopLocked() {
  ++tries_;
  serverWatch_.reset();
  setWaits(false);
  const bool wasMade = std::exchange(made_, false);
  const bool wasRunning = thread_.joinable();
  if (wasRunning) {
    [[maybe_unused]] auto n = ::write(wake_[1], "x", 1);
    thread_.join();
  }
  for (int* fd : {&fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  boundPort_ = 0;
  {
    std::lock_guard lock(feedMutex_);
    feed_.close();
  }
  if (!wasRunning) return;
  // Devices not made (yet, or again) are not asked for: the server may not answer.
  if (!wasMade) {
    KLOG_INFO("room microphone: off before a sound server had its source");
    return;
  }
  // Asked of the program's one view of the server first: one known not to answer is not asked.
  sys::PulseAudioOutputBackend pulse;
  if (sys::sound_server_answers()) {
    pulse.removeVirtualInputDevice(kSourceName, kFeedSinkName);
    if (!pulse.leftUnanswered()) {
      KLOG_INFO("room microphone: source %s removed", kSourceName);
      return;
    }
  }
  removeOnceTheServerAnswers();
}

void RoomMicrophoneSource::removeOnceTheServerAnswers() {
  // A stopped server keeps the source, which other programs would still offer: it goes once the
  // server answers, before anything is made there again (each making asks whether it answers
  // first, which runs this). A server that went away meanwhile took it with it.
  KLOG_WARN("room microphone: the sound server does not answer; source %s is removed once it does",
            kSourceName);
  auto work = [] {
    sys::once_sound_server_answers([] {
      if (sys::PulseAudioOutputBackend().removeVirtualInputDevice(kSourceName, kFeedSinkName)) {
        KLOG_INFO("room microphone: source %s removed now that the sound server answers",
                  kSourceName);
      }
    });
  };
  // On the sound server's queue as it is now, ahead of a start queued behind this stop.
  if (sys::soundServerQueue().isCurrent()) {
    work();
  } else {
    sys::soundServerQueue().async(std::move(work));
  }
}

}  // namespace roomdev
