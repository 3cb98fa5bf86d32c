#include "support/PrivateNetwork.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace testsupport {
namespace {

bool loopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return ok;
}

constexpr const char* kMarker = "KORVIA_TEST_PRIVATE_NETWORK";

// A child that a test started in a namespace of its own (it inherits the marker) stays where
// it is: moving it would take it out of the namespace the test made for it.
bool enterPrivateNetwork() {
  if (const char* marker = std::getenv(kMarker); marker && *marker) return true;
  if (::unshare(CLONE_NEWNET) != 0 || !loopbackUp()) return false;
  ::setenv(kMarker, "1", 1);
  return true;
}

// Before main(): the namespace belongs to the calling thread, and no other thread exists yet.
const bool gPrivateNetwork = enterPrivateNetwork();

}  // namespace

bool privateNetwork() { return gPrivateNetwork; }

}  // namespace testsupport
