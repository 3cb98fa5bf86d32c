#include "preview/PcmOutputQueue.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SignalStack.h"

namespace preview {

namespace {

// Writes buffers to a PulseAudio stream from a thread of its own; a write returns once the
// server has taken the bytes, and the buffer is handed back then.
class PulsePcmOutput : public PcmOutputQueue {
 public:
  PulsePcmOutput(pa_simple* stream, Returned returned)
      : stream_(stream), returned_(std::move(returned)) {}
  ~PulsePcmOutput() override {
    stop();
    pa_simple_free(stream_);
  }
  bool start() override {
    std::lock_guard lock(mutex_);
    if (worker_.joinable() || stopped_) return !stopped_;
    worker_ = std::thread([this] {
      foundation::useSignalStackOnThisThread();
      run();
    });
    return true;
  }
  bool enqueue(int buffer, std::vector<uint8_t> bytes) override {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    queue_.emplace_back(buffer, std::move(bytes));
    cv_.notify_all();
    return true;
  }
  void stop() override {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      queue_.clear();
      cv_.notify_all();
    }
    if (worker_.joinable()) worker_.join();
    int error = 0;
    pa_simple_flush(stream_, &error);
  }

 private:
  void run() {
    for (;;) {
      std::pair<int, std::vector<uint8_t>> item;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
        if (stopped_) return;
        item = std::move(queue_.front());
        queue_.pop_front();
      }
      int error = 0;
      if (pa_simple_write(stream_, item.second.data(), item.second.size(), &error) < 0) {
        KLOG_WARN("preview audio write failed: %s", pa_strerror(error));
      }
      {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
      }
      returned_(item.first);
    }
  }

  pa_simple* stream_;
  Returned returned_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::pair<int, std::vector<uint8_t>>> queue_;
  bool stopped_ = false;
  std::thread worker_;
};

// Plays nothing: each buffer comes back after its playing time, on the scheduler.
class NullPcmOutput : public PcmOutputQueue {
 public:
  NullPcmOutput(const PcmFormat& format, Returned returned)
      : format_(format), state_(std::make_shared<State>()) {
    state_->returned = std::move(returned);
  }
  ~NullPcmOutput() override { stop(); }
  bool start() override { return true; }
  bool enqueue(int buffer, std::vector<uint8_t> bytes) override {
    const int perSecond = format_.sampleRate * format_.bytesPerFrame();
    const double seconds = perSecond > 0 ? double(bytes.size()) / perSecond : 0.0;
    std::weak_ptr<State> weak = state_;
    foundation::DispatchQueue::global().asyncAfter(foundation::seconds(seconds), [weak, buffer] {
      if (auto state = weak.lock()) {
        std::lock_guard lock(state->mutex);
        if (!state->stopped) state->returned(buffer);
      }
    });
    return true;
  }
  void stop() override {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
  }

 private:
  struct State {
    std::mutex mutex;
    bool stopped = false;
    Returned returned;
  };
  PcmFormat format_;
  std::shared_ptr<State> state_;
};

}  // namespace

bool pulseAudioServerPresent() {
  if (const char* server = std::getenv("PULSE_SERVER"); server && *server) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  return ::stat((std::string(runtime) + "/pulse/native").c_str(), &st) == 0;
}

std::unique_ptr<PcmOutputQueue> makePulsePcmOutput(const PcmFormat& format,
                                                   PcmOutputQueue::Returned returned) {
  if (format.bitsPerChannel != 16 || format.channels <= 0 || format.sampleRate <= 0) {
    return nullptr;
  }
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = static_cast<uint32_t>(format.sampleRate);
  spec.channels = static_cast<uint8_t>(format.channels);
  int error = 0;
  pa_simple* stream = pa_simple_new(nullptr, "Korvia", PA_STREAM_PLAYBACK, nullptr,
                                    "Receiver preview", &spec, nullptr, nullptr, &error);
  if (!stream) {
    KLOG_WARN("preview audio: PulseAudio stream refused: %s", pa_strerror(error));
    return nullptr;
  }
  return std::make_unique<PulsePcmOutput>(stream, std::move(returned));
}

std::unique_ptr<PcmOutputQueue> makeNullPcmOutput(const PcmFormat& format,
                                                  PcmOutputQueue::Returned returned) {
  return std::make_unique<NullPcmOutput>(format, std::move(returned));
}

PcmOutputFactory defaultPcmOutputFactory() {
  return [](const PcmFormat& format, PcmOutputQueue::Returned returned) {
    if (pulseAudioServerPresent()) {
      if (auto out = makePulsePcmOutput(format, returned)) return out;
    }
    return makeNullPcmOutput(format, std::move(returned));
  };
}

}  // namespace preview
