#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace korvia {

// The update channel's HTTP requests (libcurl). Only HTTPS is spoken, redirects included, with
// the peer's certificate and name checked; caFile adds certificates to trust. Blocking: called
// on a background queue.
class KRUpdateHttp {
 public:
  struct Result {
    long status = -1;   // HTTP status; -1 when no response came
    std::string error;  // transport error; empty when a response came
    std::string body;   // for post and fetch
    bool ok() const { return error.empty() && status >= 200 && status < 300; }
  };
  using Progress = std::function<void(int64_t written, int64_t expected)>;

  static Result post(const std::string& url, const std::string& formBody, const std::string& caFile,
                     double timeoutSeconds);
  // A small body (at most maxBytes; more is an error).
  static Result fetch(const std::string& url, const std::string& caFile, size_t maxBytes);
  // Streams the body into file (created or truncated).
  static Result download(const std::string& url, const std::filesystem::path& file,
                         const std::string& caFile, const Progress& progress);
  // "a=1&b=x%20y": each value escaped.
  static std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields);
  static bool isHttps(const std::string& url);
};

}  // namespace korvia
