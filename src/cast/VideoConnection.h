#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "cast/PacketSink.h"
#include "link/Device.h"
#include "platform/net/AsyncTcpSocket.h"

namespace cast {

// What the owning cast session hears from its video connection.
class VideoConnectionOperator {
 public:
  virtual ~VideoConnectionOperator() = default;
  // 1 = connected, 0 = closed; on the main queue.
  virtual void videoSockStateChange(const krlink::DevicePtr& device, int64_t state) {}
};

// Carries one cast's video to one receiver: a TCP connection to the receiver's video port on
// which every packet of the stream is written as it comes, and nothing is read. While
// connected it is a member of the stream's fan-out (whichever of the three stream classes it
// is). Its backlog is its socket's send queue (writes waiting, bytes not written, the oldest
// unfinished write's start): the fan-out reads it there when this connection leads, and so does
// the video socket list for the connected receiver's socket; the connection keeps no copy.
class VideoConnection final : public PacketSink,
                              public net::AsyncTcpSocketDelegate,
                              public std::enable_shared_from_this<VideoConnection> {
 public:
  static constexpr uint16_t kVideoPort = 51030;

  // `leadReceiver` is the cast's own receiver: the connection to it leads the fan-out and its
  // socket is the video socket list's main one.
  static std::shared_ptr<VideoConnection> create(krlink::DevicePtr device,
                                                 std::shared_ptr<PacketSource> stream,
                                                 krlink::DevicePtr leadReceiver,
                                                 uint16_t port = kVideoPort);
  ~VideoConnection() override;

  void setDelegate(std::weak_ptr<VideoConnectionOperator> delegate) { delegate_ = delegate; }
  // Connects to the receiver's video port (6 s time-out).
  void startMrror();
  void stopMirror();
  void setMonitorCallback(std::function<void(int64_t)> block) { monitorblock_ = std::move(block); }
  bool isBusy() const;
  size_t socketWriteQueueCount() const;
  uint64_t outstandingVideoBytes() const;
  const krlink::DevicePtr& device() const { return mDevice_; }
  // The one queue every video connection's socket reports on (connected, written, closed): a
  // test that waits for the connections' work waits for this queue.
  static foundation::DispatchQueue& socketQueue();

  // From the stream, through its fan-out.
  void sendPacket(const PacketBuffer& packet, int64_t tag) override;
  void streamDidStop() override;
  std::optional<WriteBacklog> writeBacklog() const override;

  VideoConnection(krlink::DevicePtr device, std::shared_ptr<PacketSource> stream,
                  krlink::DevicePtr leadReceiver, uint16_t port);

 private:
  void didConnect(net::AsyncTcpSocket& socket, const std::string& host, uint16_t port) override;
  void didWrite(net::AsyncTcpSocket& socket, int64_t tag) override;
  void didDisconnect(net::AsyncTcpSocket& socket,
                     const std::optional<foundation::Error>& error) override;
  void reportStateOnMain(int64_t state);
  std::shared_ptr<net::AsyncTcpSocket> socket() const;
  // Joins or leaves the fan-out of the stream it was built for.
  void joinStream(bool lead);
  void leaveStream();

  krlink::DevicePtr mDevice_;
  const krlink::DevicePtr leadReceiver_;
  uint16_t port_;
  std::weak_ptr<VideoConnectionOperator> delegate_;
  std::function<void(int64_t)> monitorblock_;

  // The stream it was built for, until the connection closes.
  mutable std::mutex streamMutex_;
  std::shared_ptr<PacketSource> stream_;

  mutable std::mutex socketMutex_;
  std::shared_ptr<net::AsyncTcpSocket> videoSocket_;
};

}  // namespace cast
