#pragma once

#include <chrono>
#include <nlohmann/json.hpp>

#include "link/channel/ConnectManage.h"
#include "link/channel/JsonMessage.h"
#include "platform/foundation/RunLoop.h"
#include "support/channelfake/FakeJsonChannel.h"

namespace sessiontest {

// Writes a marker of the test's own on the JSON channel, behind everything the app has written
// on it so far, and waits until the receiver has it: then nothing written before it is still on
// the way. The receiver records the marker like any message (key "testMarker").
inline bool jsonChannelRoundTrip(const fakerx::FakeJsonChannel& json) {
  static int markers = 0;
  const nlohmann::json marker{{"testMarker", ++markers}};
  krlink::ConnectManage::sharedConnectManage().sendData(krlink::channel::frameMessage(marker));
  return foundation::RunLoop::runUntil(
      [&] {
        auto seen = json.receivedWithKey("testMarker");
        return !seen.empty() && seen.back() == marker;
      },
      std::chrono::seconds(5));
}

}  // namespace sessiontest
