// What the downloader reads that it did not write itself: the server's Content-Range (first
// byte even) and its length record on disk, which anyone may have rewritten (first byte odd).
// Any bytes must be taken without a crash, and an accepted range must make sense.
#include <cstddef>
#include <cstdint>
#include <string>

#include "files/KRDownloadRecord.h"
#include "platform/fuzz/LongInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) == 0) {
    uint64_t first = 0, total = 0;
    if (krfiles::parseContentRange(text, first, total) && total != 0 && first >= total) {
      __builtin_trap();
    }
    return 0;
  }
  auto record = krfiles::parseDownloadRecord(text);
  if (!record.is_object()) __builtin_trap();
  (void)krfiles::recordOwnsPartial(record, "/tmp/saved.bin", 2049, 131);
  (void)record.dump();
  return 0;
}
