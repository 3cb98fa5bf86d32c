/*
 * Turns a Content-Range value and the on-disk JSON record into checked results: text that does not
 * parse ends as false or an empty object, which recordOwnsPartial then finds no key in.
 */
#include "files/KRDownloadRecord.h"

#include <cinttypes>
#include <cstdio>

#include "platform/foundation/PeerDocumentLimits.h"

namespace krfiles {

bool parseContentRange(const std::string& value, uint64_t& first, uint64_t& total) {
  uint64_t last = 0;
  char star = 0;
  if (std::sscanf(value.c_str(), "bytes %" SCNu64 "-%" SCNu64 "/%" SCNu64, &first, &last, &total) ==
      3) {
    // Both ends are inclusive, so the total must exceed last: "bytes 0-99/100" passes and "bytes
    // 0-99/99" does not.
    return last >= first && total > last;
  }
  // A "*" stops the first scan after two numbers, so the text is scanned again with a character in
  // the total's place.
  if (std::sscanf(value.c_str(), "bytes %" SCNu64 "-%" SCNu64 "/%c", &first, &last, &star) == 3 &&
      star == '*') {
    total = 0;
    return last >= first;
  }
  return false;
}

nlohmann::json parseDownloadRecord(std::string_view text) {
  if (!foundation::jsonWithinLimits(text)) return nlohmann::json::object();
  // The false turns parse exceptions off: bad text gives a discarded value, which is not an
  // object.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}

bool recordOwnsPartial(const nlohmann::json& record, const std::string& path, uint64_t device,
                       uint64_t inode) {
  auto it = record.find(kPartialFileKey);
  if (it == record.end() || !it->is_object()) return false;
  // value() would throw on a value of another kind; such a record is simply not ours.
  auto is = [&p = *it](const char* key, const nlohmann::json& expected) {
    auto v = p.find(key);
    return v != p.end() && *v == expected;
  };
  return is("path", path) && is("device", device) && is("inode", inode);
}

}  // namespace krfiles
