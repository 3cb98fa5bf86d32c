// The PipeWire side of the Wayland capture: a video node of the test's own, on a private
// PipeWire with WirePlumber, read into pictures. Skipped where PipeWire is not installed.

#include <gtest/gtest.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

#include <condition_variable>
#include <mutex>

#include "platform/capture/PipeWireStreamReader.h"
#include "platform/media/Scaler.h"
#include "portal/PlainPicture.h"
#include "portal/PortalTestBus.h"

// PipeWire's parameter builders are C macros made of compound literals.
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// The node is 64x48 and the test asks for 32x24, so each picture must also be halved on its way;
// both are 4:3, and the shape stays.
constexpr int kSourceWidth = 64;
constexpr int kSourceHeight = 48;

// PipeWire and WirePlumber in a folder of the test's own, taken as the process's runtime
// folder while they run. WirePlumber wants a session bus: the process's private one.
class PrivatePipeWire {
 public:
  PrivatePipeWire() {
    for (const char* tool : {"/usr/bin/pipewire", "/usr/bin/wireplumber"})
      if (::access(tool, X_OK) != 0) return;
    // The XDG rules want a runtime folder that only its owner can enter.
    std::filesystem::permissions(folder_.path, std::filesystem::perms(0700));
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old, hadSaved_ = true;
    ::setenv("XDG_RUNTIME_DIR", folder_.path.c_str(), 1);
    // Started only after XDG_RUNTIME_DIR points at the folder, because the daemon makes its socket
    // where that variable says.
    pipewire_ = portaltest::spawnQuiet({"/usr/bin/pipewire"});
    const auto socket = folder_.path / "pipewire-0";
    // WirePlumber is a client of the daemon, so the socket has to exist before it starts. If the
    // socket never comes, ready_ stays false and the destructor still stops the daemon.
    if (!portaltest::waitFor([&] { return std::filesystem::exists(socket); })) return;
    wireplumber_ = portaltest::spawnQuiet({"/usr/bin/wireplumber"});
    // Says that WirePlumber was spawned, not that it has finished starting; the waits for the
    // node's id and for the first picture take up the rest.
    ready_ = wireplumber_ > 0;
  }
  ~PrivatePipeWire() {
    // The client goes before the daemon it is connected to.
    portaltest::stopProcess(wireplumber_);
    portaltest::stopProcess(pipewire_);
    if (hadSaved_)
      ::setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
  }
  bool ready() const { return ready_; }

 private:
  testsupport::TempFolder folder_{"pipewire"};
  std::string saved_;
  bool hadSaved_ = false;
  pid_t pipewire_ = 0, wireplumber_ = 0;
  bool ready_ = false;
};

// A video source node showing one colour in the given 32-bit layout, as a screen cast's is.
class ColourSource {
 public:
  // Connects and offers the node with the thread loop locked, since the loop's thread is already
  // running and calls the static handlers with `this`. Without a connection stream_ stays null,
  // and nodeId() then ends with PW_ID_ANY.
  ColourSource(spa_video_format format, uint32_t rgb) : format_(format), rgb_(rgb) {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("colour-source", nullptr);
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    pw_thread_loop_start(loop_);
    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_) {
      stream_ = pw_stream_new(core_, "colour-source",
                              pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", nullptr));
      // The stream keeps a pointer to this table, so it must outlive the constructor; being
      // static, it serves each source, and `this` tells them apart.
      static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.param_changed = onParamChanged;
        e.process = onProcess;
        return e;
      }();
      pw_stream_add_listener(stream_, &listener_, &events, this);
      uint8_t storage[512];
      spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
      spa_rectangle size{kSourceWidth, kSourceHeight};
      spa_fraction rate{30, 1};
      // One fixed format with no alternatives: the reader has to take this very layout, or nothing
      // is negotiated.
      const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
          &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
          SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
          SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(format_),
          SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
          SPA_POD_Fraction(&rate)))};
      // As a driver the node sets its own pace, through the timer below. MAP_BUFFERS gives
      // onProcess a pointer to write through, for memory that comes as a file descriptor too.
      pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                        pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params,
                        1);
      timer_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_), onTimer, this);
      // First after 10 ms, then each 33 ms, about the 30 pictures a second the format promises;
      // `false` makes the times relative.
      timespec first{0, 10'000'000}, every{0, 33'000'000};
      pw_loop_update_timer(pw_thread_loop_get_loop(loop_), timer_, &first, &every, false);
    }
    pw_thread_loop_unlock(loop_);
  }
  ~ColourSource() {
    pw_thread_loop_lock(loop_);
    if (stream_) pw_stream_destroy(stream_);
    if (core_) pw_core_disconnect(core_);
    // Stopping waits for the loop's thread, which may itself need the lock, so the lock is given
    // back first. The context goes before the loop it was made on.
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
    pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
  }
  // The node's id once the daemon has made it.
  uint32_t nodeId() {
    // Polls, taking the lock anew each round so that the loop's thread can handle the daemon's
    // answer in between. PW_ID_ANY comes back if the wait runs out.
    uint32_t id = PW_ID_ANY;
    portaltest::waitFor([&] {
      pw_thread_loop_lock(loop_);
      id = stream_ ? pw_stream_get_node_id(stream_) : PW_ID_ANY;
      pw_thread_loop_unlock(loop_);
      return id != PW_ID_ANY;
    });
    return id;
  }

 private:
  static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* s = static_cast<ColourSource*>(data);
    // A null param means the format was taken away; buffers are described only once a format is
    // set.
    if (!param || id != SPA_PARAM_Format) return;
    uint8_t storage[256];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    // Four buffers of one block: 64 * 4 = 256 bytes a row, 256 * 48 = 12288 in all. Only plain
    // memory is accepted, because onProcess writes the pixels with the CPU.
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_Int(4), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(kSourceWidth * kSourceHeight * 4), SPA_PARAM_BUFFERS_stride,
        SPA_POD_Int(kSourceWidth * 4), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))))};
    pw_stream_update_params(s->stream_, params, 1);
  }
  static void onTimer(void* data, uint64_t) {
    pw_stream_trigger_process(static_cast<ColourSource*>(data)->stream_);
  }
  static void onProcess(void* data) {
    auto* s = static_cast<ColourSource*>(data);
    pw_buffer* b = pw_stream_dequeue_buffer(s->stream_);
    // No buffer is free while the others are still in use; this tick then shows nothing.
    if (!b) return;
    spa_data& d = b->buffer->datas[0];
    if (d.data) {
      // 0xe01020 gives r = e0, g = 10, bl = 20, written as 20 10 e0 00 for BGRx and e0 10 20 00
      // for RGBx.
      const uint8_t r = uint8_t(s->rgb_ >> 16), g = uint8_t(s->rgb_ >> 8), bl = uint8_t(s->rgb_);
      const bool rgbFirst = s->format_ == SPA_VIDEO_FORMAT_RGBx;
      auto* px = static_cast<uint8_t*>(d.data);
      for (int i = 0; i < kSourceWidth * kSourceHeight; ++i) {
        px[4 * i] = rgbFirst ? r : bl;
        px[4 * i + 1] = g;
        px[4 * i + 2] = rgbFirst ? bl : r;
        px[4 * i + 3] = 0;  // "x": nothing to read there
      }
      d.chunk->offset = 0;
      d.chunk->stride = kSourceWidth * 4;
      d.chunk->size = kSourceWidth * kSourceHeight * 4;
    }
    // Queued even when it could not be filled, or the pool of four would run dry.
    pw_stream_queue_buffer(s->stream_, b);
  }

  spa_video_format format_;
  uint32_t rgb_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  // Linked into the stream's list of listeners, so it must stay in place as long as the stream.
  spa_hook listener_{};
  spa_source* timer_ = nullptr;
};

TEST(PipeWireReaderTest, BothScreenLayoutsArriveAsTheSamePicture) {
  portaltest::PrivateSessionBus bus;
  if (!bus.ready()) GTEST_SKIP() << "dbus-daemon could not start";
  // Declared after the bus, so WirePlumber is stopped while its bus still runs.
  PrivatePipeWire daemon;
  if (!daemon.ready()) GTEST_SKIP() << "PipeWire and WirePlumber are not installed";
  const uint32_t colour = 0xe01020;  // red far from blue: a swap of the two shows
  capture::StreamConfiguration config;
  config.width = 32;
  config.height = 24;
  const auto expected = portaltest::plainPicture(colour, config.width, config.height);
  for (spa_video_format format : {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_RGBx}) {
    SCOPED_TRACE(format == SPA_VIDEO_FORMAT_BGRx ? "BGRx" : "RGBx");
    ColourSource source(format, colour);
    const uint32_t node = source.nodeId();
    ASSERT_NE(node, PW_ID_ANY);
    // These three outlive the reader, whose callback uses them by reference; `lock`, declared
    // after it, is released before the reader goes.
    std::mutex m;
    std::condition_variable cv;
    media::VideoFramePtr picture;
    capture::PipeWireStreamReader reader(
        config,
        [&](media::VideoFramePtr p) {
          std::lock_guard lock(m);
          // Only the first picture is kept, so later ones cannot replace it during the checks.
          if (!picture) picture = std::move(p);
          cv.notify_all();
        },
        nullptr);
    // No portal takes part, so there is no descriptor to hand over, only the node's id.
    auto error = reader.connect(-1, node);
    ASSERT_FALSE(error) << error->message;
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return picture != nullptr; }));
    ASSERT_EQ(picture->width(), config.width);
    for (int plane : {0, 1, 2}) {
      // One pixel from the middle stands for a plain picture: luma at (16, 12), chroma at (8, 6),
      // since I420 halves the chroma planes both ways. The tolerance of 2 leaves room for
      // rounding.
      const int x = plane == 0 ? config.width / 2 : config.width / 4;
      const int y = plane == 0 ? config.height / 2 : config.height / 4;
      EXPECT_NEAR(picture->plane(plane)[y * picture->stride(plane) + x],
                  expected->plane(plane)[y * expected->stride(plane) + x], 2)
          << "plane " << plane;
    }
  }
}

}  // namespace
