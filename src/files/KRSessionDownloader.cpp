/*
 * Downloads a URL into a file with libcurl on a detached thread and keeps a small JSON record
 * beside it for resuming. start() claims the running flag and launches run(), which calls
 * transfer() and then posts its result to the main queue. transfer() picks the starting offset,
 * marks the record and sends one request per redirect hop. The callbacks share one Transfer:
 * header lines decide whether a response is accepted, and only then do body bytes reach the file.
 * suspend() and cancel() just set atomic flags, which the progress callback polls to abort the
 * request.
 */
#include "files/KRSessionDownloader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "files/KRDownloadRecord.h"
#include "files/KRFileShareRules.h"
#include "link/Hash.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/SignalStack.h"

namespace krfiles {

namespace {

using Json = nlohmann::json;
constexpr int kMaxRedirects = 5;

// Each transfer has its own thread, so several may arrive here at once; call_once makes the global
// setup run a single time and the others wait for it.
void curlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

foundation::Error error(int code, std::string message) {
  return foundation::Error{KRSessionDownloader::kErrorDomain, code, std::move(message)};
}

// A record that can't be opened gives an empty object, so a first download carries on like any
// other.
Json readRecord(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Json::object();
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parseDownloadRecord(text);
}

// The text goes to a sibling file that is then renamed over the record, so a crash midway leaves
// the old record whole. The inner scope closes the stream, and so flushes it, before the rename.
void writeRecord(const std::filesystem::path& file, const Json& record) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  auto temp = file;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << record.dump();
    if (!out) return;
  }
  std::filesystem::rename(temp, file, ec);
}

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for negative values, which a plain char can hold for
  // bytes above 127.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(std::string s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  size_t e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

// The state of one request and its response, seen by the client's callbacks.
struct KRSessionDownloader::Transfer {
  KRSessionDownloader* owner = nullptr;
  int fd = -1;
  uint64_t offset = 0;  // where the body's first byte goes
  uint64_t writePos = 0;
  // Length of the whole file, not of this response's body; 0 means the server didn't announce it.
  uint64_t total = 0;
  long status = 0;
  std::string contentRange;
  std::optional<uint64_t> contentLength;
  bool responded = false;  // a final response was accepted and its body is being written
  bool redirect = false;
  // Set by a callback just before it aborts the request, because libcurl itself would report only
  // a generic write error.
  std::optional<foundation::Error> failure;
  std::filesystem::path recordFile;
  Json record;
  struct stat fileStat {};

  // Runs at every status line, since one request can bring several header blocks, such as a 100
  // before the final answer. Without it, headers of an earlier block would leak into the next.
  void newResponse() {
    status = 0;
    contentRange.clear();
    contentLength.reset();
    redirect = false;
  }

  // Headers complete: accept the response or fail the transfer. False aborts it.
  bool onHeadersEnd() {
    if (status >= 100 && status < 200) return true;
    if (status >= 300 && status < 400) {
      redirect = true;
      return true;
    }
    if (status == 206) {
      uint64_t first = 0, whole = 0;
      // Bytes are written from offset on, so a range starting elsewhere would leave a gap or
      // overwrite good data. With 1000 bytes on disk, "bytes 1000-4999/5000" passes and sets total
      // to 5000.
      if (!parseContentRange(contentRange, first, whole) || first != offset) {
        failure = error(kBadContentRange, "the server's range does not continue the file");
        return false;
      }
      total = whole;
    } else if (status == 200) {
      if (offset > 0) {
        // The server ignored the range and sends the whole file: start it again.
        KLOG_INFO("download: the server sent the whole file; starting from byte 0");
        // Without the truncation, a new body shorter than the old partial file would leave stale
        // bytes at its end.
        if (::ftruncate(fd, 0) != 0) {
          failure = error(kWriteFailed, "cannot truncate the file");
          return false;
        }
        offset = 0;
      }
      total = contentLength.value_or(0);
    } else {
      failure = error(static_cast<int>(status), "HTTP status " + std::to_string(status));
      return false;
    }
    writePos = offset;
    owner->downloadedLength_ = offset;
    owner->contentLength_ = total;
    record[owner->urlString_] = total;
    writeRecord(recordFile, record);
    // From here on the body callback writes to the file; until then it discards what it gets.
    responded = true;
    if (owner->begin_) owner->begin_(total);
    return true;
  }

  // pwrite may take fewer bytes than asked, so the loop continues from where it stopped. writePos
  // moves only once the whole chunk is in, and the position is explicit, so the descriptor's own
  // file offset plays no part.
  bool write(const char* data, size_t n) {
    size_t done = 0;
    while (done < n) {
      ssize_t w = ::pwrite(fd, data + done, n - done, static_cast<off_t>(writePos + done));
      if (w <= 0) {
        failure = error(kWriteFailed, "cannot write the file");
        return false;
      }
      done += static_cast<size_t>(w);
    }
    writePos += n;
    owner->chunkReceived(n, writePos);
    return true;
  }
};

std::shared_ptr<KRSessionDownloader> KRSessionDownloader::downloadWithURLString(
    std::string urlString, std::filesystem::path contentPath, Begin begin, Progress progress,
    Completion completion, Options options) {
  return std::make_shared<KRSessionDownloader>(std::move(urlString), std::move(contentPath),
                                               std::move(begin), std::move(progress),
                                               std::move(completion), std::move(options));
}

KRSessionDownloader::KRSessionDownloader(std::string urlString, std::filesystem::path contentPath,
                                         Begin begin, Progress progress, Completion completion,
                                         Options options)
    : urlString_(std::move(urlString)),
      contentPath_(std::move(contentPath)),
      begin_(std::move(begin)),
      progress_(std::move(progress)),
      completion_(std::move(completion)),
      options_(std::move(options)) {}

KRSessionDownloader::~KRSessionDownloader() = default;

std::filesystem::path KRSessionDownloader::recordPathFor(const std::filesystem::path& folder,
                                                         const std::string& urlString) {
  // Hashing turns a URL of any length, slashes included, into a short valid file name.
  return folder / krlink::Hash::md5String(urlString);
}

std::filesystem::path KRSessionDownloader::recordFolder() const {
  return options_.recordFolder.empty() ? foundation::Paths::cachesFolder() : options_.recordFolder;
}

void KRSessionDownloader::start() {
  // The exchange tests and claims in one step, so of two simultaneous calls only one launches a
  // thread.
  if (running_.exchange(true)) return;
  cancelRequested_ = false;
  suspendRequested_ = false;
  // Replacing applies to the first start only; otherwise a start() after suspend() would throw
  // away the bytes already fetched.
  replaceNow_ = options_.replaceExisting && !startedBefore_;
  startedBefore_ = true;
  // The thread holds the downloader until its completion has been handed to the main queue.
  std::thread([self = shared_from_this()] {
    foundation::useSignalStackOnThisThread();
    self->run();
  }).detach();
}

void KRSessionDownloader::suspend() {
  if (running_) suspendRequested_ = true;
}

void KRSessionDownloader::cancel() {
  if (running_) cancelRequested_ = true;
}

void KRSessionDownloader::chunkReceived(uint64_t n, uint64_t downloaded) {
  downloadedLength_ = downloaded;
  tempOneSecondDownloadLength_ += n;
  double now = foundation::wallSeconds();
  if (progress_) {
    // Copied before the window is updated below, so the chunk that closes a window still reports
    // the previous one. The queued block uses these copies and never reads the worker's counters.
    uint64_t oneSecond = oneSecondDownloadLength_;
    foundation::DispatchQueue::main().async([self = shared_from_this(), n, oneSecond, downloaded] {
      if (self->progress_) self->progress_(n, oneSecond, downloaded);
    });
  }
  // Windows start at a chunk's arrival; the first chunk closes the first window, so the first
  // progress report says 0 bytes per second.
  if (now - lastTimeInterval_ > 1.0) {
    oneSecondDownloadLength_ = tempOneSecondDownloadLength_;
    tempOneSecondDownloadLength_ = 0;
    lastTimeInterval_ = now;
  }
}

void KRSessionDownloader::run() {
  bool quiet = false;
  std::optional<foundation::Error> result = transfer(quiet);
  if (result) {
    KLOG_WARN("download failed: %s %d %s", result->domain.c_str(), result->code,
              result->message.c_str());
  }
  // Cleared before the completion is posted, so a completion handler may call start() again.
  running_ = false;
  if (quiet) return;
  foundation::DispatchQueue::main().async([self = shared_from_this(), result] {
    if (self->completion_) self->completion_(result);
  });
}

std::optional<foundation::Error> KRSessionDownloader::transfer(bool& quiet) {
  // Changes with each redirect, while the record stays keyed by the original urlString_.
  std::string url = urlString_;
  if (!hostOfURL(url) ||
      (!options_.allowedHost.empty() && !isAllowedOfferURL(url, options_.allowedHost))) {
    return error(kRefusedURL, "the address is not one this download may fetch");
  }
  curlGlobalInit();

  Transfer t;
  t.owner = this;
  t.recordFile = recordPathFor(recordFolder(), urlString_);
  t.record = readRecord(t.recordFile);

  // Continue only a file this downloader left unfinished; start any other from byte 0.
  struct stat st {};
  bool exists = ::stat(contentPath_.c_str(), &st) == 0;
  if (exists && !replaceNow_ && S_ISREG(st.st_mode) &&
      recordOwnsPartial(t.record, contentPath_.string(), static_cast<uint64_t>(st.st_dev),
                        static_cast<uint64_t>(st.st_ino))) {
    // The body is written front to back, so the size of an unfinished file is also the position of
    // the next missing byte.
    t.offset = static_cast<uint64_t>(st.st_size);
  }
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (t.offset == 0 ? O_TRUNC : 0);
  t.fd = ::open(contentPath_.c_str(), flags, 0644);
  if (t.fd < 0) return error(kWriteFailed, "cannot open the file");
  // Closes the descriptor on every return path below.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{t.fd};
  ::fstat(t.fd, &t.fileStat);
  // Mark the file as ours before its first byte, so a crash still leaves it resumable.
  t.record[kPartialFileKey] = Json{{"path", contentPath_.string()},
                                   {"device", static_cast<uint64_t>(t.fileStat.st_dev)},
                                   {"inode", static_cast<uint64_t>(t.fileStat.st_ino)}};
  writeRecord(t.recordFile, t.record);
  downloadedLength_ = t.offset;

  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return error(kNoResponse, "cannot create the HTTP client");
  CURL* h = curl.get();

  // The unary plus turns the captureless lambda into a plain function pointer, which the variadic
  // curl_easy_setopt needs.
  auto onHeader = +[](char* data, size_t size, size_t count, void* user) -> size_t {
    auto* tr = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
      tr->newResponse();
      size_t sp = line.find(' ');
      // For "HTTP/1.1 206 Partial Content" the parse starts after the first space and stops at the
      // next, giving 206.
      tr->status = sp == std::string::npos ? 0 : std::atol(line.c_str() + sp + 1);
      return n;
    }
    // The blank line ends a header block. Returning 0 instead of the line's length makes libcurl
    // abort the request.
    if (line == "\r\n" || line == "\n") return tr->onHeadersEnd() ? n : 0;
    size_t colon = line.find(':');
    if (colon == std::string::npos) return n;
    std::string name = lower(trim(line.substr(0, colon)));
    std::string value = trim(line.substr(colon + 1));
    if (name == "content-range") tr->contentRange = value;
    if (name == "content-length") {
      char* end = nullptr;
      unsigned long long v = std::strtoull(value.c_str(), &end, 10);
      // Accepted only if the number runs to the end of the value; otherwise the length stays
      // unknown.
      if (end && *end == '\0' && !value.empty()) tr->contentLength = v;
    }
    return n;
  };
  auto onBody = +[](char* data, size_t size, size_t count, void* user) -> size_t {
    auto* tr = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (!tr->responded) return n;  // the body of a redirect
    return tr->write(data, n) ? n : 0;
  };
  // libcurl also calls this while no data arrives, so a stop request is noticed on an idle
  // connection. A nonzero result aborts the request.
  auto onProgress = +[](void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
    auto* self = static_cast<KRSessionDownloader*>(user);
    return self->cancelRequested_ || self->suspendRequested_ ? 1 : 0;
  };

  for (int hop = 0;; ++hop) {
    t.responded = false;
    t.newResponse();
    std::string range = std::to_string(t.offset) + "-";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed by this loop instead, so that each target passes the host check
    // before it is contacted.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for timeouts, which is unsafe in a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // The progress callback runs only with this set to 0; without it, cancel and suspend would go
    // unnoticed.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
    // A transfer that stalls for 30 s fails instead of hanging.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024L);
    CURLcode rc = curl_easy_perform(h);

    // The flags come before rc because a requested stop also shows up there as an error. Cancel
    // wins if both are set.
    if (cancelRequested_) {
      return foundation::Error{kCancelledDomain, kCancelledCode, "cancelled"};
    }
    if (suspendRequested_) {
      quiet = true;
      return std::nullopt;
    }
    if (t.failure) return t.failure;
    if (rc != CURLE_OK) {
      return foundation::Error{kTransferDomain, static_cast<int>(rc), curl_easy_strerror(rc)};
    }
    if (t.redirect) {
      char* location = nullptr;
      // libcurl resolves a relative Location to a full URL. The string belongs to the handle, so
      // it is copied before the next request; null means there was no target.
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
      std::string next = location ? location : "";
      bool allowed =
          !next.empty() && hostOfURL(next) &&
          (options_.allowedHost.empty() || isAllowedOfferURL(next, options_.allowedHost));
      // The fifth redirect in a row (hop 4, 4 + 1 >= 5) is refused, so at most four are followed.
      if (!allowed || hop + 1 >= kMaxRedirects) {
        return error(kRefusedRedirect, "redirect refused");
      }
      url = next;
      continue;
    }
    break;
  }
  if (!t.responded) return error(kNoResponse, "no response");
  // Compares positions in the whole file: resuming at 1000 of 5000, writePos must end at 5000.
  if (t.total > 0 && t.writePos != t.total) {
    return error(kShortBody, "the body ended before the announced length");
  }
  // Compares this response's body alone: in the same case 5000 - 1000 must equal a Content-Length
  // of 4000. This also covers a length announced as 0, which the check above skips.
  if (t.contentLength && t.writePos - t.offset != *t.contentLength) {
    return error(kShortBody, "the body ended before the announced length");
  }
  // Finished: the file is no longer one to continue.
  t.record.erase(kPartialFileKey);
  writeRecord(t.recordFile, t.record);
  return std::nullopt;
}

}  // namespace krfiles
