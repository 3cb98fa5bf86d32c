#include "preview/PcmOutputQueue.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/system/AudioOutputDevices.h"

namespace preview {

namespace {

// Plays into a stream of its own on the sound server, from libpulse's thread: nothing here
// waits for the server, so one that does not answer holds no caller. A buffer waits while the
// stream is being made or runs, and is handed back once the stream has taken its bytes; with no
// stream (no server answers, or it went away) it is handed back at once, unplayed, so that no
// sound of the gap comes late. The stream is made on the sound server's queue once a server
// answers (asked every kRetrySeconds), and made again on the next server when its server goes
// away (sys::watchSoundServer), for as long as the output lives.
class PulsePcmOutput : public PcmOutputQueue {
 public:
  static constexpr double kRetrySeconds = 1.0;

  PulsePcmOutput(const PcmFormat& format, Returned returned)
      : core_(std::make_shared<Core>(format, std::move(returned))) {
    core_->self = core_;
    if (!valid()) return;
    sys::soundServerQueue().async([weak = std::weak_ptr<Core>(core_)] {
      if (auto core = weak.lock()) core->makeOrTryLater(++core->tries);
    });
  }
  ~PulsePcmOutput() override {
    if (valid()) stop();
  }
  bool valid() const { return core_->loop != nullptr; }

  bool start() override {
    std::lock_guard lock(core_->mutex);
    return !core_->stopped;
  }
  bool enqueue(int buffer, std::vector<uint8_t> bytes) override {
    pa_threaded_mainloop_lock(core_->loop);
    bool taken = false;
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->stopped) {
        core_->waiting.emplace_back(buffer, std::move(bytes));
        taken = true;
      }
    }
    core_->feed();
    pa_threaded_mainloop_unlock(core_->loop);
    return taken;
  }
  // Asks nothing of the server but to drop what it still has to play, without waiting.
  void stop() override {
    pa_threaded_mainloop_lock(core_->loop);
    pa_stream* stream = nullptr;
    {
      std::lock_guard lock(core_->mutex);
      core_->stopped = true;
      core_->waiting.clear();
      core_->written = 0;
      stream = core_->stream;
    }
    if (stream && pa_stream_get_state(stream) == PA_STREAM_READY) {
      if (pa_operation* op = pa_stream_flush(stream, nullptr, nullptr)) pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(core_->loop);
  }

 private:
  // What libpulse's thread and the sound server's queue share; the queue's work holds it weakly.
  struct Core {
    Core(const PcmFormat& format, Returned returned)
        : format(format), returned(std::move(returned)), loop(pa_threaded_mainloop_new()) {
      if (loop && pa_threaded_mainloop_start(loop) < 0) {
        pa_threaded_mainloop_free(loop);
        loop = nullptr;
      }
    }
    // The loop's thread ends first, so no callback runs after this.
    ~Core() {
      if (!loop) return;
      pa_threaded_mainloop_stop(loop);
      drop();
      pa_threaded_mainloop_free(loop);
    }

    // On the sound server's queue: the stream on the server that answers now, or another try
    // later, while these tries are the last ones asked for.
    void makeOrTryLater(uint64_t run) {
      if (run != tries || !loop) return;
      {
        std::lock_guard lock(mutex);
        if (stopped) return;
      }
      // A server that left a request unanswered is not asked again until it has answered
      // after all, so each try costs nothing until then.
      if (!sys::sound_server_answers()) {
        sys::soundServerQueue().asyncAfter(foundation::seconds(kRetrySeconds), [weak = self, run] {
          if (auto core = weak.lock()) core->makeOrTryLater(run);
        });
        return;
      }
      // Watched before the stream is made, so that its server going away is seen; none was
      // watched where no server was there at all as the program started.
      if (!watch) {
        watch = sys::watchSoundServer([weak = self](sys::SoundServerChange change) {
          auto core = weak.lock();
          if (!core || change != sys::SoundServerChange::WentAway) return;
          core->lostStream = true;
          core->makeOrTryLater(++core->tries);
        });
      }
      pa_threaded_mainloop_lock(loop);
      drop();
      pa_context* made = pa_context_new(pa_threaded_mainloop_get_api(loop), "Korvia");
      if (made) {
        {
          std::lock_guard lock(mutex);
          context = made;
          ready = false;
        }
        pa_context_set_state_callback(made, &Core::contextChanged, this);
        pa_context_connect(made, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
      }
      pa_threaded_mainloop_unlock(loop);
    }

    // With the loop locked (or stopped).
    void drop() {
      pa_context* oldContext = nullptr;
      pa_stream* oldStream = nullptr;
      {
        std::lock_guard lock(mutex);
        oldContext = std::exchange(context, nullptr);
        oldStream = std::exchange(stream, nullptr);
      }
      if (oldStream) {
        pa_stream_set_state_callback(oldStream, nullptr, nullptr);
        pa_stream_set_write_callback(oldStream, nullptr, nullptr);
        pa_stream_disconnect(oldStream);
        pa_stream_unref(oldStream);
      }
      if (oldContext) {
        pa_context_set_state_callback(oldContext, nullptr, nullptr);
        pa_context_disconnect(oldContext);
        pa_context_unref(oldContext);
      }
    }

    // On the loop's thread, with the loop locked.
    static void contextChanged(pa_context* changed, void* selfPointer) {
      auto* core = static_cast<Core*>(selfPointer);
      bool wasReady = false;
      {
        std::lock_guard lock(core->mutex);
        if (changed != core->context) return;
        wasReady = core->ready;
      }
      switch (pa_context_get_state(changed)) {
        case PA_CONTEXT_READY: core->openStream(changed); return;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
          core->feed();
          // None took the connection: asked again later. One that went away after it had
          // answered is followed by the watch.
          if (!wasReady) {
            sys::soundServerQueue().asyncAfter(foundation::seconds(kRetrySeconds),
                                               [weak = core->self] {
                                                 if (auto c = weak.lock())
                                                   c->makeOrTryLater(++c->tries);
                                               });
          }
          return;
        default: return;
      }
    }
    void openStream(pa_context* on) {
      const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(format.sampleRate),
                                static_cast<uint8_t>(format.channels)};
      pa_stream* made = pa_stream_new(on, "Receiver preview", &spec, nullptr);
      {
        std::lock_guard lock(mutex);
        ready = true;
        stream = made;
      }
      if (!made) {
        KLOG_WARN("preview audio: no stream on the sound server: %s",
                  pa_strerror(pa_context_errno(on)));
        feed();
        return;
      }
      pa_stream_set_state_callback(made, &Core::streamChanged, this);
      pa_stream_set_write_callback(
          made, [](pa_stream*, size_t, void* self) { static_cast<Core*>(self)->feed(); }, this);
      // As a simple client's stream: the server's default buffering.
      const auto flags = static_cast<pa_stream_flags_t>(
          PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
      pa_stream_connect_playback(made, nullptr, nullptr, flags, nullptr, nullptr);
    }
    static void streamChanged(pa_stream* changed, void* selfPointer) {
      auto* core = static_cast<Core*>(selfPointer);
      const pa_stream_state_t state = pa_stream_get_state(changed);
      // A stream that ends with its server is the watch's to tell.
      pa_context* context = pa_stream_get_context(changed);
      if (state == PA_STREAM_FAILED && pa_context_get_state(context) == PA_CONTEXT_READY) {
        KLOG_WARN("preview audio: the sound server refused the stream: %s",
                  pa_strerror(pa_context_errno(context)));
      } else if (state == PA_STREAM_READY && core->lostStream.exchange(false)) {
        KLOG_INFO("preview audio: playing again on the new sound server");
      }
      core->feed();
    }

    // With the loop locked: what the stream has room for, from the waiting buffers; with no
    // stream, the waiting buffers back unplayed.
    void feed() {
      std::lock_guard lock(mutex);
      const pa_context_state_t c = context ? pa_context_get_state(context) : PA_CONTEXT_FAILED;
      const pa_stream_state_t s = stream ? pa_stream_get_state(stream) : PA_STREAM_UNCONNECTED;
      const bool gone = !PA_CONTEXT_IS_GOOD(c) || (stream && !PA_STREAM_IS_GOOD(s));
      if (gone) {
        for (const auto& w : waiting) returned(w.first);
        waiting.clear();
        written = 0;
        return;
      }
      if (s != PA_STREAM_READY) return;
      const size_t frame = static_cast<size_t>(std::max(format.bytesPerFrame(), 1));
      size_t room = pa_stream_writable_size(stream);
      while (!waiting.empty()) {
        const std::vector<uint8_t>& bytes = waiting.front().second;
        size_t n = std::min(room, bytes.size() - written);
        n -= n % frame;
        if (n > 0) {
          if (pa_stream_write(stream, bytes.data() + written, n, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
          written += n;
          room -= n;
        }
        if (bytes.size() - written >= frame) return;  // the rest once there is room
        returned(waiting.front().first);
        waiting.pop_front();
        written = 0;
      }
    }

    const PcmFormat format;
    const Returned returned;
    pa_threaded_mainloop* loop;
    std::weak_ptr<Core> self;

    // Shared by the loop's thread and the callers; the loop's lock orders them too, but the
    // thread checker cannot see through the client library.
    std::mutex mutex;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    bool ready = false;  // the context answered
    std::deque<std::pair<int, std::vector<uint8_t>>> waiting;
    size_t written = 0;  // of the first waiting buffer
    bool stopped = false;

    // On the sound server's queue, but lostStream, which the loop's thread takes after it.
    uint64_t tries = 0;  // the run of tries under way; a newer one stops it
    std::atomic<bool> lostStream{false};
    std::shared_ptr<void> watch;
  };

  std::shared_ptr<Core> core_;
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

std::unique_ptr<PcmOutputQueue> makePulsePcmOutput(const PcmFormat& format,
                                                   PcmOutputQueue::Returned returned) {
  if (format.bitsPerChannel != 16 || format.channels <= 0 || format.sampleRate <= 0) {
    return nullptr;
  }
  auto output = std::make_unique<PulsePcmOutput>(format, std::move(returned));
  if (!output->valid()) return nullptr;
  return output;
}

std::unique_ptr<PcmOutputQueue> makeNullPcmOutput(const PcmFormat& format,
                                                  PcmOutputQueue::Returned returned) {
  return std::make_unique<NullPcmOutput>(format, std::move(returned));
}

PcmOutputFactory defaultPcmOutputFactory() {
  return [](const PcmFormat& format, PcmOutputQueue::Returned returned) {
    if (sys::sound_server_expected()) {
      if (auto out = makePulsePcmOutput(format, returned)) return out;
    }
    return makeNullPcmOutput(format, std::move(returned));
  };
}

}  // namespace preview
