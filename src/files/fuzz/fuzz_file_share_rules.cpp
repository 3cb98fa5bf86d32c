// Request targets, offered names and offered addresses all come from the network: the rules must
// take any bytes, and what they let through must keep its promises.
#include <cstddef>
#include <cstdint>
#include <string>

#include "files/KRFileShareRules.h"
#include "files/KRSharePathRule.h"
#include "platform/fuzz/LongInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);

  // A safe name: no separators, no control characters, no leading dot, never empty, capped.
  std::string name = krfiles::safeBaseName(bytes);
  if (name.empty() || name.size() > krfiles::kMaxSafeNameBytes || name[0] == '.') __builtin_trap();
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) __builtin_trap();
  }

  // Only the published path, in its two accepted spellings, ever reaches the offer.
  krfiles::KRSharePathRule rule;
  krfiles::SharedFileOffer offer;
  offer.publishedPath = "/0123456789abcdef0123456789abcdef/My%20File.pdf";
  rule.setOffer(offer);
  rule.setAllowedPeer("10.0.0.5");
  if (rule.sharedFilePathForURI(bytes, "10.0.0.6")) __builtin_trap();
  if (rule.sharedFilePathForURI(bytes, "10.0.0.5")) {
    auto path = krfiles::percentDecode(krfiles::requestPathOf(bytes));
    std::string raw(krfiles::requestPathOf(bytes));
    bool known = raw == offer.publishedPath ||
                 (path && (*path == offer.publishedPath ||
                           *path == "/0123456789abcdef0123456789abcdef/My File.pdf"));
    if (!known) __builtin_trap();
  }

  // An allowed offer address is on the receiver.
  if (krfiles::isAllowedOfferURL(bytes, "10.0.0.5") && krfiles::hostOfURL(bytes) != "10.0.0.5") {
    __builtin_trap();
  }
  (void)krfiles::percentEscapePath(bytes);
  return 0;
}
