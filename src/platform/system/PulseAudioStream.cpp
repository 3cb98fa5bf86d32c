/*
 * Carries one recording or playback stream to the sound server over a libpulse threaded main loop.
 * Both public opens go through open(), which connects a context and then a stream, sleeping in
 * waitReady() while callbacks on libpulse's thread signal state changes. Recorded chunks then go
 * from readable() to the caller's function on that thread, while write() copies samples into the
 * stream's buffer from the caller's thread. Once the loop runs, the context and stream are used
 * under its lock. An Impl must be torn down before it is destroyed, because the callbacks hold a
 * plain pointer to it.
 */
#include "platform/system/PulseAudioStream.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>

#include "platform/foundation/Log.h"

namespace sys {
namespace {

constexpr uint32_t kFrameBytes = 8;  // two 32-bit float samples
constexpr uint32_t kRate = 44100;

// libpulse runs its callbacks with the loop's lock held, so a thread woken from waitReady() looks
// at the state only after the callback has let go of it. The 0 means the callback does not wait
// for that thread to acknowledge.
void signalLoop(void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

}  // namespace

struct PulseAudioStream::Impl {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  pa_time_event* limit = nullptr;
  // The open's limit passed unanswered. Set on libpulse's thread under the loop's lock, which
  // the thread checker cannot see through.
  std::atomic<bool> timedOut{false};
  OnData onData;

  static void contextChanged(pa_context*, void* self) {
    signalLoop(static_cast<Impl*>(self)->loop);
  }
  static void streamChanged(pa_stream*, void* self) { signalLoop(static_cast<Impl*>(self)->loop); }

  // Everything readable now, chunk by chunk; a hole in the recording comes out as silence so
  // the stream's timing stays whole.
  static void readable(pa_stream* s, size_t, void* selfPointer) {
    auto* self = static_cast<Impl*>(selfPointer);
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      size_t bytes = 0;
      // Zero bytes means the buffer is empty, and then there is nothing to drop. A hole is
      // different: its data is null but its size is not zero, and it has to be dropped like any
      // other chunk.
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      // Keeps whole frames: 3530 bytes would become 3528, which is 441 frames. The drop below
      // still discards the chunk in full.
      bytes -= bytes % kFrameBytes;
      if (bytes > 0 && self->onData) {
        const auto* begin = static_cast<const uint8_t*>(data);
        // The bytes are copied because libpulse's pointer is good only until the drop. The
        // callback runs under the loop's lock, so a slow one holds up write(), ended() and
        // close().
        self->onData(data ? std::vector<uint8_t>(begin, begin + bytes)
                          : std::vector<uint8_t>(bytes, 0));
      }
      pa_stream_drop(s);
    }
  }

  // Wakes the open when its limit has passed; with the loop locked.
  void startLimit(std::chrono::milliseconds after) {
    // The timer takes an absolute time in microseconds on libpulse's clock, so a limit of 10000 ms
    // becomes now plus 10,000,000.
    const auto usec = static_cast<pa_usec_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(after).count());
    limit = pa_context_rttime_new(
        context, pa_rtclock_now() + usec,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* selfPointer) {
          auto* self = static_cast<Impl*>(selfPointer);
          self->timedOut = true;
          signalLoop(self->loop);
        },
        this);
  }
  // Needs the loop's lock. open() calls it as soon as the waiting is over, so the timer cannot
  // fire on a running stream; the null check lets teardown() call it again.
  void stopLimit() {
    if (!limit) return;
    pa_threaded_mainloop_get_api(loop)->time_free(limit);
    limit = nullptr;
  }

  // Waits, with the loop locked, until the stream is ready or has failed, or the limit passed.
  bool waitReady() {
    // The state is read before each wait, so a change signalled before this thread took the lock
    // is not missed, and a wakeup for another reason just goes round again.
    for (;;) {
      if (timedOut) return false;
      const pa_context_state_t c = pa_context_get_state(context);
      if (!PA_CONTEXT_IS_GOOD(c)) return false;
      // Without a stream this waits for the context, and with one for the stream, so open() can
      // use it for both stages.
      if (stream) {
        const pa_stream_state_t s = pa_stream_get_state(stream);
        if (s == PA_STREAM_READY) return true;
        if (!PA_STREAM_IS_GOOD(s)) return false;
      } else if (c == PA_CONTEXT_READY) {
        return true;
      }
      // Gives up the lock while sleeping; otherwise libpulse's thread could not run the callbacks
      // that change the state.
      pa_threaded_mainloop_wait(loop);
    }
  }

  // Undoes open() from any stage it reached. The callbacks come off before the disconnects, so
  // ending the stream does not call back into this Impl.
  void teardown() {
    if (!loop) return;
    pa_threaded_mainloop_lock(loop);
    stopLimit();
    if (stream) {
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      stream = nullptr;
    }
    if (context) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
    pa_threaded_mainloop_unlock(loop);
    // Stopping joins libpulse's thread, which needs the lock to finish, so the lock must be
    // released first.
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    loop = nullptr;
  }
};

PulseAudioStream::PulseAudioStream() = default;
PulseAudioStream::~PulseAudioStream() { close(); }

bool PulseAudioStream::openRecord(const std::string& source, const std::string& streamName,
                                  OnData onData, std::chrono::milliseconds limit) {
  return open(true, source, streamName, std::move(onData), limit);
}

bool PulseAudioStream::openPlayback(const std::string& sink, const std::string& streamName,
                                    std::chrono::milliseconds limit) {
  return open(false, sink, streamName, {}, limit);
}

bool PulseAudioStream::open(bool record, const std::string& device, const std::string& streamName,
                            OnData onData, std::chrono::milliseconds limit) {
  close();
  openTimedOut_ = false;
  auto impl = std::make_unique<Impl>();
  impl->onData = std::move(onData);
  impl->loop = pa_threaded_mainloop_new();
  if (!impl->loop) return false;
  impl->context = pa_context_new(pa_threaded_mainloop_get_api(impl->loop), "Korvia");
  if (!impl->context) {
    impl->teardown();
    return false;
  }
  pa_context_set_state_callback(impl->context, &Impl::contextChanged, impl.get());
  // The loop's thread starts only after this connect call, which is why the lock is not needed
  // until then.
  if (pa_context_connect(impl->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(impl->loop) < 0) {
    impl->teardown();
    return false;
  }
  pa_threaded_mainloop_lock(impl->loop);
  // One timer covers both waits: if the context takes 4 of 10 seconds, the stream has 6 left.
  impl->startLimit(limit);
  bool ok = impl->waitReady();
  if (ok) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 2};
    impl->stream = pa_stream_new(impl->context, streamName.c_str(), &spec, nullptr);
    ok = impl->stream != nullptr;
  }
  if (ok) {
    pa_stream_set_state_callback(impl->stream, &Impl::streamChanged, impl.get());
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    if (record) {
      // 44100 / 100 is 441 frames, times 8 bytes gives 3528.
      attr.fragsize = kRate / 100 * kFrameBytes;  // 10 ms
      attr.tlength = uint32_t(-1);
      pa_stream_set_read_callback(impl->stream, &Impl::readable, impl.get());
      ok = pa_stream_connect_record(impl->stream, device.c_str(), &attr, flags) == 0;
    } else {
      attr.fragsize = uint32_t(-1);
      // 4410 frames of 8 bytes, 35280 bytes.
      attr.tlength = kRate / 10 * kFrameBytes;  // 100 ms
      ok = pa_stream_connect_playback(impl->stream, device.c_str(), &attr, flags, nullptr,
                                      nullptr) == 0;
    }
    ok = ok && impl->waitReady();
  }
  impl->stopLimit();
  // Read before teardown(), which releases the context the error belongs to.
  const int error = pa_context_errno(impl->context);
  const bool timedOut = impl->timedOut;
  pa_threaded_mainloop_unlock(impl->loop);
  openTimedOut_ = !ok && timedOut;
  if (!ok) {
    KLOG_WARN("sound server: no %s stream on %s: %s", record ? "recording" : "playback",
              device.c_str(), timedOut ? "the server did not answer in time" : pa_strerror(error));
    impl->teardown();
    return false;
  }
  impl_ = std::move(impl);
  return true;
}

bool PulseAudioStream::write(std::span<const uint8_t> pcm) {
  if (!impl_ || pcm.empty()) return false;
  pa_threaded_mainloop_lock(impl_->loop);
  bool ok = pa_stream_get_state(impl_->stream) == PA_STREAM_READY;
  if (ok) {
    // With room for 30 bytes, 24 are written, so that a cut never splits a frame and shifts the
    // channels. With no room nothing is written and the result is still true.
    size_t bytes = std::min(pcm.size(), pa_stream_writable_size(impl_->stream));
    bytes -= bytes % kFrameBytes;
    if (bytes > 0) {
      ok = pa_stream_write(impl_->stream, pcm.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) == 0;
    }
  }
  pa_threaded_mainloop_unlock(impl_->loop);
  return ok;
}

// Must not be called from the recording callback, since libpulse's thread cannot stop and join
// itself. Closing twice does nothing.
void PulseAudioStream::close() {
  if (!impl_) return;
  impl_->teardown();
  impl_.reset();
}

bool PulseAudioStream::isOpen() const { return impl_ != nullptr; }

bool PulseAudioStream::ended() const {
  // A stream that was never opened, or was closed, does not count as ended.
  if (!impl_) return false;
  pa_threaded_mainloop_lock(impl_->loop);
  const bool running = PA_CONTEXT_IS_GOOD(pa_context_get_state(impl_->context)) &&
                       PA_STREAM_IS_GOOD(pa_stream_get_state(impl_->stream));
  pa_threaded_mainloop_unlock(impl_->loop);
  return !running;
}

}  // namespace sys
