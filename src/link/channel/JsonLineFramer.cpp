#include "link/channel/JsonLineFramer.h"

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

void JsonLineFramer::reset() {
  pending_.clear();
  scanner_.reset();
}

std::vector<std::string> JsonLineFramer::feed(std::string_view chunk) {
  std::vector<std::string> out;
  // What was held before this chunk holds no line feed: the previous call cut up to its last.
  const size_t held = pending_.size();
  pending_.append(chunk);

  // A whole value held as is: one message, whatever line feeds it contains.
  JsonValueScanner whole = scanner_;
  scanned_ += whole.scan(chunk);
  if (whole.complete()) {
    out.push_back(trimmed(pending_));
    reset();
    return out;
  }

  size_t start = 0;
  for (size_t lf = pending_.find('\n', held); lf != std::string::npos;
       lf = pending_.find('\n', start)) {
    std::string_view line(pending_.data() + start, lf - start);
    if (!isBlank(line)) out.push_back(trimmed(line));
    start = lf + 1;
  }
  if (start == 0) {
    scanner_ = whole;
  } else {
    // The rest after the last line feed starts afresh, and may be a whole value on its own.
    pending_.erase(0, start);
    scanner_.reset();
    scanned_ += scanner_.scan(pending_);
    if (scanner_.complete()) {
      out.push_back(trimmed(pending_));
      reset();
    }
  }
  if (pending_.size() > kMaxPending) {
    if (auto v = drops_.admit("receiver", "endless line")) {
      KLOG_WARN("JSON channel dropped %zu bytes without a line end%s", pending_.size(),
                foundation::PeerWarningLimiter::suffix(v).c_str());
    }
    reset();
  }
  if (scanner_.blank()) reset();
  return out;
}

}  // namespace krlink::channel
