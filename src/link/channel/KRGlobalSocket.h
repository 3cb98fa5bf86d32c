#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/channel/ChannelRules.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PeerWarningLimiter.h"
#include "platform/foundation/Scheduler.h"
#include "platform/net/AsyncTcpSocket.h"

namespace krlink {

// The one text command channel to the current receiver (TCP 8121). Sends the auth line first on
// every connection, writes commands, hands the receiver's answer to the one request waiting
// for it, runs that request's time-out, and re-dials by itself while the receiver stays
// current. Main thread only.
//
// Requests: a write with a callback starts a request, which ends in exactly one callback: its
// answer, its time-out ("timeOut"/102), or a failure when a newer request replaces it. Writes
// without a callback (fire-and-forget commands) leave a waiting request alone.
//
// Answers carry no request id, so on one connection only the one request outstanding can own
// what arrives. A request that ends without its answer (time-out or replacement) therefore
// takes its connection with it: the connection is closed and dialled again at once, so a late
// answer, should the receiver still send it, arrives on a connection nobody reads and never
// decides a newer request.
class KRGlobalSocket : public net::AsyncTcpSocketDelegate {
 public:
  // Posted when the channel to a connected receiver drops (the re-dial follows); a later
  // "TcpSocketdidConnectNotification" says it answers again.
  static constexpr const char* kLinkDownNotification = "TcpSocketLinkDownNotification";

  static constexpr uint16_t kDefaultPort = 8121;
  static constexpr double kConnectTimeout = 3.0;

  // (error, answer bytes, tag). The bytes are absent on error.
  using ReadCallback = std::function<void(const std::optional<foundation::Error>& error,
                                          const std::optional<std::string>& data, int64_t tag)>;
  // Tells whether the bytes collected so far are a whole answer; more reads are collected
  // until it says so (or the time-out fires). An answer that grows past kMaxAnswerBytes without
  // being whole ends its request with answerTooLong() instead, and the connection is renewed
  // as after a time-out, so the rest of it reaches no later request.
  using Completeness = std::function<bool(const std::string& collected)>;
  // Far beyond any answer (the longest, the server information, is a few hundred bytes).
  static constexpr size_t kMaxAnswerBytes = 64 * 1024;
  static foundation::Error answerTooLong();

  static KRGlobalSocket& sharedInstance();
  // The current socket, or null: writers use it to test whether the channel is open.
  static net::AsyncTcpSocket* getSocket();

  // Starts a connection to the receiver; null when the address or port is missing or the
  // attempt can't start.
  net::AsyncTcpSocket* createSocketWithTimerOut(const std::string& ip, int64_t port,
                                                double timeout);
  void auth();
  void writeData(std::optional<std::string> data, double timeout, int64_t tag,
                 ReadCallback callback = {}, Completeness isComplete = {});
  // Closes after pending writes without any disconnect handling. Address, flags and a waiting
  // request stay.
  void disconnectTcp();
  void reCreateSocket();
  void notiReconnect();
  // Drops the waiting request's time-out (the request itself stays).
  void cancelRequest();

  void setHaveBackDevlist(bool value) { haveBackDevlist_ = value; }
  bool haveBackDevlist() const { return haveBackDevlist_; }
  bool isConnecttingSocket() const { return isConnecttingSocket_; }
  // Connection attempts started since launch (each one is not logged when it repeats a refusal).
  uint64_t connectAttempts() const { return connectAttempts_; }
  bool hasPendingRequest() const { return pending_ != nullptr; }
  const std::string& sevIP() const { return sevIP_; }
  int64_t sevPort() const { return sevPort_; }

  // Closes everything and forgets the address; for tests and shut-down.
  void reset();

  // net::AsyncTcpSocketDelegate
  void didConnect(net::AsyncTcpSocket& socket, const std::string& host, uint16_t port) override;
  void didRead(net::AsyncTcpSocket& socket, const net::Bytes& data, int64_t tag) override;
  void didWrite(net::AsyncTcpSocket& socket, int64_t tag) override;
  void didDisconnect(net::AsyncTcpSocket& socket,
                     const std::optional<foundation::Error>& error) override;

 private:
  KRGlobalSocket();
  struct Request {
    uint64_t id = 0;
    ReadCallback callback;
    Completeness isComplete;
    std::string collected;
    int64_t tag = 0;
    uint64_t generation = 0;  // the connection it was sent on
    std::shared_ptr<foundation::Timer> timer;
  };
  void finishRequest(const std::optional<foundation::Error>& error,
                     const std::optional<std::string>& data, int64_t tag);
  void onDisconnect(const std::optional<foundation::Error>& error);
  // Closes the connection a request ended unanswered on and dials again.
  void renewConnection();
  // The channel's own re-dial after a drop or a failed attempt, paced by redialBackoffSeconds.
  void scheduleRedial();
  void logEndOfRepeats(const char* how);

  std::unique_ptr<net::AsyncTcpSocket> socket_;
  std::string sevIP_;
  int64_t sevPort_ = 0;
  bool isConnecttingSocket_ = false;
  double startcnetDevTime_ = 0;
  bool haveBackDevlist_ = false;
  std::unique_ptr<Request> pending_;
  uint64_t nextRequestId_ = 1;
  // Bumped whenever the socket is replaced, so a delayed re-dial of an older connection
  // does nothing.
  uint64_t generation_ = 0;
  // Own re-dials since the last connection or a caller's own attempt.
  channel::Redialer redialer_;
  channel::RepeatedFailureLog failures_;
  uint64_t connectAttempts_ = 0;
  foundation::Observation ackTimeOutObservation_;
  // The receiver decides how often reads come: ten of them logged per 10 s.
  foundation::PeerWarningLimiter readLines_{foundation::PeerWarningLimiter::Limits{
      .window = std::chrono::seconds(10), .perSource = 10, .perKind = 10}};
};

}  // namespace krlink
