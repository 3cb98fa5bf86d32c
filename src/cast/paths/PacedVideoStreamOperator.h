#pragma once

#include <cstdint>

#include "cast/SckVideoStreamOperator.h"

namespace cast {

// What the display-stream path tells the receivers' video connections.
class IntelVideoStreamOperator {
 public:
  virtual ~IntelVideoStreamOperator() = default;
  virtual void intelSendData(const PacketBuffer& packet, int64_t tag) = 0;
};

// What the screen-input path tells the receivers' video connections.
class ArmVideoStreamOperator {
 public:
  virtual ~ArmVideoStreamOperator() = default;
  virtual void armSendData(const PacketBuffer& packet, int64_t tag) = 0;
};

}  // namespace cast
