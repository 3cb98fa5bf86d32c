#include "cast/session/CastSessionEnvironment.h"

#include "link/KorviaGlobal.h"
#include "link/settings.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/AsyncTcpSocket.h"

namespace cast {

CastSessionEnvironment CastSessionEnvironment::system() {
  CastSessionEnvironment env;
  env.clientName = [] {
    auto name = foundation::UserDefaults::standard().stringForKey("KorviaMacClientName");
    if (name && !name->empty()) return *name;
    return foundation::ProcessInfo::userName();
  };
  env.keepAspectValue = [] { return krlink::settings::getKeepAspectValue(); };
  env.castSourceType = [] { return krlink::KorviaGlobal::getCastSourceType(); };
  return env;
}

foundation::NotificationCenter& CastSessionEnvironment::center() const {
  return notifications ? *notifications : foundation::NotificationCenter::defaultCenter();
}

}  // namespace cast
