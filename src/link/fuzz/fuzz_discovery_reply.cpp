// Discovery replies arrive from anyone on the local network: the parser must take any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/KRAnalysisData.h"
#include "platform/fuzz/LongInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  auto list = krlink::KRAnalysisData::deviceListInfo({{"10.0.0.1", bytes}, {"10.0.0.2", bytes}});
  krlink::sortDevicesByName(list);
  for (const auto& d : list) {
    if (d->mDevicename.size() > krlink::KRAnalysisData::kMaxNameBytes) __builtin_trap();
  }
  return 0;
}
