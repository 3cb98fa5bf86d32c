#pragma once

#include <memory>

#include "platform/foundation/UserDefaults.h"

namespace testsupport {

// An empty in-memory settings store as the standard one for the lifetime of a test.
struct FreshDefaults {
  std::shared_ptr<foundation::UserDefaults> store = foundation::UserDefaults::inMemory();
  FreshDefaults() { foundation::UserDefaults::setStandard(store); }
  ~FreshDefaults() { foundation::UserDefaults::setStandard(nullptr); }
};

}  // namespace testsupport
