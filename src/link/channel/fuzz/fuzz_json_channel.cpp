// Feeds arbitrary bytes, cut into reads at arbitrary places, through the JSON control channel's
// framing and reader, and through the command channel's reply rules.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "link/DataManage.h"
#include "link/channel/ConnectManage.h"
#include "link/channel/JsonLineFramer.h"
#include "link/channel/ReplyRules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    auto device = std::make_shared<krlink::Device>();
    krlink::DataManage::sharedDataManage().setCurConnectDevice(device);
    krlink::ConnectManage::sharedConnectManage().setOwnAddressProvider(
        [] { return std::optional<std::string>("10.0.0.2"); });
    return true;
  }();
  (void)once;
  if (size == 0) return 0;
  // The first byte picks where reads are cut.
  size_t step = 1 + data[0] % 64;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  krlink::channel::passwordReplyOutcome(bytes);
  krlink::channel::jsonCompleteness(bytes);
  krlink::channel::JsonLineFramer framer;
  auto& reader = krlink::ConnectManage::sharedConnectManage();
  for (size_t at = 0; at < bytes.size(); at += step) {
    for (const auto& message : framer.feed(std::string_view(bytes).substr(at, step))) {
      reader.analysisData(message);
    }
  }
  return 0;
}
