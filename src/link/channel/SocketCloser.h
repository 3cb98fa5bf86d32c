#pragma once

#include <functional>
#include <memory>

#include "platform/foundation/Scheduler.h"
#include "platform/net/AsyncTcpSocket.h"

namespace krlink::channel {

// Closes a socket once its queued writes have gone out, without telling its former owner, who
// has already let go of it. The socket is kept alive until the close completes (or
// kGiveUpSeconds pass, for a peer that stops reading); then `done` runs. Main queue only.
class SocketCloser : public net::AsyncTcpSocketDelegate {
 public:
  static constexpr double kGiveUpSeconds = 5.0;

  static void closeAfterWriting(std::unique_ptr<net::AsyncTcpSocket> socket,
                                std::function<void()> done = {});

  void didDisconnect(net::AsyncTcpSocket& socket,
                     const std::optional<foundation::Error>& error) override;

 private:
  explicit SocketCloser(std::function<void()> done) : done_(std::move(done)) {}
  void finish();

  std::unique_ptr<net::AsyncTcpSocket> socket_;
  std::function<void()> done_;
  std::shared_ptr<foundation::Timer> giveUp_;
};

}  // namespace krlink::channel
