#pragma once

#include <memory>
#include <string>

#include "platform/portal/PortalConnection.h"

namespace portal {

// The running cast's portal session when it is a RemoteDesktop session: remote control posts
// its input there, so the user answers one dialog and pointer positions land on the very
// stream that is shared. The capture publishes it once started and withdraws it before it
// closes the session.
struct CastSession {
  std::shared_ptr<PortalConnection> bus;
  std::string handle;
  PortalStream stream;
  bool pointer = false;   // granted the pointer
  bool keyboard = false;  // granted the keyboard
};

void publishCastSession(std::shared_ptr<const CastSession> session);
// Withdraws `session` if it is still the published one.
void withdrawCastSession(const CastSession* session);
// The published session, or null when no cast runs with remote control.
std::shared_ptr<const CastSession> currentCastSession();

}  // namespace portal
