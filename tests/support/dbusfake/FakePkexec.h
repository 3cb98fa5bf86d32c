#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/TempFolder.h"

namespace testsupport {

// A stand-in for polkit's pkexec, first on PATH while the object lives: it writes the command
// it was given (one argument a line) to args(), then ends with the chosen exit status (126:
// the user dismissed the dialog, 127: not authorised, others the command's own), saying
// "fake pkexec says no" on standard error when that is not 0. With a
// video4linux folder it plays a loaded v4l2loopback: it adds a device named by card_label=.
class FakePkexec {
 public:
  explicit FakePkexec(int exitStatus, const std::filesystem::path& video4linux = {}) {
    const auto script = folder_.path / "pkexec";
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << "printf '%s\\n' \"$@\" > '" << (folder_.path / "args").string() << "'\n"
        << (exitStatus != 0 ? "echo 'fake pkexec says no' >&2\n" : "");
    if (!video4linux.empty() && exitStatus == 0) {
      out << "for a in \"$@\"; do case \"$a\" in card_label=*) label=\"${a#card_label=}\";; "
             "esac; done\n"
          << "mkdir -p '" << (video4linux / "video7").string() << "'\n"
          << "printf '%s\\n' \"$label\" > '" << (video4linux / "video7" / "name").string() << "'\n";
    }
    out << "exit " << exitStatus << "\n";
    out.close();
    ::chmod(script.c_str(), 0755);
    const char* path = std::getenv("PATH");
    saved_ = path ? path : "";
    ::setenv("PATH", (folder_.path.string() + ":" + saved_).c_str(), 1);
  }
  ~FakePkexec() { ::setenv("PATH", saved_.c_str(), 1); }
  FakePkexec(const FakePkexec&) = delete;
  FakePkexec& operator=(const FakePkexec&) = delete;

  // The command pkexec was asked to run; empty when it did not run.
  std::vector<std::string> args() const {
    std::vector<std::string> out;
    std::ifstream in(folder_.path / "args");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  TempFolder folder_{"pkexec"};
  std::string saved_;
};

}  // namespace testsupport
