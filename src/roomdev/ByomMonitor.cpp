/*
 * Runs one worker thread that keeps a TCP connection to the receiver, exchanges text commands on
 * it and reports through a callback. Callers send nothing themselves: the setters leave a value
 * and a pending flag in an atomic Request, and run() picks them up on its next turn through
 * sendRequest() and command(). A failed exchange closes the socket, queues re-requests for
 * whatever was running and goes back to connecting.
 */
#include "roomdev/ByomMonitor.h"
#include "platform/foundation/SignalStack.h"

#include <sys/socket.h>

#include <chrono>

namespace roomdev {

namespace {

std::atomic<int> gLiveMonitorWorkers{0};

constexpr char kCheck[] = "CameraAvailabilityCheck";
constexpr char kCameraStart[] = "CameraStart\n1280x720";
constexpr char kCameraStop[] = "CameraStop\r\n";
constexpr char kMicStart[] = "MicrophoneStart";
constexpr char kMicStop[] = "MicrophoneStop";

}  // namespace

ByomMonitor::ByomMonitor(std::string address, uint16_t port, ByomStatusCallback callback,
                         void* user)
    : ByomMonitor(std::move(address), port, callback, user, Config{}) {}

ByomMonitor::ByomMonitor(std::string address, uint16_t port, ByomStatusCallback callback,
                         void* user, Config config)
    : address_(std::move(address)),
      port_(port),
      callback_(callback),
      user_(user),
      config_(config) {}

ByomMonitor::~ByomMonitor() { stop(); }

int ByomMonitor::liveWorkers() { return gLiveMonitorWorkers.load(); }

void ByomMonitor::start() {
  std::lock_guard lock(mutex_);
  // A worker that ended by itself after failed connections is still joinable, so start() does
  // nothing then either until stop() has joined it.
  if (worker_.joinable()) return;
  stopped_ = false;
  stopRequested_ = false;
  connectFailed_ = false;
  gLiveMonitorWorkers++;
  worker_ = std::thread([this] {
    foundation::useSignalStackOnThisThread();
    run();
    gLiveMonitorWorkers--;
  });
}

// Holding mutex_ through the join makes a concurrent second stop() return only once the worker has
// ended. The status callback runs on the worker and must not call this, as the join would wait for
// itself.
void ByomMonitor::stop() {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  // The flag is set first, so a worker woken by the steps below finds it.
  stopRequested_ = true;
  wakeFd_.raise();
  {
    // Under socketMutex_ the worker cannot close the descriptor in between, so shutdown() cannot
    // hit a number the system has since given to something else.
    std::lock_guard socketLock(socketMutex_);
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
  }
  if (worker_.joinable()) worker_.join();
  stopped_ = true;
  // A failed connection was reported when it failed: stop stays silent.
}

void ByomMonitor::setCameraRequest(bool on) {
  // The value is stored before the flag, and sendRequest() reads them the other way round, so a
  // flag that is seen comes with its value. Only the latest wish survives: on and then off before
  // the worker's turn sends just the stop.
  cameraRequest_.value = on;
  cameraRequest_.pending = true;
}

void ByomMonitor::setMicphoneRequest(bool on) {
  micphoneRequest_.value = on;
  micphoneRequest_.pending = true;
}

void ByomMonitor::report() {
  if (callback_) callback_(lastStatus_, user_);
}

void ByomMonitor::closeSocket() {
  std::lock_guard lock(socketMutex_);
  if (socket_ >= 0) byom_socket_close(socket_);
  socket_ = -1;
}

ByomAvailability byomAvailability(std::string_view reply) {
  // The 1 is looked for first, so "10" is a yes; an empty reply holds neither and is Unchanged.
  if (reply.find('1') != std::string_view::npos) return ByomAvailability::Yes;
  if (reply.find('0') != std::string_view::npos) return ByomAvailability::No;
  return ByomAvailability::Unchanged;
}

bool ByomMonitor::command(const char* text, size_t length, std::string* reply) {
  int fd;
  {
    // Only the worker closes the socket, so the copied descriptor stays valid through the exchange
    // without the lock, which leaves stop() free to take it and shut the socket down.
    std::lock_guard lock(socketMutex_);
    fd = socket_;
  }
  if (fd < 0) return false;
  // No time-out of the protocol's own: a stop wakes the wait.
  if (byom_socket_send(fd, text, length, 0, wakeFd_.fd()) <= 0) return false;
  char buffer[1024];
  long got = byom_socket_recv(fd, buffer, sizeof(buffer) - 1, 0, wakeFd_.fd());
  if (got <= 0) return false;
  if (reply) reply->assign(buffer, static_cast<size_t>(got));
  return true;
}

// Sends the request's start or stop; a non-empty reply acknowledges it. A failed start is
// dropped (a running camera comes back by re-request); a failed stop stays pending, so the
// receiver is not left streaming after the user turned it off.
bool ByomMonitor::sendRequest(Request& request, bool camera) {
  // Cleared before the value is read, so a request set during this exchange raises the flag again
  // and goes out on the next turn.
  if (!request.pending.exchange(false)) return true;
  bool on = request.value;
  const char* text = camera ? (on ? kCameraStart : kCameraStop) : (on ? kMicStart : kMicStop);
  size_t length = camera ? (on ? sizeof(kCameraStart) : sizeof(kCameraStop))
                         : (on ? sizeof(kMicStart) : sizeof(kMicStop));
  if (!command(text, length - 1, nullptr)) {
    if (!on && !request.pending) request.pending = true;
    return false;
  }
  (camera ? cameraRunning_ : micphoneRunning_) = on;
  // An acknowledged stop outranks a restart queued by a reconnection.
  if (!on) (camera ? cameraReRequest_ : micphoneReRequest_).pending = false;
  return true;
}

void ByomMonitor::queueReRequests() {
  // A running camera or microphone is restarted after a reconnection, unless the user's stop
  // for it is still waiting to be sent.
  if (cameraRunning_ && !(cameraRequest_.pending && !cameraRequest_.value)) {
    cameraReRequest_.value = true;
    cameraReRequest_.pending = true;
  }
  if (micphoneRunning_ && !(micphoneRequest_.pending && !micphoneRequest_.value)) {
    micphoneReRequest_.value = true;
    micphoneReRequest_.pending = true;
  }
}

bool ByomMonitor::connectOnce() {
  int fd = byom_socket_connect_timeout(address_.c_str(), port_, config_.connectTimeoutMs,
                                       wakeFd_.fd(), false);
  if (fd < 0) return false;
  // A stop() that came before this line found no socket to shut down; run() sees stopRequested_
  // instead, and the raised wake descriptor ends any later wait.
  std::lock_guard lock(socketMutex_);
  socket_ = fd;
  return true;
}

void ByomMonitor::run() {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    if (stopRequested_) break;
    // Connect.
    bool connected = false;
    while (!stopRequested_) {
      if (connectOnce()) {
        connected = true;
        break;
      }
      if (stopRequested_) break;
      // A successful connection does not reset the counter. Failures one to three find 0, 1 and 2
      // here and retry; the fourth finds 3 and ends the worker.
      if (connectFailures_ > 2) {
        connectFailed_ = true;
        lastStatus_.connected = 0;
        report();  // at once, not at a later stop
        break;
      }
      connectFailures_++;
      queueReRequests();
      wakeFd_.sleep(config_.pauseMs);
    }
    if (!connected) break;
    lastStatus_.connected = 1;
    auto lastCheck = Clock::now();
    if (stopRequested_) break;

    bool failed = false;
    while (!stopRequested_ && !failed) {
      std::string reply;
      if (firstCheckPending_) {
        if (!command(kCheck, sizeof(kCheck) - 1, &reply)) {
          failed = true;
          break;
        }
        cameraAvailable_ = byomAvailability(reply) == ByomAvailability::Yes;
        lastStatus_.allowed = 1;
        lastStatus_.cameraAvailable = cameraAvailable_ ? 1 : 0;
        report();
        firstCheckPending_ = false;
      }
      // User requests go before re-requests, so an acknowledged stop removes the queued restart
      // before it can be sent. The first failure skips the rest, whose flags stay pending for the
      // next connection.
      if (!sendRequest(cameraRequest_, true) || !sendRequest(micphoneRequest_, false) ||
          !sendRequest(cameraReRequest_, true) || !sendRequest(micphoneReRequest_, false)) {
        failed = true;
        break;
      }
      if (Clock::now() - lastCheck >= std::chrono::milliseconds(config_.checkIntervalMs)) {
        if (stopRequested_) break;
        if (!command(kCheck, sizeof(kCheck) - 1, &reply)) {
          failed = true;
          break;
        }
        const ByomAvailability answer = byomAvailability(reply);
        const bool yes = answer == ByomAvailability::Yes;
        const bool no = answer == ByomAvailability::No;
        if (yes && !cameraAvailable_) {
          cameraAvailable_ = true;
          lastStatus_.allowed = 1;
          lastStatus_.cameraAvailable = 1;
          report();
        } else if (no && cameraAvailable_) {
          cameraAvailable_ = false;
          lastStatus_.allowed = -1;
          lastStatus_.cameraAvailable = -1;
          report();
        }
        lastCheck = Clock::now();
      } else {
        // The setters do not raise the wake descriptor, so on an idle connection a new request
        // waits for about this pause, 50 ms by default.
        wakeFd_.sleep(config_.turnSleepMs);
      }
    }
    if (stopRequested_) break;
    // Reconnect: restart what was running, after a pause so a receiver that drops every
    // connection is not hammered.
    closeSocket();
    queueReRequests();
    wakeFd_.sleep(config_.pauseMs);
  }
  closeSocket();
}

}  // namespace roomdev
