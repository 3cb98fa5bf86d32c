/*
 * Passes the arguments and the time limit on to the foundation's program runner and returns its
 * result unchanged.
 */
#include "services/KRCommandRunner.h"

#include "platform/foundation/ChildProcess.h"

namespace korvia {

std::optional<std::string> runCommand(const std::vector<std::string>& args,
                                      std::chrono::milliseconds limit) {
  return foundation::runProgram(args, limit);
}

}  // namespace korvia
