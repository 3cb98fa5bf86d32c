// Linked into every test program (korvia_test, korvia_screenshot_test): a test program meets a
// closed peer as the application does. The application ignores SIGPIPE from its start, so a
// write of its code to a socket or pipe whose other end has gone fails with EPIPE and is handled
// there; a test program runs the same code, and fakes and X connections of its own, and on a
// loaded machine a peer that ends first would otherwise end the whole run with the signal.
//
// A handler that does nothing gives a write the same EPIPE as SIG_IGN. Unlike SIG_IGN it is not
// passed on to the programs a test starts (X servers, sound servers, the application itself):
// they begin with the signal's default, as they would from a shell.
#include <signal.h>

namespace {

void closedPeer(int) {}

const bool closedPeersAnswerEpipe = [] {
  struct sigaction action {};
  action.sa_handler = closedPeer;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGPIPE, &action, nullptr) == 0;
}();

}  // namespace
