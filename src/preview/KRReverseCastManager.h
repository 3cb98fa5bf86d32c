#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/net/AsyncTcpSocket.h"

namespace preview {

class KRReverseCastHandle;

// The reverse-cast connection: a TCP client to the receiver's port 51035 (4.0 s to connect)
// whose reads all go to the handle. Socket events run on the serial queue
// "com.korvia.reverse.manager.socket". No reconnection: a lost connection is only logged.
class KRReverseCastManager : public net::AsyncTcpSocketDelegate {
 public:
  static constexpr uint16_t kDefaultPort = 51035;
  static constexpr double kConnectTimeout = 4.0;

  // The handle is not owned and must outlive the manager.
  KRReverseCastManager(std::string ip, KRReverseCastHandle* handle, uint16_t port = kDefaultPort);
  // Disconnects; no socket callback runs after it returns.
  ~KRReverseCastManager() override;
  KRReverseCastManager(const KRReverseCastManager&) = delete;
  KRReverseCastManager& operator=(const KRReverseCastManager&) = delete;

  // The error when the attempt cannot even start.
  std::optional<foundation::Error> connect();
  void disconnect();
  bool isConnected() const;

 private:
  void didConnect(net::AsyncTcpSocket& socket, const std::string& host, uint16_t port) override;
  void didRead(net::AsyncTcpSocket& socket, const net::Bytes& data, int64_t tag) override;
  void didDisconnect(net::AsyncTcpSocket& socket,
                     const std::optional<foundation::Error>& error) override;

  std::string ipAddress_;
  uint16_t port_;
  KRReverseCastHandle* reverseHandle_;
  std::shared_ptr<foundation::DispatchQueue> socketQueue_;
  std::unique_ptr<net::AsyncTcpSocket> dataSocket_;
  // A callback may still be running on the socket queue when the socket is destroyed: both hold
  // this lock, and callbacks that find the manager closing touch nothing.
  std::mutex callbackMutex_;
  bool closing_ = false;
};

}  // namespace preview
