#include "app/QuitOnSignal.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/foundation/Log.h"
#include "platform/foundation/SignalStack.h"

namespace korvia {

namespace {

std::atomic<int> gWriteFd{-1};
std::atomic<int> gForceWriteFd{-1};
volatile sig_atomic_t gSignalsSeen = 0;
static_assert(std::atomic<int>::is_always_lock_free);

// Byte on the second pipe that tells its thread to end without ending the process.
constexpr unsigned char kStopForceThread = 0;

void writeByte(int fd, int value) {
  const unsigned char byte = static_cast<unsigned char>(value);
  [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
}

// Async-signal-safe: write(2), signal(2) and raise(3) only.
void onQuitSignal(int sig) {
  const bool again = gSignalsSeen != 0;
  gSignalsSeen = 1;
  const int saved = errno;
  if (again) {
    // The quit is already under way and another signal came: the forced end's thread gives the
    // audio output back and ends the process by this signal.
    const int force = gForceWriteFd.load();
    if (force >= 0) {
      writeByte(force, sig);
    } else {
      ::signal(sig, SIG_DFL);
      ::raise(sig);
    }
    errno = saved;
    return;
  }
  const int fd = gWriteFd.load();
  if (fd >= 0) writeByte(fd, sig);
  errno = saved;
}

}  // namespace

QuitOnSignal::QuitOnSignal(std::function<void(int)> quit, std::function<void()> beforeForcedEnd)
    : quit_(std::move(quit)), beforeForcedEnd_(std::move(beforeForcedEnd)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    KLOG_ERROR("signals: no pipe (%d); SIGTERM ends the program without its shut-down", errno);
    return;
  }
  int force[2];
  if (::pipe2(force, O_CLOEXEC) != 0) {
    KLOG_ERROR("signals: no pipe (%d); SIGTERM ends the program without its shut-down", errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  readFd_ = fds[0];
  gWriteFd = fds[1];
  forceReadFd_ = force[0];
  forceWriteFd_ = force[1];
  // Writes from the handler never block it: the thread reads one byte and ends the process.
  ::fcntl(forceWriteFd_, F_SETFL, O_NONBLOCK);
  forceThread_ = std::thread([this] {
    foundation::useSignalStackOnThisThread();
    waitForForcedEnd();
  });
  gForceWriteFd = forceWriteFd_;
  gSignalsSeen = 0;
  notifier_ = std::make_unique<QSocketNotifier>(readFd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readSignals(); });
  for (int sig : kSignals) {
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(sig, &action, nullptr);
  }
}

QuitOnSignal::~QuitOnSignal() {
  notifier_.reset();
  gForceWriteFd = -1;
  const int writeFd = gWriteFd.exchange(-1);
  if (writeFd >= 0) ::close(writeFd);
  if (readFd_ >= 0) ::close(readFd_);
  if (forceThread_.joinable()) {
    // A forced end already under way finishes (and ends the process) first.
    writeByte(forceWriteFd_, kStopForceThread);
    forceThread_.join();
  }
  if (forceWriteFd_ >= 0) ::close(forceWriteFd_);
  if (forceReadFd_ >= 0) ::close(forceReadFd_);
}

void QuitOnSignal::readSignals() {
  unsigned char bytes[16];
  ssize_t n;
  int sig = 0;
  while ((n = ::read(readFd_, bytes, sizeof bytes)) > 0) sig = bytes[n - 1];
  if (sig == 0) return;
  KLOG_INFO("signal %d: quitting", sig);
  if (quit_) quit_(sig);
}

void QuitOnSignal::waitForForcedEnd() {
  unsigned char byte = kStopForceThread;
  ssize_t n;
  do {
    n = ::read(forceReadFd_, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1 || byte == kStopForceThread) return;
  const int sig = byte;
  KLOG_INFO("signal %d during the quit: ending now", sig);
  if (beforeForcedEnd_) beforeForcedEnd_();
  ::signal(sig, SIG_DFL);
  ::kill(::getpid(), sig);
  // The signal may take a moment to arrive; nothing else of the process may go on meanwhile.
  for (;;) ::pause();
}

}  // namespace korvia
