/*
 * Receives screen pictures from a PipeWire node and delivers them as I420 frames of the configured
 * size. connect() starts a PipeWire thread, opens the remote and offers the pixel formats that
 * consume() can read. PipeWire then reports the agreed format to onParamChanged(), which must
 * happen before consume() accepts a buffer, and calls onProcess() for new buffers. Each picture
 * passes a rate limit, gets a frame from a pool, is scaled into it and goes to the picture handler
 * on PipeWire's thread. A stream that ends by itself is reported through the end handler.
 */
#include "platform/capture/PipeWireStreamReader.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/capture/CaptureStream.h"
#include "platform/foundation/Log.h"
#include "platform/media/Scaler.h"
#include "platform/media/VideoFramePool.h"

// PipeWire's parameter builders are C macros made of compound literals.
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace capture {

namespace {

foundation::Error readerError(int code, std::string message) {
  return foundation::Error{kCaptureErrorDomain, code, std::move(message)};
}

// pw_init() has to precede the other PipeWire calls; the flag keeps readers on different threads
// from running it twice.
void initPipeWireOnce() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace

// PipeWire holds this object's address as callback data, so it must not move; the reader keeps it
// behind a unique_ptr.
struct PipeWireStreamReader::State {
  StreamConfiguration config;
  PictureHandler picture;
  EndHandler ended;
  std::atomic<bool> stopping{false};
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  // Touched only on PipeWire's thread.
  uint32_t format = 0;
  int width = 0, height = 0;
  media::Scaler scaler;
  std::unique_ptr<media::VideoFramePool> pool;
  std::vector<uint8_t> swapped;
  std::chrono::steady_clock::time_point lastDelivery{};
  bool streaming = false;

  // The stream and core are released under the loop's lock because its thread is still running.
  // The lock is dropped before the stop, which joins that thread and would hang if it were held.
  // The context goes before the loop it was built on. Since the handlers run on the same thread,
  // the reader must not be destroyed from inside one.
  ~State() {
    if (loop) pw_thread_loop_lock(loop);
    if (stream) {
      pw_stream_disconnect(stream);
      pw_stream_destroy(stream);
    }
    if (core) pw_core_disconnect(core);
    if (loop) {
      pw_thread_loop_unlock(loop);
      pw_thread_loop_stop(loop);
    }
    if (context) pw_context_destroy(context);
    if (loop) pw_thread_loop_destroy(loop);
  }

  static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* s = static_cast<State*>(data);
    // A null param means the format was cleared; the last known size then stays in place.
    if (!param || id != SPA_PARAM_Format) return;
    uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0) return;
    if (mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    s->format = info.format;
    s->width = int(info.size.width);
    s->height = int(info.size.height);
    KLOG_INFO("capture: PipeWire stream %dx%d, format %u", s->width, s->height, s->format);
    // Buffers in memory this process can read: plain pointers or shared memory.
    uint8_t storage[256];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    pw_stream_update_params(s->stream, params, 1);
  }

  // Unconnected counts as an end only after streaming has begun, as a new stream starts out in
  // that state. An error counts at any time.
  static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state,
                             const char* error) {
    auto* s = static_cast<State*>(data);
    if (state == PW_STREAM_STATE_STREAMING) s->streaming = true;
    const bool lost =
        state == PW_STREAM_STATE_ERROR || (state == PW_STREAM_STATE_UNCONNECTED && s->streaming);
    if (!lost || s->stopping) return;
    KLOG_WARN("capture: PipeWire stream ended: %s", error ? error : "unconnected");
    if (s->ended) s->ended();
  }

  static void onProcess(void* data) {
    auto* s = static_cast<State*>(data);
    pw_buffer* b = pw_stream_dequeue_buffer(s->stream);
    if (!b) return;
    // consume() converts the pixels into a frame of its own, so the buffer can go back at once.
    // Its early returns still lead to the queue call below, without which PipeWire would run out
    // of buffers.
    s->consume(*b->buffer);
    pw_stream_queue_buffer(s->stream, b);
  }

  void consume(const spa_buffer& buffer) {
    if (buffer.n_datas < 1 || width <= 0 || height <= 0) return;
    const spa_data& d = buffer.datas[0];
    if (!d.data || !d.chunk || d.chunk->size == 0 || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))
      return;
    const auto now = std::chrono::steady_clock::now();
    // With an interval of 1/30 s, a picture 20 ms after the last delivery is dropped and one after
    // 40 ms passes.
    if (now - lastDelivery < std::chrono::duration<double>(config.minimumFrameInterval)) return;
    if (!pool)
      pool = std::make_unique<media::VideoFramePool>(config.width, config.height,
                                                     std::max(config.queueDepth, 1));
    auto frame = pool->acquire();
    if (!frame) return;  // every picture is still with the consumer: skip this one
    // A missing or negative stride is taken as tightly packed rows of 4 bytes per pixel.
    const int stride = d.chunk->stride > 0 ? d.chunk->stride : width * 4;
    // All rows must lie inside the mapped memory: 1920x1080 with a stride of 7680 needs 8294400
    // bytes after the offset.
    if (size_t(d.chunk->offset) + size_t(stride) * size_t(height) > d.maxsize) return;
    const auto* pixels = static_cast<const uint8_t*>(d.data) + d.chunk->offset;
    media::BgraImage image{width, height, stride, pixels};
    if (format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA) {
      // The conversion reads B, G, R, X: swap red and blue into a picture of our own.
      swapped.resize(size_t(width) * 4 * size_t(height));
      for (int y = 0; y < height; ++y) {
        const uint8_t* in = pixels + size_t(y) * size_t(stride);
        uint8_t* out = swapped.data() + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x) {
          // An RGBx pixel 10, 20, 30 becomes 30, 20, 10, 255. The output rows are packed, so their
          // stride is width * 4 whatever the input's was.
          out[4 * x] = in[4 * x + 2];
          out[4 * x + 1] = in[4 * x + 1];
          out[4 * x + 2] = in[4 * x];
          out[4 * x + 3] = 255;
        }
      }
      image = media::BgraImage{width, height, width * 4, swapped.data()};
    }
    if (!scaler.scaleToI420(image, *frame)) return;
    // Set only once a picture is ready, so a skipped or failed one does not delay the next.
    lastDelivery = now;
    // The picture handler must be set, as calling an empty std::function throws; the end handler
    // may be empty.
    picture(frame);
  }

  // Connects to the portal's PipeWire remote and asks for the node's pictures.
  std::optional<foundation::Error> connect(int fd, uint32_t node) {
    // Call this once per reader, as it overwrites the pointers that ~State() releases. After an
    // error, whatever was created stays in place for ~State(). Success means only that the request
    // was accepted; later failures arrive through onStateChanged().
    initPipeWireOnce();
    loop = pw_thread_loop_new("korvia-capture", nullptr);
    if (!loop) return readerError(kCaptureFailedToStart, "no PipeWire loop");
    context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
    if (!context || pw_thread_loop_start(loop) < 0) {
      // pw_context_connect_fd() takes over the descriptor, but this return comes before that call.
      if (fd >= 0) close(fd);
      return readerError(kCaptureFailedToStart, "no PipeWire context");
    }
    // Static because the listener keeps a pointer to this table for as long as the stream lives.
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = onStateChanged;
      e.param_changed = onParamChanged;
      e.process = onProcess;
      return e;
    }();
    // The loop's thread is already running, so the core and stream are set up under its lock.
    pw_thread_loop_lock(loop);
    core = fd >= 0 ? pw_context_connect_fd(context, fd, nullptr, 0)
                   : pw_context_connect(context, nullptr, 0);
    std::optional<foundation::Error> error;
    if (!core) {
      error = readerError(kCaptureNoServer, "cannot reach the portal's PipeWire");
    } else {
      stream = pw_stream_new(core, "korvia-capture",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                               "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    }
    if (stream) {
      pw_stream_add_listener(stream, &listener, &events, this);
      uint8_t storage[1024];
      spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
      spa_rectangle defSize{1920, 1080}, minSize{1, 1}, maxSize{16384, 16384};
      spa_fraction defRate{30, 1}, minRate{0, 1}, maxRate{240, 1};
      const spa_pod* params[1];
      // The first value of each choice is the default, so BGRx appears twice: once as the default
      // and once among the four alternatives. Size and rate are given as default, minimum and
      // maximum.
      params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
          &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
          SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
          SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
          SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                                 SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_BGRA,
                                 SPA_VIDEO_FORMAT_RGBA),
          SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize),
          SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defRate, &minRate, &maxRate)));
      // MAP_BUFFERS has PipeWire map shared memory, so consume() finds a readable pointer in the
      // buffer.
      if (pw_stream_connect(
              stream, PW_DIRECTION_INPUT, node,
              pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params,
              1) < 0)
        error = readerError(kCaptureFailedToStart, "cannot connect to the screen's stream");
    } else if (!error) {
      error = readerError(kCaptureFailedToStart, "no PipeWire stream");
    }
    pw_thread_loop_unlock(loop);
    return error;
  }
};

PipeWireStreamReader::PipeWireStreamReader(StreamConfiguration config, PictureHandler picture,
                                           EndHandler ended)
    : state_(std::make_unique<State>()) {
  state_->config = config;
  state_->picture = std::move(picture);
  state_->ended = std::move(ended);
}

// Set before state_ is destroyed: disconnecting the stream reports it as unconnected, and the flag
// keeps that from reaching the end handler as a loss.
PipeWireStreamReader::~PipeWireStreamReader() { state_->stopping = true; }

std::optional<foundation::Error> PipeWireStreamReader::connect(int fd, uint32_t node) {
  return state_->connect(fd, node);
}

}  // namespace capture
