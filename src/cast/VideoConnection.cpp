#include "cast/VideoConnection.h"

#include "cast/SCKVideoStream.h"
#include "cast/VideoSockListManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Scheduler.h"

namespace cast {

using foundation::wallMs;

foundation::DispatchQueue& VideoConnection::socketQueue() {
  // One queue for the sockets of every video connection of the process.
  static std::shared_ptr<foundation::DispatchQueue> queue =
      foundation::DispatchQueue::serial("com.korvia.videoconnection.socket");
  return *queue;
}

std::shared_ptr<VideoConnection> VideoConnection::create(krlink::DevicePtr device,
                                                         std::shared_ptr<SCKVideoStream> stream,
                                                         uint16_t port) {
  return std::make_shared<VideoConnection>(std::move(device), std::move(stream), port);
}

std::shared_ptr<VideoConnection> VideoConnection::create(
    krlink::DevicePtr device, std::shared_ptr<IntelVideoStreamForwarding> stream, uint16_t port) {
  return std::make_shared<VideoConnection>(std::move(device), std::move(stream), port);
}

std::shared_ptr<VideoConnection> VideoConnection::create(
    krlink::DevicePtr device, std::shared_ptr<ArmVideoStreamForwarding> stream, uint16_t port) {
  return std::make_shared<VideoConnection>(std::move(device), std::move(stream), port);
}

VideoConnection::VideoConnection(krlink::DevicePtr device, std::shared_ptr<SCKVideoStream> stream,
                                 uint16_t port)
    : mDevice_(std::move(device)),
      port_(port),
      sckVideoStream_(std::move(stream)),
      videoSocket_(std::make_shared<net::AsyncTcpSocket>(this, socketQueue())) {}

VideoConnection::VideoConnection(krlink::DevicePtr device,
                                 std::shared_ptr<IntelVideoStreamForwarding> stream, uint16_t port)
    : mDevice_(std::move(device)),
      port_(port),
      intelVideoStream_(std::move(stream)),
      videoSocket_(std::make_shared<net::AsyncTcpSocket>(this, socketQueue())) {}

VideoConnection::VideoConnection(krlink::DevicePtr device,
                                 std::shared_ptr<ArmVideoStreamForwarding> stream, uint16_t port)
    : mDevice_(std::move(device)),
      port_(port),
      armVideoStream_(std::move(stream)),
      videoSocket_(std::make_shared<net::AsyncTcpSocket>(this, socketQueue())) {}

VideoConnection::~VideoConnection() {
  std::shared_ptr<net::AsyncTcpSocket> sock;
  {
    std::lock_guard lock(socketMutex_);
    sock = std::move(videoSocket_);
  }
  if (sock) {
    sock->setDelegate(nullptr);
    sock->disconnect();
  }
  leaveStream();
  if (sock && mDevice_) {
    VideoSockListManager::getInstance().updateVideoSock(sock.get(), 0, 0);
    VideoSockListManager::getInstance().removeVideoSock(mDevice_);
  }
}

std::shared_ptr<net::AsyncTcpSocket> VideoConnection::socket() const {
  std::lock_guard lock(socketMutex_);
  return videoSocket_;
}

bool VideoConnection::isBusy() const { return socket() != nullptr; }

size_t VideoConnection::socketWriteQueueCount() const {
  auto sock = socket();
  return sock ? sock->queneCount() : 0;
}

uint64_t VideoConnection::outstandingVideoBytes() const {
  std::lock_guard lock(pendingMutex_);
  return outstandingVideoBytes_;
}

void VideoConnection::startMrror() {
  auto sock = socket();
  if (!sock || !mDevice_) return;
  sock->setUserData(0);
  if (auto error = sock->connect(mDevice_->mHostIp, port_, 6.0)) {
    KLOG_ERROR("quen, 51030 port connecthot failed");
  }
}

void VideoConnection::stopMirror() {
  KLOG_INFO("video display session stop mirror");
  auto sock = socket();
  if (sock && sock->isConnected()) {
    sock->setUserData(1);
    sock->disconnect();
  }
}

void VideoConnection::sckStreamDidStop() {
  KLOG_ERROR("VideoConnection: SCK stream stopped by user/system, disconnecting socket");
  auto sock = socket();
  if (sock && sock->isConnected()) {
    sock->setUserData(0);
    sock->disconnect();
  }
}

void VideoConnection::reportStateOnMain(int64_t state) {
  std::weak_ptr<VideoConnection> weak = weak_from_this();
  krlink::DevicePtr device = mDevice_;
  foundation::DispatchQueue::main().async([weak, device, state] {
    auto self = weak.lock();
    if (!self) return;
    if (auto d = self->delegate_.lock()) d->videoSockStateChange(device, state);
  });
}

void VideoConnection::didConnect(net::AsyncTcpSocket& socket, const std::string&, uint16_t) {
  KLOG_INFO("quen VideoConnection video stream didConnectToHost");
  if (socket.setNoDelay(true)) {
    KLOG_INFO("quen,tcp nodelay fail....");
  } else {
    KLOG_INFO("quen VideoConnection tcp nodelay success");
  }
  {
    std::lock_guard lock(pendingMutex_);
    pendingVideoWrites_.clear();
    outstandingVideoBytes_ = 0;
  }
  auto sock = this->socket();
  auto& list = VideoSockListManager::getInstance();
  list.updateVideoSock(sock.get(), 0, 0);
  list.addVideoSock(sock, mDevice_);
  joinStream();
  reportStateOnMain(1);
}

void VideoConnection::joinStream() {
  std::shared_ptr<SCKVideoStream> sck;
  std::shared_ptr<IntelVideoStreamForwarding> intel;
  std::shared_ptr<ArmVideoStreamForwarding> arm;
  {
    std::lock_guard lock(streamMutex_);
    sck = sckVideoStream_;
    intel = intelVideoStream_;
    arm = armVideoStream_;
  }
  auto self = shared_from_this();
  if (sck)
    sck->multicastDelegate().add(self);
  else if (intel)
    intel->multicastDelegate().add(self);
  else if (arm)
    arm->multicastDelegate().add(self);
}

// The stream reference is dropped too: a closed connection never receives packets again.
void VideoConnection::leaveStream() {
  std::shared_ptr<SCKVideoStream> sck;
  std::shared_ptr<IntelVideoStreamForwarding> intel;
  std::shared_ptr<ArmVideoStreamForwarding> arm;
  {
    std::lock_guard lock(streamMutex_);
    sck = std::move(sckVideoStream_);
    intel = std::move(intelVideoStream_);
    arm = std::move(armVideoStream_);
  }
  if (sck) sck->multicastDelegate().remove(this);
  if (intel) intel->multicastDelegate().remove(this);
  if (arm) arm->multicastDelegate().remove(this);
}

void VideoConnection::sckSendData(const PacketBuffer& packet, int64_t tag) {
  sendVideoData(packet, tag);
}

void VideoConnection::intelSendData(const PacketBuffer& packet, int64_t tag) {
  sendVideoData(packet, tag);
}

void VideoConnection::armSendData(const PacketBuffer& packet, int64_t tag) {
  sendVideoData(packet, tag);
}

void VideoConnection::sendVideoData(const PacketBuffer& packet, int64_t tag) {
  auto sock = socket();
  if (!sock || !packet) return;
  const double now = wallMs();
  {
    std::lock_guard lock(pendingMutex_);
    pendingVideoWrites_[tag] = {packet->size(), now};
    outstandingVideoBytes_ += packet->size();
    double oldest = now;
    for (auto& [t, w] : pendingVideoWrites_) oldest = std::min(oldest, w.start);
    VideoSockListManager::getInstance().updateVideoSock(sock.get(), outstandingVideoBytes_, oldest);
  }
  // Every receiver's socket holds the same packet: no copy per connection.
  sock->write(packet, net::AsyncTcpSocket::kNoTimeout, tag);
}

void VideoConnection::didWrite(net::AsyncTcpSocket& socket, int64_t tag) {
  std::shared_ptr<SCKVideoStream> stream;
  {
    std::lock_guard lock(streamMutex_);
    stream = sckVideoStream_;
  }
  if (stream) stream->onSocketDidWriteTag(tag);
  std::lock_guard lock(pendingMutex_);
  auto it = pendingVideoWrites_.find(tag);
  if (it == pendingVideoWrites_.end()) return;
  outstandingVideoBytes_ =
      outstandingVideoBytes_ > it->second.bytes ? outstandingVideoBytes_ - it->second.bytes : 0;
  pendingVideoWrites_.erase(it);
  double oldest = 0;
  for (auto& [t, w] : pendingVideoWrites_)
    oldest = oldest == 0 ? w.start : std::min(oldest, w.start);
  VideoSockListManager::getInstance().updateVideoSock(&socket, outstandingVideoBytes_, oldest);
}

void VideoConnection::didDisconnect(net::AsyncTcpSocket& socket,
                                    const std::optional<foundation::Error>& error) {
  KLOG_ERROR("quen VideoConnection videosocket disconnected,error=%s",
             error ? error->message.c_str() : "(null)");
  if (socket.userData() == 0 && monitorblock_) {
    auto block = monitorblock_;
    foundation::DispatchQueue::main().async([block] { block(-1); });
  }
  leaveStream();
  {
    std::lock_guard lock(pendingMutex_);
    pendingVideoWrites_.clear();
    outstandingVideoBytes_ = 0;
  }
  auto& list = VideoSockListManager::getInstance();
  list.updateVideoSock(&socket, 0, 0);
  list.removeVideoSock(mDevice_);
  // The socket is let go before the session hears of the close, so a closed connection is
  // never seen busy; it is released after this callback has returned, never from inside it.
  std::shared_ptr<net::AsyncTcpSocket> sock;
  {
    std::lock_guard lock(socketMutex_);
    sock = std::move(videoSocket_);
  }
  if (sock) socketQueue().async([sock] {});
  reportStateOnMain(0);
}

}  // namespace cast
