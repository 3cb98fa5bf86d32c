#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/H264DecompressionSession.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PictureConverter.h"

namespace sys {

// Where the room camera's pictures go so that other programs see a camera. Three back ends,
// chosen at run time: a v4l2loopback device, a Y4M file a person can play, or an in-process
// sink for tests.
//
// One picture in flight: tryWrite hands a picture to the sink's writer thread, which converts
// and writes it; while that picture is still being written, tryWrite drops the new one and
// answers false, so no backlog builds up behind a slow consumer.
class VirtualCameraSink {
 public:
  virtual ~VirtualCameraSink();
  VirtualCameraSink(const VirtualCameraSink&) = delete;
  VirtualCameraSink& operator=(const VirtualCameraSink&) = delete;

  // Opens the back end and starts the writer; false (with reason()) when it cannot open.
  bool start();
  // Waits for the picture being written, then closes. Safe to call twice.
  void stop();
  bool isStarted() const;

  bool tryWrite(media::DecodedPicturePtr picture, media::MediaTime time);

  int width() const { return width_; }
  int height() const { return height_; }
  virtual std::string description() const = 0;
  std::string reason() const;
  // Pictures written and dropped (busy) since start.
  uint64_t written() const;
  uint64_t dropped() const;
  uint64_t failed() const;  // handed over but not written (a write error)

 protected:
  VirtualCameraSink(int width, int height) : width_(width), height_(height) {}
  // Called with the writer stopped. open() may change width_/height_ to the device's size.
  virtual bool open(std::string& reason) = 0;
  virtual void close() = 0;
  // On the writer thread.
  virtual bool write(const media::DecodedPicture& picture, media::MediaTime time) = 0;
  // Stops the writer before a subclass's members go; every subclass destructor calls it.
  void stopBeforeDestruction() { stop(); }

  int width_;
  int height_;

 private:
  void writerLoop();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::thread writer_;
  bool started_ = false;
  bool quit_ = false;
  bool busy_ = false;  // a picture is waiting or being written
  media::DecodedPicturePtr slot_;
  media::MediaTime slotTime_;
  std::string reason_;
  uint64_t written_ = 0;
  uint64_t dropped_ = 0;
  uint64_t failed_ = 0;
};

// A v4l2loopback device (written with write(); 1280 x 720 YUYV, or the device's own 4:2:0 or
// 4:2:2 format when it will not take that).
class V4l2LoopbackCameraSink : public VirtualCameraSink {
 public:
  explicit V4l2LoopbackCameraSink(std::string devicePath, int width = 1280, int height = 720);
  ~V4l2LoopbackCameraSink() override;
  std::string description() const override { return "v4l2loopback " + path_; }

  // The /dev node of the first video device under sysRoot whose name is `name` (trailing white
  // space ignored), if any.
  static std::optional<std::string> findDevice(
      const std::string& name, const std::filesystem::path& sysRoot = "/sys/class/video4linux");

 protected:
  bool open(std::string& reason) override;
  void close() override;
  bool write(const media::DecodedPicture& picture, media::MediaTime time) override;

 private:
  std::string path_;
  int fd_ = -1;
  std::unique_ptr<media::PictureConverter> converter_;
};

// A YUV4MPEG2 file at 30 frames per second, 4:2:0, that players read.
class Y4mFileCameraSink : public VirtualCameraSink {
 public:
  Y4mFileCameraSink(std::filesystem::path file, int width = 1280, int height = 720);
  ~Y4mFileCameraSink() override;
  std::string description() const override { return "Y4M file " + file_.string(); }

 protected:
  bool open(std::string& reason) override;
  void close() override;
  bool write(const media::DecodedPicture& picture, media::MediaTime time) override;

 private:
  std::filesystem::path file_;
  std::FILE* out_ = nullptr;
  std::unique_ptr<media::PictureConverter> converter_;
};

// Keeps the newest pictures in memory (as 4:2:0 at the sink's size) for tests and for a
// system without a camera device; a test may hold the writer to make the sink busy.
class InProcessCameraSink : public VirtualCameraSink {
 public:
  struct Picture {
    std::vector<uint8_t> i420;
    media::MediaTime time;
  };
  explicit InProcessCameraSink(int width = 1280, int height = 720, size_t keep = 64);
  ~InProcessCameraSink() override;
  std::string description() const override { return "in-process camera"; }

  // While held, the writer waits before writing each picture (the sink stays busy).
  void hold(bool on);
  // Waits (bounded) until `count` pictures have been written.
  bool waitWritten(uint64_t count, std::chrono::milliseconds limit);
  std::vector<Picture> pictures() const;

 protected:
  bool open(std::string& reason) override;
  void close() override {}
  bool write(const media::DecodedPicture& picture, media::MediaTime time) override;

 private:
  size_t keep_;
  media::PictureConverter converter_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  uint64_t count_ = 0;
  std::vector<Picture> pictures_;
};

// The back end for this system: the v4l2loopback device named `deviceName` when one exists,
// else a Y4M file when `file` is given, else an in-process sink.
std::unique_ptr<VirtualCameraSink> makeVirtualCameraSink(
    const std::string& deviceName, const std::optional<std::filesystem::path>& file,
    const std::filesystem::path& sysRoot = "/sys/class/video4linux");

}  // namespace sys
