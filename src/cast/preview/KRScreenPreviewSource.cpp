/*
 * Fills the environment that preview sources read from and picks the source class by system
 * version. The environment carries callbacks instead of values, so the cast type, virtual display
 * and main window are looked up when a request needs them.
 */
#include "cast/preview/KRScreenPreviewSource.h"

#include <mutex>

#include "cast/preview/KRScreenPreviewSourceCG.h"
#include "cast/preview/KRScreenPreviewSourceSCK.h"
#include "link/DataManage.h"
#include "platform/foundation/ProcessInfo.h"

namespace cast {
namespace {

std::mutex gMainWindowMutex;
std::function<uint32_t()> gMainWindowSource;

uint32_t liveMainWindowId() {
  std::function<uint32_t()> source;
  {
    // The function is copied under the lock and called after its release, so a source that calls
    // setMainWindowIdSource does not deadlock.
    std::lock_guard lock(gMainWindowMutex);
    source = gMainWindowSource;
  }
  return source ? source() : 0;
}

}  // namespace

void PreviewSourceEnvironment::setMainWindowIdSource(std::function<uint32_t()> source) {
  std::lock_guard lock(gMainWindowMutex);
  gMainWindowSource = std::move(source);
}

PreviewSourceEnvironment PreviewSourceEnvironment::live(
    std::shared_ptr<capture::CaptureProvider> capture, krlink::ReceiverConnectionPtr connection) {
  PreviewSourceEnvironment env;
  env.capture = std::move(capture);
  env.ownPid = foundation::ProcessInfo::processId();
  // The connection is resolved on each call, so a null one follows whichever connection is current
  // then.
  env.castSourceType = [connection] {
    return int(krlink::connectionOrCurrent(connection)->castSourceType());
  };
  env.virtualDisplayId = [connection] {
    return krlink::connectionOrCurrent(connection)->virtualDisplayID();
  };
  env.mainWindowId = liveMainWindowId;
  return env;
}

std::shared_ptr<KRScreenPreviewSource> KRScreenPreviewSourceFactory::previewSourceForCurrentSystem(
    PreviewSourceEnvironment env) {
  if (foundation::ProcessInfo::osVersion().atLeast(12, 3)) {
    return std::make_shared<KRScreenPreviewSourceSCK>(std::move(env));
  }
  return std::make_shared<KRScreenPreviewSourceCG>(std::move(env));
}

}  // namespace cast
