#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "cast/ArmVideoStreamOperator.h"
#include "cast/IntelVideoStreamOperator.h"
#include "cast/SckVideoStreamOperator.h"
#include "link/Device.h"
#include "platform/net/AsyncTcpSocket.h"

namespace cast {

class SCKVideoStream;

// What the owning cast session hears from its video connection.
class VideoConnectionOperator {
 public:
  virtual ~VideoConnectionOperator() = default;
  // 1 = connected, 0 = closed; on the main queue.
  virtual void videoSockStateChange(const krlink::DevicePtr& device, int64_t state) {}
};

// Carries one cast's video to one receiver: a TCP connection to the receiver's video port on
// which every packet of the stream is written as it comes, and nothing is read. While
// connected it is registered with the stream's forwarder. For every write it keeps the bytes
// not yet written and the start of the oldest unfinished write, and reports both to the video
// socket list, which the stream reads for back-pressure. It is built for one of the three
// stream classes (shareable content, display stream, screen input) and joins that one's
// forwarder.
class VideoConnection final : public SckVideoStreamOperator,
                              public IntelVideoStreamOperator,
                              public ArmVideoStreamOperator,
                              public net::AsyncTcpSocketDelegate,
                              public std::enable_shared_from_this<VideoConnection> {
 public:
  static constexpr uint16_t kVideoPort = 51030;

  static std::shared_ptr<VideoConnection> create(krlink::DevicePtr device,
                                                 std::shared_ptr<SCKVideoStream> stream,
                                                 uint16_t port = kVideoPort);
  static std::shared_ptr<VideoConnection> create(krlink::DevicePtr device,
                                                 std::shared_ptr<IntelVideoStreamForwarding> stream,
                                                 uint16_t port = kVideoPort);
  static std::shared_ptr<VideoConnection> create(krlink::DevicePtr device,
                                                 std::shared_ptr<ArmVideoStreamForwarding> stream,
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

  // From the stream, through its forwarder.
  void sckSendData(const PacketBuffer& packet, int64_t tag) override;
  void sckStreamDidStop() override;
  void intelSendData(const PacketBuffer& packet, int64_t tag) override;
  void armSendData(const PacketBuffer& packet, int64_t tag) override;

  VideoConnection(krlink::DevicePtr device, std::shared_ptr<SCKVideoStream> stream, uint16_t port);
  VideoConnection(krlink::DevicePtr device, std::shared_ptr<IntelVideoStreamForwarding> stream,
                  uint16_t port);
  VideoConnection(krlink::DevicePtr device, std::shared_ptr<ArmVideoStreamForwarding> stream,
                  uint16_t port);

 private:
  void didConnect(net::AsyncTcpSocket& socket, const std::string& host, uint16_t port) override;
  void didWrite(net::AsyncTcpSocket& socket, int64_t tag) override;
  void didDisconnect(net::AsyncTcpSocket& socket,
                     const std::optional<foundation::Error>& error) override;
  void sendVideoData(const PacketBuffer& packet, int64_t tag);
  void reportStateOnMain(int64_t state);
  std::shared_ptr<net::AsyncTcpSocket> socket() const;
  // Joins or leaves the forwarder of the stream it was built for.
  void joinStream();
  void leaveStream();
  static foundation::DispatchQueue& socketQueue();

  krlink::DevicePtr mDevice_;
  uint16_t port_;
  std::weak_ptr<VideoConnectionOperator> delegate_;
  std::function<void(int64_t)> monitorblock_;

  // The stream it was built for: exactly one is set, until the connection closes.
  mutable std::mutex streamMutex_;
  std::shared_ptr<SCKVideoStream> sckVideoStream_;
  std::shared_ptr<IntelVideoStreamForwarding> intelVideoStream_;
  std::shared_ptr<ArmVideoStreamForwarding> armVideoStream_;

  mutable std::mutex socketMutex_;
  std::shared_ptr<net::AsyncTcpSocket> videoSocket_;

  struct PendingWrite {
    uint64_t bytes = 0;
    double start = 0;
  };
  mutable std::mutex pendingMutex_;  // the write accounting
  std::map<int64_t, PendingWrite> pendingVideoWrites_;
  uint64_t outstandingVideoBytes_ = 0;
};

}  // namespace cast
