#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

namespace krlink {

// One download from the receiver's HTTP interface, retried until it succeeds or its window
// closes. A new instance serves each request.
class PXHttpManage : public std::enable_shared_from_this<PXHttpManage> {
 public:
  // (error, bytes). The download never reports an error: failures end as (none, none).
  using DataCallback = std::function<void(const std::optional<foundation::Error>& error,
                                          const std::optional<std::string>& data)>;

  static constexpr double kRetryWindowSeconds = 10.0;
  static constexpr double kRequestTimeoutSeconds = 10.0;
  // A failed attempt waits this long before the next, so a refusing receiver isn't hammered.
  static constexpr double kRetryDelaySeconds = 0.5;

  static std::shared_ptr<PXHttpManage> create();

  // Downloads the URL's body. The callback runs exactly once, on the main queue: with the bytes,
  // or with nothing once an attempt fails more than kRetryWindowSeconds after the first began.
  void downloadLogFileWithURL(const std::string& url, DataCallback callback);

  // One blocking GET: the body of a 2xx answer, or the error (another status is an error of
  // domain "http" with the status as code). Used on a background queue.
  static std::optional<std::string> fetch(const std::string& url, double timeoutSeconds,
                                          foundation::Error* error);

 private:
  PXHttpManage() = default;

  bool isFirstRequest_ = true;
  double requestStartTime_ = 0;
};

// URLs of the receiver's HTTP interface.
class HttpPort {
 public:
  static constexpr int64_t kDefaultPort = 8000;

  static std::string serverLogURL(const std::string& host, int64_t port = kDefaultPort);
  // Fetches the current receiver's log. Without a current receiver the callback gets
  // (none, none) before this returns.
  static void getServerLog(PXHttpManage::DataCallback callback, int64_t port = kDefaultPort);
};

}  // namespace krlink
