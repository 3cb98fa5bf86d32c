#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace testservices {

// The whole content of a file; empty when it can't be read.
inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The names of the entries directly in a folder.
inline std::set<std::string> names(const std::filesystem::path& folder) {
  std::set<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(folder)) {
    out.insert(e.path().filename().string());
  }
  return out;
}

}  // namespace testservices
