/*
 * Turns hide and unhide events into bar calls while observing; each hook may be empty, and an
 * empty panelVisible counts as the panel being down.
 */
#include "session/CastActiveBarRule.h"

#include "platform/foundation/Log.h"

namespace session {

void CastActiveBarRule::connectSucceed_castActiveAppDidHide() {
  if (!observing_) return;
  KLOG_INFO("[CastActive] application hidden or window minimised");
  if (hooks_.panelVisible && hooks_.panelVisible() && hooks_.showBar) hooks_.showBar();
}

void CastActiveBarRule::connectSucceed_castActiveAppDidUnhide() {
  if (!observing_) return;
  KLOG_INFO("[CastActive] application unhidden or window restored");
  if (hooks_.hideBar) hooks_.hideBar();
}

}  // namespace session
