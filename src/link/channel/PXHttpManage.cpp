/*
 * Downloads the receiver's log over HTTP with libcurl, trying again until a non-empty body arrives
 * or the retry window has passed. Each blocking attempt runs on the global queue and hands its
 * result to the main queue, which either delivers it or schedules the same method again. The
 * callback is moved along this chain, so only its last step can run it.
 */
#include "link/channel/PXHttpManage.h"

#include <curl/curl.h>

#include <mutex>

#include "link/DataManage.h"
#include "link/channel/ChannelRules.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"

namespace krlink {

namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// libcurl may deliver a body in several pieces, hence the append. Returning any other count than
// it passed in would abort the transfer.
size_t appendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Downloads can run on several threads at once, so the global set-up is guarded to happen once,
// before the first handle.
void ensureCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::shared_ptr<PXHttpManage> PXHttpManage::create() {
  return std::shared_ptr<PXHttpManage>(new PXHttpManage());
}

std::optional<std::string> PXHttpManage::fetch(const std::string& url, double timeoutSeconds,
                                               foundation::Error* error) {
  ensureCurl();
  CurlHandle curl(curl_easy_init());
  if (!curl) {
    if (error) *error = {"curl", CURLE_FAILED_INIT, "no curl handle"};
    return std::nullopt;
  }
  std::string body;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  // Limits the whole transfer, connecting included: 10.0 seconds becomes 10000 ms.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutSeconds * 1000));
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  // The receiver answers plain HTTP on its own address; never follow it elsewhere.
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http");
  CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) {
    if (error) *error = {"curl", static_cast<int>(code), curl_easy_strerror(code)};
    return std::nullopt;
  }
  // Only a 2xx answer carries the log; an error page's body is no log.
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // With redirects off, a 302 ends up here and is returned as an "http" error with code 302.
  if (status < 200 || status > 299) {
    if (error) *error = {"http", static_cast<int>(status), "HTTP status " + std::to_string(status)};
    return std::nullopt;
  }
  return body;
}

void PXHttpManage::downloadLogFileWithURL(const std::string& url, DataCallback callback) {
  double now = channel::wallSeconds();
  if (isFirstRequest_) {
    isFirstRequest_ = false;
    requestStartTime_ = now;
  } else if (now - requestStartTime_ > kRetryWindowSeconds) {
    KLOG_WARN("---download timed out");
    if (callback) callback(std::nullopt, std::nullopt);
    return;
  }
  KLOG_INFO("-----start download");
  // Keeps the object alive through the attempt and its retries; the caller needs to hold no
  // reference.
  auto self = shared_from_this();
  foundation::DispatchQueue::global().async([self, url, callback = std::move(callback)]() mutable {
    foundation::Error error;
    auto body = fetch(url, kRequestTimeoutSeconds, &error);
    foundation::DispatchQueue::main().async(
        [self, url, body = std::move(body), error, callback = std::move(callback)]() mutable {
          KLOG_INFO("-----finish download");
          // An empty 2xx body counts as a failure too and is tried again.
          bool failed = !body || body->empty();
          if (!body) KLOG_WARN("---download error = %s", error.message.c_str());
          if (body && body->empty()) KLOG_WARN("---download data is nil");
          if (failed) {
            foundation::DispatchQueue::main().asyncAfter(
                foundation::seconds(kRetryDelaySeconds),
                [self, url, callback = std::move(callback)]() mutable {
                  self->downloadLogFileWithURL(url, std::move(callback));
                });
            return;
          }
          KLOG_INFO("log data length = %zu", body->size());
          if (callback) callback(std::nullopt, std::move(body));
        });
  });
}

std::string HttpPort::serverLogURL(const std::string& host, int64_t port) {
  return "http://" + host + ":" + std::to_string(port) + "/remote/logcat?operation=11";
}

void HttpPort::getServerLog(PXHttpManage::DataCallback callback, int64_t port) {
  auto device = DataManage::sharedDataManage().curConnectDevice();
  if (!device) {
    if (callback) callback(std::nullopt, std::nullopt);
    return;
  }
  // The address is fixed here, so retries keep going to this receiver even if the current one
  // changes.
  std::string url = serverLogURL(device->mHostIp, port);
  KLOG_INFO("getServerLog   urlStr = %s ", url.c_str());
  PXHttpManage::create()->downloadLogFileWithURL(url, std::move(callback));
}

}  // namespace krlink
