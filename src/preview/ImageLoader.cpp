/*
 * Polls a receiver for screenshots over UDP and rebuilds each JPEG from numbered reply datagrams.
 * While running, a timer repeats the request; replies pass an address check, then unpack() follows
 * their packet numbers, append() collects the payloads and deliver() hands a finished picture to
 * the delegate. mNum_ holds the last packet number followed, and mCanDecode_ tells whether the
 * picture being collected is still whole. m_byteArray_ stays unset until a first picture boundary
 * has passed, so a multi-packet picture that comes first is not shown.
 */
#include "preview/ImageLoader.h"

#include <algorithm>
#include <cstring>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"

namespace preview {

namespace {

void putU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

int32_t getI32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 |
                              uint32_t(p[3]));
}

}  // namespace

ImageLoader::ImageLoader(std::string ip, uint16_t port)
    : mIPAddress_(std::move(ip)), port_(port), udpSocket_(this) {}

ImageLoader::~ImageLoader() {
  // The timer callback holds a bare this, so the timer has to end before the members go.
  stop();
  udpSocket_.setDelegate(nullptr);
}

std::array<uint8_t, 50> ImageLoader::requestDatagram() {
  std::array<uint8_t, 50> out{};
  putU32(out.data(), 26);
  putU32(out.data() + 12, 12);
  std::memcpy(out.data() + 20, "getScreenCap", 12);
  return out;
}

int ImageLoader::isJPEGValid(std::span<const uint8_t> bytes) {
  if (bytes.size() < 4) return 1;
  if (bytes[0] != 0xFF || bytes[1] != 0xD8) return 2;
  if (bytes[bytes.size() - 2] != 0xFF || bytes[bytes.size() - 1] != 0xD9) return 3;
  return 0;
}

void ImageLoader::start() {
  if (running_) return;
  running_ = true;
  getImage();
  timer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(), foundation::seconds(0.2),
                                       true, [this] {
                                         if (running_) getImage();
                                       });
}

void ImageLoader::stop() {
  running_ = false;
  if (timer_) timer_->invalidate();
  timer_.reset();
}

void ImageLoader::getImage() {
  // Receiving is set up before the first send so that a quick reply finds the socket listening;
  // after a failure receiving_ stays false and the next tick tries again.
  if (!receiving_) {
    if (auto error = udpSocket_.beginReceiving()) {
      KLOG_WARN("snapshot socket cannot receive: %s", error->message.c_str());
    } else {
      receiving_ = true;
    }
  }
  auto request = requestDatagram();
  udpSocket_.send(request, mIPAddress_, port_, net::AsyncUdpSocket::kNoTimeout, 9);
}

void ImageLoader::didReceive(net::AsyncUdpSocket&, const std::vector<uint8_t>& data,
                             const std::string& fromHost, uint16_t) {
  onUdpSocketDidReceiveData(data, fromHost);
}

void ImageLoader::onUdpSocketDidReceiveData(const std::vector<uint8_t>& data,
                                            const std::string& fromHost) {
  if (!running_) return;
  if (fromHost != mIPAddress_) return;  // only the receiver answers our requests
  unpack(data);
}

void ImageLoader::unpack(std::span<const uint8_t> datagram) {
  if (datagram.size() < kHeaderLength) return;
  const uint8_t* h = datagram.data();
  if (getI32(h) != 1) return;
  const int64_t t = getI32(h + 16);
  const int64_t n = getI32(h + 20);
  const int64_t e = getI32(h + 24);
  const int64_t d = getI32(h + 36);
  // The sign test comes first because a negative d would turn huge in the unsigned cast; the
  // subtraction cannot wrap after the length check above.
  if (d < 0 || static_cast<uint64_t>(d) > datagram.size() - kHeaderLength) return;  // lies
  std::span<const uint8_t> payload = datagram.subspan(kHeaderLength, static_cast<size_t>(d));

  // Any mNum_ below e is accepted, not just e - 1: with mNum_ 3 and e 5, packet 4 is lost, and the
  // size test against t below holds the picture back.
  if (mNum_ > 0 && mNum_ < e && n == e) {
    // The last packet of a followed image.
    mNum_ = 0;
    append(payload, t);
    if (mCanDecode_ && m_byteArray_ && static_cast<int64_t>(m_byteArray_->size()) == t) deliver();
    mCanDecode_ = true;
    m_byteArray_.emplace();
  } else if (n != 0) {
    if (n > 0 && n == mNum_ + 1) {
      mNum_ = n;
      append(payload, t);
    } else {
      mNum_ = n;
      mCanDecode_ = false;  // a gap spoils the image
    }
  } else {
    if (mNum_ == 0) {
      append(payload, t);
    } else if (mNum_ < 0) {
      mNum_ = 0;
      mCanDecode_ = false;
    } else {
      // The previous image is still pending: this packet 0 ends it.
      mNum_ = 0;
      // A two-packet picture is completed here: its packet 1 arrives with mNum_ 0, misses the
      // last-packet branch and only sets mNum_ to 1. mJpgLenght_ still holds that picture's total,
      // since it is updated at the end of unpack().
      if (mCanDecode_ && m_byteArray_) {
        const int64_t extra = static_cast<int64_t>(m_byteArray_->size()) - mJpgLenght_;
        if (!(extra >= 1 && extra <= 2500)) deliver();
      }
      mCanDecode_ = true;
      m_byteArray_.emplace();
      append(payload, t);
    }
    if (e == 0) {
      // A picture of one packet is complete at once.
      if (mCanDecode_ && m_byteArray_ && static_cast<int64_t>(m_byteArray_->size()) == t) deliver();
      mCanDecode_ = true;
      m_byteArray_.emplace();
    }
  }
  mJpgLenght_ = t;
}

void ImageLoader::append(std::span<const uint8_t> payload, int64_t total) {
  if (!m_byteArray_) return;
  const int64_t cap = std::min<int64_t>(std::max<int64_t>(total, 0), kMaxImage);
  if (static_cast<int64_t>(m_byteArray_->size() + payload.size()) > cap) {
    // More than announced (or than any picture may be): the picture is spoiled.
    mCanDecode_ = false;
    return;
  }
  m_byteArray_->insert(m_byteArray_->end(), payload.begin(), payload.end());
}

void ImageLoader::deliver() {
  // The delegate gets a reference to the buffer, which unpack() replaces right after, so it must
  // copy what it keeps and must not destroy the loader during the call.
  if (!m_byteArray_ || isJPEGValid(*m_byteArray_) != 0 || !running_ || !delegate_) return;
  delegate_->onImageCaptured(*m_byteArray_);
}

}  // namespace preview
