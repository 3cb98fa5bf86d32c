#pragma once

#include <functional>
#include <string>
#include <vector>

namespace sys {

// How a privileged run ended.
enum class PrivilegedOutcome {
  Succeeded,    // the command ran as root and exited 0
  Failed,       // the command ran and failed (its own exit status)
  Refused,      // not authorised, or authorisation could not be obtained
  Cancelled,    // the user dismissed the authentication dialog
  Unavailable,  // no polkit helper to run it with
};

struct PrivilegedResult {
  PrivilegedOutcome outcome = PrivilegedOutcome::Unavailable;
  int exitStatus = -1;
  std::string output;  // what the run wrote to standard error, then standard output
};

// Runs one command as root through polkit's pkexec, which asks the user to authenticate. The
// command is an argument vector handed to posix_spawn, never shell text. pkexec's own exit
// statuses are read as its manual gives them: 126 the dialog was dismissed, 127 not authorised
// (or an error of pkexec itself); anything else is the command's.
class PrivilegedRunner {
 public:
  explicit PrivilegedRunner(std::string helper = "pkexec");

  // Whether the helper can be found on PATH now.
  bool available() const;
  // Runs the command on a worker thread (authentication may take the user minutes) and
  // delivers the result on the main queue.
  void run(std::vector<std::string> command, std::function<void(PrivilegedResult)> done) const;
  // The same, on the calling thread.
  PrivilegedResult runAndWait(const std::vector<std::string>& command) const;

  static PrivilegedOutcome outcomeOfExitStatus(int status);

 private:
  std::string helper_;
};

}  // namespace sys
