#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace foundation {

// A program started with an argument vector (never through a shell). Its standard input reads
// /dev/null; its standard output goes into a pipe the caller reads (`out`); its standard error
// into a second pipe (`err`) or to /dev/null. The caller closes the pipes and reaps the child.
struct ChildProcess {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  int spawnError = 0;  // errno-style reason when the program could not be started
  bool started() const { return pid > 0; }
};

enum class ChildStderr { Discard, Pipe };

ChildProcess spawnChild(const std::vector<std::string>& args,
                        ChildStderr stderrTo = ChildStderr::Discard);

// Waits for the child's end (retrying on signals) and answers its wait status.
int waitChild(pid_t pid);

// Runs a program to its exit and answers what it wrote to standard output; none when it cannot
// be started, exits with a failure, or runs past the limit (it is then killed). The end is the
// program's exit, not the end of its output: a daemon it starts on its own can inherit the pipe
// and hold it open long after the program is gone.
std::optional<std::string> runProgram(const std::vector<std::string>& args,
                                      std::chrono::milliseconds limit);

}  // namespace foundation
