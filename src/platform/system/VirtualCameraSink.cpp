/*
 * Feeds decoded pictures to a camera device, a Y4M file or memory through a writer thread that
 * runs while the sink is started. start() opens the back end and launches the thread; tryWrite()
 * fills the single slot, and writerLoop() takes the picture out and passes it to the back end's
 * write(). The slot, flags and counters are shared under the base class's mutex, which is released
 * during write(), so a slow back end does not block callers. Once stop() has joined the thread and
 * closed the back end, start() can open it again.
 */
#include "platform/system/VirtualCameraSink.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/foundation/Log.h"
#include "platform/foundation/SignalStack.h"

namespace sys {

// ---- the one-slot writer ----

VirtualCameraSink::~VirtualCameraSink() = default;

// A failed open() leaves started_ false and records why, so the call can be repeated. Only a
// successful one clears the counters, so the last run's totals stay readable after stop().
bool VirtualCameraSink::start() {
  std::lock_guard lock(mutex_);
  if (started_) return true;
  std::string why;
  if (!open(why)) {
    reason_ = why;
    return false;
  }
  reason_.clear();
  started_ = true;
  quit_ = false;
  busy_ = false;
  written_ = 0;
  dropped_ = 0;
  failed_ = 0;
  writer_ = std::thread([this] {
    foundation::useSignalStackOnThisThread();
    writerLoop();
  });
  return true;
}

// The thread is moved out under the lock but joined without it: writerLoop() must take the mutex
// again after write() to see quit_, so joining with it held would deadlock. Closing comes after
// the join, when no write() is still using the back end.
void VirtualCameraSink::stop() {
  std::thread writer;
  {
    std::lock_guard lock(mutex_);
    if (!started_) return;
    started_ = false;
    quit_ = true;
    writer = std::move(writer_);
  }
  cv_.notify_all();
  if (writer.joinable()) writer.join();
  std::lock_guard lock(mutex_);
  // A picture accepted but not yet taken by the writer is discarded here and appears in none of
  // the counters.
  slot_.reset();
  close();
}

bool VirtualCameraSink::isStarted() const {
  std::lock_guard lock(mutex_);
  return started_;
}

std::string VirtualCameraSink::reason() const {
  std::lock_guard lock(mutex_);
  return reason_;
}

uint64_t VirtualCameraSink::written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

uint64_t VirtualCameraSink::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

uint64_t VirtualCameraSink::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

// True means only that the picture was accepted; its outcome shows later in written_ or failed_. A
// null picture or a stopped sink is refused without counting, so dropped_ holds just the refusals
// made while busy.
bool VirtualCameraSink::tryWrite(media::DecodedPicturePtr picture, media::MediaTime time) {
  {
    std::lock_guard lock(mutex_);
    if (!started_ || !picture) return false;
    if (busy_) {
      dropped_++;
      return false;
    }
    busy_ = true;
    slot_ = std::move(picture);
    slotTime_ = time;
  }
  cv_.notify_all();
  return true;
}

void VirtualCameraSink::writerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // busy_ stays true until write() has returned, so a new picture is refused even while the slot
    // is already empty. quit_ is tested first, so stop() waits for the write under way at most.
    cv_.wait(lock, [&] { return quit_ || slot_; });
    if (quit_) return;
    media::DecodedPicturePtr picture = std::move(slot_);
    media::MediaTime time = slotTime_;
    lock.unlock();
    bool ok = write(*picture, time);
    picture.reset();  // the decoder's frame goes back to its pool before the next one comes
    lock.lock();
    (ok ? written_ : failed_)++;
    busy_ = false;
  }
}

// ---- v4l2loopback ----

V4l2LoopbackCameraSink::V4l2LoopbackCameraSink(std::string devicePath, int width, int height)
    : VirtualCameraSink(width, height), path_(std::move(devicePath)) {}

// stop() has to run here, while this class's write() and close() can still be called; in the base
// destructor the overrides and their members would be gone.
V4l2LoopbackCameraSink::~V4l2LoopbackCameraSink() { stop(); }

std::optional<std::string> V4l2LoopbackCameraSink::findDevice(
    const std::string& name, const std::filesystem::path& sysRoot) {
  std::error_code ec;
  std::vector<std::filesystem::path> entries;
  // With an error code passed, a missing sysRoot gives no entries instead of an exception, and the
  // result is nullopt.
  for (const auto& entry : std::filesystem::directory_iterator(sysRoot, ec)) {
    entries.push_back(entry.path());
  }
  // Directory order is unspecified, so sorting makes the choice repeatable when devices share a
  // name. It compares text: video10 comes before video2.
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    std::ifstream in(entry / "name");
    std::string text;
    if (!std::getline(in, text)) continue;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    if (text == name) return "/dev/" + entry.filename().string();
  }
  return std::nullopt;
}

bool V4l2LoopbackCameraSink::open(std::string& reason) {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd_ < 0) {
    reason = path_ + ": " + std::strerror(errno);
    return false;
  }
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  format.fmt.pix.width = static_cast<uint32_t>(width_);
  format.fmt.pix.height = static_cast<uint32_t>(height_);
  format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
  format.fmt.pix.field = V4L2_FIELD_NONE;
  // YUYV takes two bytes per pixel: 1280 x 720 gives 2560 bytes a line and 1843200 a picture.
  format.fmt.pix.bytesperline = static_cast<uint32_t>(width_ * 2);
  format.fmt.pix.sizeimage = static_cast<uint32_t>(width_ * height_ * 2);
  format.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
  if (ioctl(fd_, VIDIOC_S_FMT, &format) != 0) {
    // A device already in use keeps its format: write in that one if we can make it.
    format = {};
    format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (ioctl(fd_, VIDIOC_G_FMT, &format) != 0) {
      // The message is built before ::close(), which may change errno. start() does not call
      // close() after a failed open(), so each failure path releases the descriptor itself.
      reason = path_ + ": no output format: " + std::strerror(errno);
      ::close(fd_);
      fd_ = -1;
      return false;
    }
  }
  media::PictureLayout layout;
  if (format.fmt.pix.pixelformat == V4L2_PIX_FMT_YUYV) {
    layout = media::PictureLayout::kYuyv;
  } else if (format.fmt.pix.pixelformat == V4L2_PIX_FMT_YUV420) {
    layout = media::PictureLayout::kI420;
  } else {
    reason = path_ + ": unsupported pixel format";
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  // The driver may adjust the requested format, so the size is taken from what it returned, and
  // the converter is built to match.
  width_ = static_cast<int>(format.fmt.pix.width);
  height_ = static_cast<int>(format.fmt.pix.height);
  converter_ = std::make_unique<media::PictureConverter>(layout, width_, height_);
  return true;
}

void V4l2LoopbackCameraSink::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool V4l2LoopbackCameraSink::write(const media::DecodedPicture& picture, media::MediaTime) {
  const std::vector<uint8_t>* bytes = converter_->convert(picture);
  if (!bytes) return false;
  ssize_t n = ::write(fd_, bytes->data(), bytes->size());
  if (n != static_cast<ssize_t>(bytes->size())) {
    KLOG_WARN("virtual camera write to %s failed: %s", path_.c_str(),
              n < 0 ? std::strerror(errno) : "short write");
    return false;
  }
  return true;
}

// ---- Y4M file ----

Y4mFileCameraSink::Y4mFileCameraSink(std::filesystem::path file, int width, int height)
    : VirtualCameraSink(width, height), file_(std::move(file)) {}

Y4mFileCameraSink::~Y4mFileCameraSink() { stop(); }

// Opening truncates the file, so a second start() replaces the earlier recording. The header fixes
// 30 frames per second and write() ignores the picture's time, so dropped pictures shorten the
// playback.
bool Y4mFileCameraSink::open(std::string& reason) {
  out_ = std::fopen(file_.c_str(), "wbe");
  if (!out_) {
    reason = file_.string() + ": " + std::strerror(errno);
    return false;
  }
  std::fprintf(out_, "YUV4MPEG2 W%d H%d F30:1 Ip A1:1 C420jpeg\n", width_, height_);
  converter_ =
      std::make_unique<media::PictureConverter>(media::PictureLayout::kI420, width_, height_);
  return true;
}

void Y4mFileCameraSink::close() {
  if (out_) std::fclose(out_);
  out_ = nullptr;
}

bool Y4mFileCameraSink::write(const media::DecodedPicture& picture, media::MediaTime) {
  const std::vector<uint8_t>* bytes = converter_->convert(picture);
  if (!bytes) return false;
  std::fputs("FRAME\n", out_);
  bool ok = std::fwrite(bytes->data(), 1, bytes->size(), out_) == bytes->size();
  std::fflush(out_);
  return ok;
}

// ---- in-process ----

InProcessCameraSink::InProcessCameraSink(int width, int height, size_t keep)
    : VirtualCameraSink(width, height),
      keep_(keep),
      converter_(media::PictureLayout::kI420, width, height) {}

// The writer may be waiting inside write() for the hold to end; without releasing it first, the
// join in stop() would never return.
InProcessCameraSink::~InProcessCameraSink() {
  hold(false);
  stop();
}

bool InProcessCameraSink::open(std::string&) { return true; }

void InProcessCameraSink::hold(bool on) {
  {
    std::lock_guard lock(mutex_);
    held_ = on;
  }
  cv_.notify_all();
}

// count_ is not reset by start(), and it rises inside write(), before the base class clears busy_.
// A tryWrite() right after this returns may therefore still be refused.
bool InProcessCameraSink::waitWritten(uint64_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [&] { return count_ >= count; });
}

std::vector<InProcessCameraSink::Picture> InProcessCameraSink::pictures() const {
  std::lock_guard lock(mutex_);
  return pictures_;
}

bool InProcessCameraSink::write(const media::DecodedPicture& picture, media::MediaTime time) {
  {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !held_; });
  }
  const std::vector<uint8_t>* bytes = converter_.convert(picture);
  if (!bytes) return false;
  {
    std::lock_guard lock(mutex_);
    pictures_.push_back({*bytes, time});
    // The oldest picture goes first: with keep_ at 1, the second picture pushes out the first,
    // while count_ still reaches 2.
    if (pictures_.size() > keep_) pictures_.erase(pictures_.begin());
    count_++;
  }
  cv_.notify_all();
  return true;
}

// Nothing is opened here: a device that is found but cannot be opened fails in start(), without
// falling back to the file.
std::unique_ptr<VirtualCameraSink> makeVirtualCameraSink(
    const std::string& deviceName, const std::optional<std::filesystem::path>& file,
    const std::filesystem::path& sysRoot) {
  if (auto device = V4l2LoopbackCameraSink::findDevice(deviceName, sysRoot)) {
    return std::make_unique<V4l2LoopbackCameraSink>(*device);
  }
  if (file && !file->empty()) return std::make_unique<Y4mFileCameraSink>(*file);
  return std::make_unique<InProcessCameraSink>(1280, 720, 1);
}

}  // namespace sys
