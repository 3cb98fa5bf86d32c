#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Runs a program (looked up in PATH) with an argument vector, never through a shell. Returns
// its exit status (-1 when it could not be started) and what it wrote to stdout and stderr.
struct CommandResult {
  int exitCode = -1;
  std::string output;
};
CommandResult runCommand(const std::vector<std::string>& argv);

// Two fresh network namespaces joined by a veth pair, each end with an address of its own in
// one /24 that exists only inside these two namespaces. Everything is torn down by the
// destructor (deleting a namespace also removes its veth end), so a failing test leaves
// nothing behind. Traffic between the two sides, broadcasts included, never reaches the
// host's own network.
//
// Creating namespaces needs root and a working `ip netns`; when either is missing ok() is
// false and skipReason() says why. Tests use KORVIA_REQUIRE_NETNS to skip.
class NetNamespacePair {
 public:
  struct Side {
    std::string netns;    // namespace name ("korvia-<pid>-<n>-a")
    std::string device;   // veth end inside it
    std::string address;  // its IPv4 address
  };

  NetNamespacePair();
  ~NetNamespacePair();
  NetNamespacePair(const NetNamespacePair&) = delete;
  NetNamespacePair& operator=(const NetNamespacePair&) = delete;

  bool ok() const { return ok_; }
  const std::string& skipReason() const { return skipReason_; }

  const Side& a() const { return a_; }
  const Side& b() const { return b_; }
  std::string netmask() const { return "255.255.255.0"; }
  // The subnet's broadcast address, e.g. "10.77.3.255".
  std::string broadcast() const { return subnet_ + ".255"; }

  // Runs `fn` on a new thread that has entered the side's network namespace and waits for it.
  // Sockets created there stay in that namespace for their whole life, whichever thread uses
  // them later. Returns false (without running fn) when the namespace could not be entered.
  bool runIn(const Side& side, const std::function<void()>& fn) const;

 private:
  bool run(const std::vector<std::string>& argv);
  bool waitUntilUp(const Side& side);
  void teardown();

  bool ok_ = false;
  std::string skipReason_;
  std::string subnet_;
  Side a_;
  Side b_;
  bool createdA_ = false;
  bool createdB_ = false;
};

}  // namespace testsupport

// Skips the current test (GoogleTest) when the namespaces could not be made.
#define KORVIA_REQUIRE_NETNS(pair)                                                               \
  do {                                                                                           \
    if (!(pair).ok()) GTEST_SKIP() << "network namespaces unavailable: " << (pair).skipReason(); \
  } while (0)
