#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

namespace krfiles {

// How a KRSessionDownloader may fetch and where it keeps its records.
struct DownloadOptions {
  // When not empty, only http(s) URLs on this host are fetched, redirects included.
  std::string allowedHost;
  // The user chose to replace the file at the content path: the first start writes it from
  // byte 0 whatever lies there.
  bool replaceExisting = false;
  // Where the length records go; empty means the caches folder.
  std::filesystem::path recordFolder;
};

// Downloads one URL over HTTP into one file, and continues an interrupted download of its own
// by asking only for the bytes after those already in the file.
//
// Outcome: every start() ends in exactly one completion (none on success, an error otherwise)
// except a suspend(), which ends the transfer quietly so a later start() resumes. A cancelled
// transfer ends with code kCancelledCode (-999) and leaves the partial file in place. HTTP
// errors (status 4xx/5xx, also any status other than 200 and 206), a 206 whose Content-Range
// does not continue the file, a body shorter than announced and a failed write are errors, never
// a success.
//
// Resuming: a file already at the content path is continued only when the length record says
// this downloader left it there unfinished (same path, same file); any other file is replaced
// from byte 0, and so is every file when the caller says the user chose to replace it. A server
// that answers the range request with the whole body (200) has the file started again from 0.
//
// Threads: the transfer runs on a thread of its own. `begin` is called on that thread,
// `progress` and `completion` on the main queue. The object stays alive until its completion has
// run, so a caller may drop it while it downloads.
class KRSessionDownloader : public std::enable_shared_from_this<KRSessionDownloader> {
 public:
  using Begin = std::function<void(uint64_t expectedLength)>;
  // (chunk length, bytes of the last closed one-second window, bytes in the file so far)
  using Progress = std::function<void(uint64_t chunk, uint64_t oneSecond, uint64_t downloaded)>;
  using Completion = std::function<void(const std::optional<foundation::Error>& error)>;

  static constexpr const char* kErrorDomain = "KRSessionDownloader";
  static constexpr const char* kCancelledDomain = "NSURLErrorDomain";
  static constexpr int kCancelledCode = -999;
  // Codes of kErrorDomain besides HTTP status codes, which are reported as themselves.
  static constexpr int kRefusedURL = -1000;
  static constexpr int kRefusedRedirect = -1001;
  static constexpr int kWriteFailed = -1002;
  static constexpr int kShortBody = -1003;
  static constexpr int kBadContentRange = -1004;
  static constexpr int kNoResponse = -1005;
  // Transfer errors of the HTTP client: domain "curl", its code and text.
  static constexpr const char* kTransferDomain = "curl";

  using Options = DownloadOptions;

  static std::shared_ptr<KRSessionDownloader> downloadWithURLString(
      std::string urlString, std::filesystem::path contentPath, Begin begin, Progress progress,
      Completion completion, Options options = {});

  KRSessionDownloader(std::string urlString, std::filesystem::path contentPath, Begin begin,
                      Progress progress, Completion completion, Options options);
  ~KRSessionDownloader();

  // Starts a transfer; does nothing while one runs.
  void start();
  // Ends the running transfer without a completion; start() continues it.
  void suspend();
  // Ends the running transfer with the cancellation error.
  void cancel();
  bool isRunning() const { return running_.load(); }

  const std::string& urlString() const { return urlString_; }
  const std::filesystem::path& contentPath() const { return contentPath_; }
  uint64_t contentLength() const { return contentLength_.load(); }
  uint64_t downloadedLength() const { return downloadedLength_.load(); }

  // The length record of a URL: the lower-case hex MD5 of the URL's bytes, in the folder.
  static std::filesystem::path recordPathFor(const std::filesystem::path& folder,
                                             const std::string& urlString);

 private:
  struct Transfer;
  void run();
  std::optional<foundation::Error> transfer(bool& quiet);
  std::filesystem::path recordFolder() const;
  void chunkReceived(uint64_t n, uint64_t downloaded);

  const std::string urlString_;
  const std::filesystem::path contentPath_;
  Begin begin_;
  Progress progress_;
  Completion completion_;
  Options options_;

  std::atomic<bool> running_{false};
  std::atomic<bool> cancelRequested_{false};
  std::atomic<bool> suspendRequested_{false};
  std::atomic<uint64_t> contentLength_{0};
  std::atomic<uint64_t> downloadedLength_{0};
  // Worker-thread state (one transfer at a time).
  bool startedBefore_ = false;  // written by start() only
  bool replaceNow_ = false;     // written by start() before the thread begins
  double lastTimeInterval_ = 0;
  uint64_t tempOneSecondDownloadLength_ = 0;
  uint64_t oneSecondDownloadLength_ = 0;
};

}  // namespace krfiles
