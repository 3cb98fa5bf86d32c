/*
 * Keeps a TCP connection to a receiver and passes the bytes it reads to a KRReverseCastHandle.
 * connect() only starts the attempt; didConnect() then asks for the first read and didRead() for
 * the next one. The socket callbacks share callbackMutex_ and closing_ with the destructor, so
 * that none does any work once closing_ is set.
 */
#include "preview/KRReverseCastManager.h"

#include "platform/foundation/Log.h"
#include "preview/KRReverseCastHandle.h"

namespace preview {

// The socket is built with *socketQueue_, so the class must declare socketQueue_ before
// dataSocket_.
KRReverseCastManager::KRReverseCastManager(std::string ip, KRReverseCastHandle* handle,
                                           uint16_t port)
    : ipAddress_(std::move(ip)),
      port_(port),
      reverseHandle_(handle),
      socketQueue_(foundation::DispatchQueue::serial("com.korvia.reverse.manager.socket")),
      dataSocket_(std::make_unique<net::AsyncTcpSocket>(this, *socketQueue_)) {}

KRReverseCastManager::~KRReverseCastManager() {
  disconnect();
  {
    // Taking the lock waits for a callback in progress. It is released before the socket is
    // destroyed, so a callback still waiting for it can enter, see closing_ and return.
    std::lock_guard lock(callbackMutex_);
    closing_ = true;
  }
  dataSocket_.reset();
}

std::optional<foundation::Error> KRReverseCastManager::connect() {
  if (dataSocket_->isConnected()) {
    KLOG_INFO("KRReverseCastManager: Already connected to %s:%d", ipAddress_.c_str(), port_);
    return std::nullopt;
  }
  KLOG_INFO("KRReverseCastManager: Attempting to connect to %s:%d", ipAddress_.c_str(), port_);
  auto error = dataSocket_->connect(ipAddress_, port_, kConnectTimeout);
  if (error) {
    KLOG_WARN("KRReverseCastManager: Failed to initiate connection to host %s:%d. Error: %s",
              ipAddress_.c_str(), port_, error->message.c_str());
  }
  return error;
}

void KRReverseCastManager::disconnect() {
  if (dataSocket_->isConnected() || dataSocket_->isConnecting()) {
    dataSocket_->disconnect();
    KLOG_INFO("KRReverseCastManager: Disconnected socket for IP: %s", ipAddress_.c_str());
  } else {
    KLOG_INFO("KRReverseCastManager: Socket not connected for IP: %s", ipAddress_.c_str());
  }
}

bool KRReverseCastManager::isConnected() const { return dataSocket_->isConnected(); }

void KRReverseCastManager::didConnect(net::AsyncTcpSocket& socket, const std::string& host,
                                      uint16_t port) {
  std::lock_guard lock(callbackMutex_);
  if (closing_) return;
  KLOG_INFO("KRReverseCastManager: Successfully connected to host %s on port %d", host.c_str(),
            port);
  socket.readAvailable(net::AsyncTcpSocket::kNoTimeout, 0);
}

void KRReverseCastManager::didRead(net::AsyncTcpSocket& socket, const net::Bytes& data,
                                   int64_t tag) {
  std::lock_guard lock(callbackMutex_);
  if (closing_) return;
  if (reverseHandle_) {
    // The handle only queues the bytes, so the lock is held briefly, and a read may end in the
    // middle of a packet because the handle joins the pieces.
    reverseHandle_->handleMessage(data);
  } else {
    KLOG_WARN("KRReverseCastManager: Reverse handle is nil for IP %s, cannot process data.",
              ipAddress_.c_str());
  }
  // Asked for even without a handle, so the connection keeps being drained.
  socket.readAvailable(net::AsyncTcpSocket::kNoTimeout, 0);
}

void KRReverseCastManager::didDisconnect(net::AsyncTcpSocket&,
                                         const std::optional<foundation::Error>& error) {
  std::lock_guard lock(callbackMutex_);
  if (closing_) return;
  // Nothing is retried here; a new attempt needs another call to connect().
  if (error) {
    KLOG_INFO("KRReverseCastManager: Socket disconnected with error for IP %s: %s",
              ipAddress_.c_str(), error->message.c_str());
  } else {
    KLOG_INFO("KRReverseCastManager: Socket disconnected cleanly for IP %s", ipAddress_.c_str());
  }
}

}  // namespace preview
