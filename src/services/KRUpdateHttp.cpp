/*
 * Runs blocking HTTPS requests over libcurl. Each request refuses other schemes, takes a prepared
 * handle from makeHandle, adds its own limits and passes a Sink to perform, which gathers the body
 * in memory or in a file and builds the Result. The handle keeps plain pointers to the sink, the
 * form body and the progress function, so these must live until perform returns.
 */
#include "services/KRUpdateHttp.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>

namespace korvia {

namespace {

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct DownloadFileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};

// libcurl's global setup must be done once before other use; call_once holds even when several
// threads arrive together.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Gives a null handle when libcurl cannot make one, which the callers test for.
std::unique_ptr<CURL, CurlFree> makeHandle(const std::string& url, const std::string& caFile) {
  globalInit();
  std::unique_ptr<CURL, CurlFree> h(curl_easy_init());
  if (!h) return h;
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "https");
  // Redirects need their own limit, as isHttps sees only the first address.
  curl_easy_setopt(h.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h.get(), CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for timeouts, which is unsuitable off the main thread.
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT, 15L);
  if (!caFile.empty()) curl_easy_setopt(h.get(), CURLOPT_CAINFO, caFile.c_str());
  return h;
}

// Where a body goes: to file when it is set, otherwise to body, which must then be non-null. A
// maxBytes of 0 means no limit, and the limit applies to body only.
struct Sink {
  std::string* body = nullptr;
  size_t maxBytes = 0;
  FILE* file = nullptr;
  bool tooLarge = false;
};

// Returning less than n makes libcurl end the transfer. With a limit of 1048576 and 1048000 bytes
// held, a chunk of 1000 would make 1049000, so it is dropped and tooLarge set; filling the limit
// exactly is accepted.
size_t write(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (sink->file) return std::fwrite(data, 1, n, sink->file);
  if (sink->maxBytes && sink->body->size() + n > sink->maxBytes) {
    sink->tooLarge = true;
    return 0;
  }
  sink->body->append(data, n);
  return n;
}

// libcurl gives the total first and Progress takes it second. The total is 0 while the size is
// unknown, and returning 0 lets the transfer go on.
int progressCallback(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* progress = static_cast<const KRUpdateHttp::Progress*>(user);
  if (*progress) (*progress)(int64_t(now), int64_t(total));
  return 0;
}

// The status is read after a failure too, so a Result can hold both: a download answered with 404
// has status 404 and an error text. tooLarge replaces libcurl's general write error with the real
// cause.
KRUpdateHttp::Result perform(CURL* h, Sink& sink) {
  KRUpdateHttp::Result r;
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    r.error = sink.tooLarge ? "reply too large" : curl_easy_strerror(code);
  }
  long status = 0;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0) {
    r.status = status;
  }
  return r;
}

}  // namespace

bool KRUpdateHttp::isHttps(const std::string& url) {
  if (url.size() < 8) return false;
  std::string scheme = url.substr(0, 8);
  for (auto& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "https://";
}

// Only values are escaped, so names must need no escaping: {"a", "x y"} gives "a=x%20y". This may
// be the first use of libcurl, hence the global setup.
std::string KRUpdateHttp::formEncode(
    const std::vector<std::pair<std::string, std::string>>& fields) {
  globalInit();
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    char* escaped = curl_easy_escape(nullptr, value.c_str(), int(value.size()));
    out += name + "=" + (escaped ? escaped : "");
    curl_free(escaped);
  }
  return out;
}

KRUpdateHttp::Result KRUpdateHttp::post(const std::string& url, const std::string& formBody,
                                        const std::string& caFile, double timeoutSeconds) {
  if (!isHttps(url)) return {-1, "not an HTTPS address", {}};
  auto h = makeHandle(url, caFile);
  if (!h) return {-1, "no HTTP client", {}};
  // libcurl doesn't copy this buffer; formBody outlives the blocking call.
  curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, formBody.c_str());
  curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE, long(formBody.size()));
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, long(timeoutSeconds * 1000));
  std::string body;
  // Replies are held to 1048576 bytes. One that grows larger leaves its first part in the body
  // along with an error, so callers go by ok().
  Sink sink{&body, 1 << 20, nullptr, false};
  Result r = perform(h.get(), sink);
  r.body = std::move(body);
  return r;
}

KRUpdateHttp::Result KRUpdateHttp::fetch(const std::string& url, const std::string& caFile,
                                         size_t maxBytes) {
  if (!isHttps(url)) return {-1, "not an HTTPS address", {}};
  auto h = makeHandle(url, caFile);
  if (!h) return {-1, "no HTTP client", {}};
  // Limits the whole request to 60 seconds, where download limits only stalls.
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, 60L);
  std::string body;
  Sink sink{&body, maxBytes, nullptr, false};
  Result r = perform(h.get(), sink);
  r.body = std::move(body);
  return r;
}

KRUpdateHttp::Result KRUpdateHttp::download(const std::string& url,
                                            const std::filesystem::path& file,
                                            const std::string& caFile, const Progress& progress) {
  if (!isHttps(url)) return {-1, "not an HTTPS address", {}};
  auto h = makeHandle(url, caFile);
  if (!h) return {-1, "no HTTP client", {}};
  std::unique_ptr<FILE, DownloadFileClose> out(std::fopen(file.c_str(), "wb"));
  if (!out) return {-1, "cannot write the package file", {}};
  // A stalled transfer (under 1 kB/s for a minute) ends rather than hanging for ever.
  curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_TIME, 60L);
  // Error pages are not saved as packages.
  curl_easy_setopt(h.get(), CURLOPT_FAILONERROR, 1L);
  // Progress reports are off by default in libcurl; without this the callback would not be called.
  curl_easy_setopt(h.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h.get(), CURLOPT_XFERINFOFUNCTION, progressCallback);
  curl_easy_setopt(h.get(), CURLOPT_XFERINFODATA, &progress);
  Sink sink{nullptr, 0, out.get(), false};
  Result r = perform(h.get(), sink);
  // Buffered bytes may fail to reach the disk only now, and DownloadFileClose drops the result of
  // fclose. An earlier transfer error is kept, as it came first.
  if (std::fflush(out.get()) != 0 && r.error.empty()) r.error = "cannot write the package file";
  return r;
}

}  // namespace korvia
