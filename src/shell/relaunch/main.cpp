// The update helper: started by the application with six arguments once a verified update is
// unpacked; waits for the application to end, swaps the installed folder for the new one and
// starts it again.
#include <cstdio>
#include <string>
#include <vector>

#include "shell/relaunch/KRRelaunchTool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = korvia::relaunch::parseArguments(args);
  if (!parsed) {
    std::fprintf(stderr,
                 "usage: korvia-relaunch <application> <relaunch path> <pid> <update folder> "
                 "<relaunch 0|1> <1>\n");
    return 1;
  }
  return korvia::relaunch::runHelper(*parsed);
}
