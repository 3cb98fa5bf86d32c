#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Clock.h"
#include "platform/net/AsyncTcpSocket.h"

namespace foundation {
class Timer;
}

namespace session {

// The direct-cast heartbeat of one connection: once a second it tells the receiver on TCP 51060
// whether this computer is sharing, and the receiver may answer with a command that starts
// (768) or stops (769) sharing. Seven ticks without a reply re-create the socket.
//
// It is also the one regular exchange with a receiver that has no JSON channel: once the
// receiver has answered it, seven silent ticks say the receiver fell silent (onSilent, again at
// each further re-creation while it stays silent) and its next answer says it is back
// (onAnswering). A receiver that never answered is not judged by it.
//
// Threads: start, stop, close and the ticks run on the main queue. The socket's callbacks run
// on its own serial queue ("com.korvia.KorviaPub.directCast"); there only the miss count is
// written (it is atomic) and a command is handed to the main queue. A command that reaches the
// main queue after close() is dropped.
//
// The socket itself is the one process-wide direct-cast socket (KorviaAppObjects); close()
// clears its delegate and closes it, so no callback reaches a heartbeat that is gone.
class DirectCastHeartbeat : public std::enable_shared_from_this<DirectCastHeartbeat> {
 public:
  static constexpr uint16_t kDefaultPort = 51060;

  struct Hooks {
    // Whether this computer shares now (the Status line).
    std::function<bool()> isSharing;
    // A command number from the receiver, on the main queue.
    std::function<void(int64_t command)> onCommand;
    // The receiver answered before and has now let seven ticks pass without a word; the seconds
    // since its last answer. On the main queue.
    std::function<void(double secondsSilent)> onSilent;
    // It answers again after onSilent. On the main queue.
    std::function<void()> onAnswering;
  };

  static std::shared_ptr<DirectCastHeartbeat> create(std::string receiverIp, uint16_t port,
                                                     Hooks hooks);
  ~DirectCastHeartbeat();
  DirectCastHeartbeat(const DirectCastHeartbeat&) = delete;
  DirectCastHeartbeat& operator=(const DirectCastHeartbeat&) = delete;

  // Creates the socket (startDirectCastRelated) and starts the timer.
  void start();
  // directCastStartTimer / directCastStopTimer.
  void startTimer();
  void stopTimer();
  // Stops the timer and closes the socket; nothing of this heartbeat runs afterwards.
  void close();

  // sendDirectCastHeartBeat: one tick.
  void sendHeartBeat();

  int64_t missCount() const { return directCastTimeout_.load(); }
  // The receiver has answered a heartbeat of this connection.
  bool hasAnswered() const { return answered_.load(); }
  bool timerRunning() const;
  bool closed() const { return closed_; }

  // The process-wide sequence number of the next heartbeat (0 at launch, never reset).
  static int64_t nextSequence();
  // Heartbeats alive in the process (tests check that a teardown leaves none behind).
  static int liveCount();

 private:
  class SocketDelegate;
  DirectCastHeartbeat(std::string receiverIp, uint16_t port, Hooks hooks);
  void createSocket();
  void didRead(const net::Bytes& data, int64_t tag);

  std::string receiverIp_;
  uint16_t port_;
  Hooks hooks_;
  std::unique_ptr<SocketDelegate> delegate_;
  std::shared_ptr<foundation::Timer> directCastTimer_;
  // Ticks since the last reply; written by the socket's queue and the main queue.
  std::atomic<int64_t> directCastTimeout_{0};
  // Written by the socket's queue on each answer.
  std::atomic<bool> answered_{false};
  std::atomic<foundation::TimePoint::rep> lastAnswer_{0};
  // onSilent was said and no answer came since; written by both queues.
  std::atomic<bool> silent_{false};
  bool closed_ = false;
};

}  // namespace session
