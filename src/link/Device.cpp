/*
 * Copies a receiver record into an independent one without its exclusive casting holder.
 */
#include "link/Device.h"

namespace krlink {

std::shared_ptr<Device> Device::copy() const {
  auto d = std::make_shared<Device>(*this);
  d->exclusiveType = 0;
  return d;
}

}  // namespace krlink
