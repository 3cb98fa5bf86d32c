/*
 * Carries a signal from its handler to the event loop through a pipe, so that the quit callback
 * runs as ordinary code. The handler can reach only the globals, so the constructor publishes the
 * write end there before it installs the handlers, and the destructor withdraws it before closing.
 */
#include "shell/app/QuitOnSignal.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/foundation/Log.h"

namespace korvia {

namespace {

std::atomic<int> gWriteFd{-1};
volatile sig_atomic_t gSignalsSeen = 0;
static_assert(std::atomic<int>::is_always_lock_free);

// Async-signal-safe: write(2), signal(2) and raise(3) only.
void onQuitSignal(int sig) {
  const bool again = gSignalsSeen != 0;
  gSignalsSeen = 1;
  if (again) {
    // The quit is already under way and another signal came: end now, by that signal.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    // The signal is blocked while its own handler runs, so the raised one stays pending and ends
    // the process once this returns.
    return;
  }
  // write may change errno, which the interrupted code might be about to read.
  const int saved = errno;
  const int fd = gWriteFd.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

QuitOnSignal::QuitOnSignal(std::function<void(int)> quit) : quit_(std::move(quit)) {
  int fds[2];
  // Non-blocking on both ends: the handler can't hang on a full pipe, and the read loop in
  // readSignals stops once the pipe is empty.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    KLOG_ERROR("signals: no pipe (%d); SIGTERM ends the program without its shut-down", errno);
    return;
  }
  readFd_ = fds[0];
  gWriteFd = fds[1];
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
  // The notifier goes first, so it never watches a closed descriptor.
  notifier_.reset();
  const int writeFd = gWriteFd.exchange(-1);
  if (writeFd >= 0) ::close(writeFd);
  if (readFd_ >= 0) ::close(readFd_);
}

void QuitOnSignal::readSignals() {
  unsigned char bytes[16];
  ssize_t n;
  // The loop drains the pipe and keeps the last byte, so several waiting signals give one quit; 0
  // means nothing was read.
  int sig = 0;
  while ((n = ::read(readFd_, bytes, sizeof bytes)) > 0) sig = bytes[n - 1];
  if (sig == 0) return;
  KLOG_INFO("signal %d: quitting", sig);
  if (quit_) quit_(sig);
}

}  // namespace korvia
