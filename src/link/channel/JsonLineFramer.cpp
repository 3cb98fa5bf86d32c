#include "link/channel/JsonLineFramer.h"

#include "link/channel/ReplyRules.h"
#include "platform/foundation/Log.h"

namespace krlink::channel {

namespace {
constexpr const char* kSpace = " \t\r\n";

bool isBlank(std::string_view s) { return s.find_first_not_of(kSpace) == std::string_view::npos; }

std::string trimmed(std::string_view s) {
  auto first = s.find_first_not_of(kSpace);
  auto last = s.find_last_not_of(kSpace);
  return std::string(s.substr(first, last - first + 1));
}
}  // namespace

std::vector<std::string> JsonLineFramer::feed(std::string_view chunk) {
  std::vector<std::string> out;
  pending_.append(chunk);

  // A whole value held as is: one message, whatever line feeds it contains.
  if (!isBlank(pending_) && jsonCompleteness(pending_) == JsonCompleteness::Complete) {
    out.push_back(trimmed(pending_));
    pending_.clear();
    return out;
  }

  size_t start = 0;
  for (size_t lf = pending_.find('\n'); lf != std::string::npos; lf = pending_.find('\n', start)) {
    std::string_view line(pending_.data() + start, lf - start);
    if (!isBlank(line)) out.push_back(trimmed(line));
    start = lf + 1;
  }
  pending_.erase(0, start);

  if (!pending_.empty() && !isBlank(pending_) &&
      jsonCompleteness(pending_) == JsonCompleteness::Complete) {
    out.push_back(trimmed(pending_));
    pending_.clear();
  }
  if (pending_.size() > kMaxPending) {
    if (auto v = drops_.admit("receiver", "endless line")) {
      KLOG_WARN("JSON channel dropped %zu bytes without a line end%s", pending_.size(),
                foundation::PeerWarningLimiter::suffix(v).c_str());
    }
    pending_.clear();
  }
  if (isBlank(pending_)) pending_.clear();
  return out;
}

}  // namespace krlink::channel
