/*
 * Carries a video stream to one receiver over a TCP socket: it connects, joins the stream's
 * fan-out once connected, writes the packets handed to it and leaves when the socket closes. The
 * socket and stream pointers each have their own mutex and are copied or moved out under it, so
 * the calls made on them run without the lock. A disconnect takes both pointers away, so a
 * connection serves one session and starting it again does nothing. State changes reach the
 * delegate on the main queue.
 */
#include "cast/VideoConnection.h"

#include "cast/VideoSockListManager.h"
#include "cast/VideoStreamRules.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Scheduler.h"

namespace cast {

foundation::DispatchQueue& VideoConnection::socketQueue() {
  // One queue for the sockets of every video connection of the process.
  static std::shared_ptr<foundation::DispatchQueue> queue =
      foundation::DispatchQueue::serial("com.korvia.videoconnection.socket");
  return *queue;
}

std::shared_ptr<VideoConnection> VideoConnection::create(krlink::DevicePtr device,
                                                         std::shared_ptr<PacketSource> stream,
                                                         krlink::DevicePtr leadReceiver,
                                                         uint16_t port) {
  return std::make_shared<VideoConnection>(std::move(device), std::move(stream),
                                           std::move(leadReceiver), port);
}

VideoConnection::VideoConnection(krlink::DevicePtr device, std::shared_ptr<PacketSource> stream,
                                 krlink::DevicePtr leadReceiver, uint16_t port)
    : mDevice_(std::move(device)),
      leadReceiver_(std::move(leadReceiver)),
      port_(port),
      stream_(std::move(stream)),
      videoSocket_(std::make_shared<net::AsyncTcpSocket>(this, socketQueue())) {
  videoSocket_->setWriteBacklogLimit(rules::kVideoWriteBacklogLimit);
}

VideoConnection::~VideoConnection() {
  std::shared_ptr<net::AsyncTcpSocket> sock;
  {
    std::lock_guard lock(socketMutex_);
    sock = std::move(videoSocket_);
  }
  if (sock) {
    // Cleared before the disconnect, so that closing the socket does not call back into an object
    // being destroyed.
    sock->setDelegate(nullptr);
    sock->disconnect();
  }
  leaveStream();
  // A socket still held here means didDisconnect has not run, so the list entry is still to be
  // removed.
  if (sock && mDevice_) VideoSockListManager::getInstance().removeVideoSock(mDevice_);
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
  auto sock = socket();
  return sock ? sock->writeBacklog().unwrittenBytes : 0;
}

std::optional<WriteBacklog> VideoConnection::writeBacklog() const {
  auto sock = socket();
  // A closed connection reports an empty backlog rather than no answer, so it reads as having
  // nothing waiting.
  if (!sock) return WriteBacklog{};
  const auto b = sock->writeBacklog();
  return WriteBacklog{int64_t(b.unfinishedWrites), b.unwrittenBytes, b.oldestRequestedMs};
}

void VideoConnection::startMrror() {
  auto sock = socket();
  if (!sock || !mDevice_) return;
  // The user data tells didDisconnect how to treat the close: 0 reports it to the monitor block, 1
  // keeps it quiet.
  sock->setUserData(0);
  if (auto error = sock->connect(mDevice_->mHostIp, port_, 6.0)) {
    KLOG_ERROR("quen, 51030 port connecthot failed");
  }
}

void VideoConnection::stopMirror() {
  KLOG_INFO("video display session stop mirror");
  auto sock = socket();
  if (sock && sock->isConnected()) {
    // Marked before disconnecting, because didDisconnect reads the mark to leave out the monitor
    // call on a requested stop.
    sock->setUserData(1);
    sock->disconnect();
  }
}

void VideoConnection::streamDidStop() {
  KLOG_ERROR("VideoConnection: SCK stream stopped by user/system, disconnecting socket");
  auto sock = socket();
  if (sock && sock->isConnected()) {
    sock->setUserData(0);
    sock->disconnect();
  }
}

void VideoConnection::reportStateOnMain(int64_t state) {
  // Held weakly, so a queued report does not keep the connection alive; if it is gone by then, the
  // report is dropped.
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
  // A true result is an error, so this branch is the failure; the connection carries on either
  // way.
  if (socket.setNoDelay(true)) {
    KLOG_INFO("quen,tcp nodelay fail....");
  } else {
    KLOG_INFO("quen VideoConnection tcp nodelay success");
  }
  auto sock = this->socket();
  // The cast's own receiver's connection leads: its backlog is the one that throttles.
  const bool lead = VideoSockListManager::getInstance().addVideoSock(sock, mDevice_, leadReceiver_);
  joinStream(lead);
  // Sent after joining, so the connection is already in the fan-out when the delegate hears of
  // state 1.
  reportStateOnMain(1);
}

void VideoConnection::joinStream(bool lead) {
  std::shared_ptr<PacketSource> stream;
  {
    std::lock_guard lock(streamMutex_);
    stream = stream_;
  }
  // shared_from_this needs a connection owned by a shared_ptr, as create makes it.
  if (stream) stream->fanOut().add(shared_from_this(), lead);
}

// The stream reference is dropped too: a closed connection never receives packets again.
void VideoConnection::leaveStream() {
  std::shared_ptr<PacketSource> stream;
  {
    std::lock_guard lock(streamMutex_);
    // Moving the pointer out makes a second call harmless: both didDisconnect and the destructor
    // come through here.
    stream = std::move(stream_);
  }
  if (stream) stream->fanOut().remove(this);
}

void VideoConnection::sendPacket(const PacketBuffer& packet, int64_t tag) {
  auto sock = socket();
  if (!sock || !packet) return;
  std::shared_ptr<PacketSource> stream;
  {
    std::lock_guard lock(streamMutex_);
    stream = stream_;
  }
  // Every receiver's socket holds the same packet: no copy per connection. The socket's send
  // queue counts it until it is written; its completion is reported only when the stream
  // waits for it.
  const bool report = stream && stream->fanOut().awaitsWritten(tag);
  sock->write(packet, net::AsyncTcpSocket::kNoTimeout,
              report ? tag : net::AsyncTcpSocket::kUnreportedTag);
}

void VideoConnection::didWrite(net::AsyncTcpSocket&, int64_t tag) {
  std::shared_ptr<PacketSource> stream;
  {
    std::lock_guard lock(streamMutex_);
    stream = stream_;
  }
  // A completion that arrives after leaveStream finds no stream and is dropped.
  if (stream) stream->fanOut().reportWritten(tag);
}

void VideoConnection::didDisconnect(net::AsyncTcpSocket& socket,
                                    const std::optional<foundation::Error>& error) {
  KLOG_ERROR("quen VideoConnection videosocket disconnected,error=%s",
             error ? error->message.c_str() : "(null)");
  if (socket.userData() == 0 && monitorblock_) {
    // The block is copied so that the queued call does not depend on this connection still
    // existing.
    auto block = monitorblock_;
    foundation::DispatchQueue::main().async([block] { block(-1); });
  }
  leaveStream();
  VideoSockListManager::getInstance().removeVideoSock(mDevice_);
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
