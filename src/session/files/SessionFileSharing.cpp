/*
 * Hands the environment over to the file-share controller, without a screen view.
 */
#include "session/files/SessionFileSharing.h"

namespace session {

SessionFileSharing::SessionFileSharing(krfiles::FileSharingModel::Environment env)
    : controller_(nullptr, std::move(env)) {}

}  // namespace session
