/*
 * Two sources of 16-bit stereo PCM and the choice between them. One converts float datagrams from
 * a UDP server, the other reads the output of a recording child process on a thread of its own.
 * Both hand their chunks as tasks to the queue given to start(), so the consumer's callback runs
 * there and not on the thread that received the data. stop() ends the input first and then
 * releases what it used.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "cast/audio/KRAudioResampleHandle.h"
#include "cast/audio/KRAudioUdpServer.h"
#include "cast/older/AudioCaptureDevice.h"
#include "platform/foundation/ChildProcess.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SignalStack.h"
#include "platform/system/PulseAudioOutputBackend.h"

namespace cast {

namespace {

// The virtual audio device's sink, as the default output switching names it.
constexpr const char* kVirtualSinkName = "VozeZuvur";

class LoopbackAudioCaptureDevice final : public AudioCaptureDevice {
 public:
  LoopbackAudioCaptureDevice(uint16_t port, std::string address)
      : port_(port), address_(std::move(address)) {}
  ~LoopbackAudioCaptureDevice() override { stop(); }

  std::string uniqueID() const override { return kKorviaAudioCaptureDeviceID; }

  bool start(std::shared_ptr<foundation::DispatchQueue> queue, Delivery delivery) override {
    auto state = std::make_shared<State>();
    state->queue = std::move(queue);
    state->delivery = std::move(delivery);
    // Rate and channel count are the same on both sides; the sample width changes from 32 to 16
    // bits.
    state->converter.initWithInputSampleRate(44100, 2, 32, 2, 44100, 2, 16, 1);
    auto server = std::make_unique<KRAudioUdpServer>();
    // The server's callback and the queued tasks hold the state weakly, so once stop() has
    // released it a late one finds nothing and returns.
    std::weak_ptr<State> weak = state;
    server->setOnDataReceived([weak](const std::vector<uint8_t>& data, const auto&) {
      auto s = weak.lock();
      if (!s || !s->running) return;
      auto pcm = s->converter.resamplePCMData3(data);
      if (!pcm) return;
      // The flag is checked again inside the task because stop() may run between queueing and
      // delivery.
      s->queue->async([weak, pcm = std::move(*pcm)]() mutable {
        auto s = weak.lock();
        if (s && s->running) s->delivery(std::move(pcm));
      });
    });
    foundation::Error error;
    // On failure neither member has been set, so stop() does nothing and localPort() stays 0.
    if (!server->start(port_, &error, address_)) {
      KLOG_ERROR("audio capture: cannot listen on %s:%d: %s", address_.c_str(), int(port_),
                 error.message.c_str());
      return false;
    }
    state_ = state;
    server_ = std::move(server);
    return true;
  }

  void stop() override {
    // The input ends before the flag is cleared, so no new chunks are queued behind the empty task
    // below. On a serial queue that task also waits out a delivery already running.
    if (server_) server_->stopAudioUdpServer();
    server_.reset();
    if (state_) {
      state_->running = false;
      // Whatever is already queued finds the flag cleared.
      state_->queue->sync([] {});
    }
    state_.reset();
  }

  uint16_t localPort() const override { return server_ ? server_->localPort() : 0; }

 private:
  struct State {
    std::shared_ptr<foundation::DispatchQueue> queue;
    Delivery delivery;
    KRAudioResampleHandle converter;  // the input's delivery thread only
    std::atomic<bool> running{true};
  };
  const uint16_t port_;
  const std::string address_;
  std::shared_ptr<State> state_;
  std::unique_ptr<KRAudioUdpServer> server_;
};

class PulseMonitorCaptureDevice final : public AudioCaptureDevice {
 public:
  PulseMonitorCaptureDevice(std::string sink, std::string parec)
      : sink_(std::move(sink)), parec_(std::move(parec)) {}
  ~PulseMonitorCaptureDevice() override { stop(); }

  std::string uniqueID() const override { return kKorviaAudioCaptureDeviceID; }

  bool start(std::shared_ptr<foundation::DispatchQueue> queue, Delivery delivery) override {
    // PulseAudio offers what a sink plays as a source with this suffix: sink "VozeZuvur" is
    // recorded from "VozeZuvur.monitor".
    const std::string device = "--device=" + sink_ + ".monitor";
    foundation::ChildProcess child =
        foundation::spawnChild({parec_, device, "--format=s16le", "--rate=44100", "--channels=2",
                                "--raw", "--latency-msec=20"});
    if (!child.started()) return false;
    pid_ = child.pid;
    fd_ = child.out;
    ::pipe2(wake_, O_CLOEXEC);
    // The reader uses fd_ and wake_ without a lock: they are set before it starts and closed after
    // it is joined.
    reader_ = std::thread([this, queue = std::move(queue), delivery = std::move(delivery)] {
      foundation::useSignalStackOnThisThread();
      std::vector<uint8_t> buffer(3840);  // 480 stereo frames of 16 bits, twice
      for (;;) {
        // The wait has no time limit, so stop() needs the second descriptor to end it while the
        // sink is silent.
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // A signal can interrupt poll(), which is then simply called again.
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        // Zero means the client closed its output. The thread ends but stays joinable, so stop()
        // still collects the child and closes the descriptors.
        if (n <= 0) return;
        std::vector<uint8_t> pcm(buffer.begin(), buffer.begin() + n);
        queue->async([delivery, pcm = std::move(pcm)]() mutable { delivery(std::move(pcm)); });
      }
    });
    return true;
  }

  void stop() override {
    // A joinable thread marks a started device; a repeated stop(), or one after a failed start,
    // ends here.
    if (!reader_.joinable()) return;
    [[maybe_unused]] auto n = ::write(wake_[1], "x", 1);
    // Joining comes before the closes below, since a closed descriptor's number could be reused
    // while the reader still polls it.
    reader_.join();
    ::kill(pid_, SIGTERM);  // the recording client this device started
    foundation::waitChild(pid_);
    ::close(fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

 private:
  const std::string sink_;
  const std::string parec_;
  pid_t pid_ = 0;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread reader_;
};

}  // namespace

std::shared_ptr<AudioCaptureDevice> makeLoopbackAudioCaptureDevice(uint16_t port,
                                                                   std::string address) {
  return std::make_shared<LoopbackAudioCaptureDevice>(port, std::move(address));
}

std::shared_ptr<AudioCaptureDevice> makePulseMonitorCaptureDevice(std::string sinkName,
                                                                  std::string parec) {
  return std::make_shared<PulseMonitorCaptureDevice>(std::move(sinkName), std::move(parec));
}

std::vector<std::shared_ptr<AudioCaptureDevice>> systemAudioCaptureDevices() {
  sys::PulseAudioOutputBackend pulse;
  if (pulse.isAvailable()) {
    if (auto sinks = pulse.devices()) {
      for (const auto& sink : *sinks)
        if (sink.name == kVirtualSinkName) return {makePulseMonitorCaptureDevice(sink.name)};
    }
  }
  // Also reached when the server gives no sink list, so the result holds exactly one device;
  // whether it can capture shows in start().
  return {makeLoopbackAudioCaptureDevice()};
}

}  // namespace cast
