/*
 * Runs file sharing in both directions over a local file server and the receiver link, which it
 * reaches mostly through replaceable callbacks. Going out, offerFile() gives the server an offer
 * and then sends the receiver its published path. Coming in, requestShareFile() checks the offered
 * address against the current receiver and either refuses or returns the offer, to be answered
 * through buttonClickEvent(). The published path is also kept in a process-wide global, which
 * stopHttpServer() clears along with the server's state.
 */
#include "files/FileSharingModel.h"

#include "files/KRFileShareRules.h"
#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "link/channel/ConnectManage.h"
#include "link/channel/KRDeviceTextCommand.h"
#include "link/channel/KRGlobalSocket.h"
#include "link/store/KRShareFileTypes.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PeerText.h"

namespace krfiles {

FileSharingModel::Environment FileSharingModel::live() {
  // The callbacks look up the socket, manager and device when called, so an environment made
  // before a connection still sees the current one.
  Environment env;
  env.sendOpenFile = [](const std::string& path, const std::string& mime) {
    krlink::KRDeviceTextCommand::OpenFile(path, mime);
  };
  env.commandChannelOpen = [] { return krlink::KRGlobalSocket::getSocket() != nullptr; };
  env.replyShareFile = [](int64_t v) {
    krlink::ConnectManage::sharedConnectManage().replyShareFile(v);
  };
  env.shareFileStatus = [](int64_t v) {
    krlink::ConnectManage::sharedConnectManage().replyShareFileStatus(v);
  };
  env.requestCast = [](int64_t kind) {
    krlink::ConnectManage::sharedConnectManage().requestCast(kind);
  };
  env.currentDevice = [] { return krlink::DataManage::sharedDataManage().curConnectDevice(); };
  return env;
}

FileSharingModel::FileShareAction FileSharingModel::fileShareAction(const krlink::Device* device,
                                                                    bool chooserVisible) {
  // Tested before the chooser, so the cross-network warning comes even while a chooser is open.
  // Without a device the result depends on the chooser alone.
  if (device && device->isCrossNetworkMode) return FileShareAction::CrossNetworkForbidden;
  if (chooserVisible) return FileShareAction::Nothing;
  if (device && krlink::KorviaGlobal::isSupportMasterCon(device->mServer_features)) {
    return FileShareAction::ModeratorRule;
  }
  return FileShareAction::OpenChooser;
}

FileSharingModel::ModeratedFileShare FileSharingModel::moderatedFileShareAction(
    int32_t sendfileModel, bool safetyVersion) {
  switch (sendfileModel) {
    case 0: return ModeratedFileShare::Forbidden;
    case 1: return ModeratedFileShare::OpenChooser;
    case 2:
      return safetyVersion ? ModeratedFileShare::OpenChooser : ModeratedFileShare::RequestApproval;
    default: return ModeratedFileShare::Nothing;
  }
}

void FileSharingModel::requestFileShareApproval() {
  if (env_.requestCast) env_.requestCast(7);
}

// The server reads its settings from env_, as the parameter has been moved from by then. This
// relies on env_ being declared before server_.
FileSharingModel::FileSharingModel(Environment environment)
    : env_(std::move(environment)),
      server_(std::make_unique<KRFileShareServer>(env_.serverConfig)) {}

FileSharingModel::~FileSharingModel() { stopHttpServer(); }

void FileSharingModel::initHttpServer() {
  auto device = env_.currentDevice ? env_.currentDevice() : nullptr;
  // Set before the running check, so a server that is still up switches to the new receiver.
  server_->setAllowedPeer(device ? device->mHostIp : std::string());
  if (server_->isRunning()) return;
  if (auto error = server_->start()) {
    KLOG_ERROR("Httpserver start error.....");
    return;
  }
  // Announced only after a successful start, because the announcement carries the server's port.
  // The publishing object is made once and reused by later starts.
  if (env_.makePublisher) {
    if (!publishing_) publishing_ = std::make_unique<KRFileSharePublishing>(env_.makePublisher());
    publishing_->serverStarted(server_->port(), env_.hostName ? env_.hostName() : "");
  }
}

void FileSharingModel::stopHttpServer() {
  // The announcement ends first, so it does not lead to a server that has already stopped.
  if (publishing_) publishing_->serverStopped();
  server_->setOffer(std::nullopt);
  server_->setAllowedPeer("");
  server_->stop();
  krlink::KorviaGlobal::setSharedFilePath(std::nullopt);
}

std::string FileSharingModel::getMimeTypeByURL(const std::string& url) {
  return krlink::KRShareFileTypes::mimeTypeForFile(url);
}

bool FileSharingModel::offerFile(const std::filesystem::path& chosen) {
  auto offer = KRSharePathRule::makeOffer(chosen, KRSharePathRule::newToken(),
                                          getMimeTypeByURL(chosen.filename().string()));
  if (!offer) return false;
  // The receiver may be reached again: the server follows the current receiver.
  auto device = env_.currentDevice ? env_.currentDevice() : nullptr;
  if (device) server_->setAllowedPeer(device->mHostIp);
  // The server holds the offer before the command goes out, since the receiver may ask for the
  // file at once. A false return from here on leaves the offer and the global path in place.
  server_->setOffer(offer);
  krlink::KorviaGlobal::setSharedFilePath(offer->publishedPath);
  if (!env_.commandChannelOpen || !env_.commandChannelOpen()) return false;
  if (offer->publishedPath.empty() || offer->mimeType.empty()) return false;
  env_.sendOpenFile(offer->publishedPath, offer->mimeType);
  return true;
}

std::optional<FileSharingModel::IncomingOffer> FileSharingModel::requestShareFile(
    const nlohmann::json& message) {
  // A missing key or a value that is not a string becomes an empty string, so an odd message does
  // not throw here.
  auto text = [&](const char* key) {
    auto it = message.find(key);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  IncomingOffer offer{text("requestShareFile"), text("name"), text("mime")};
  // The receiver decides how many offers come: their lines go through the channel's limit.
  auto& lines = krlink::ConnectManage::sharedConnectManage();
  // No suffix means the line is not logged; the offer is handled the same either way.
  if (auto suffix = lines.mayLogPeerLine("file offer")) {
    std::printf("server share file name = %s, url = %s, mime = %s%s\n",
                foundation::logSafeText(offer.name).c_str(),
                foundation::logSafeText(offer.url).c_str(),
                foundation::logSafeText(offer.mime).c_str(), suffix->c_str());
  }
  auto device = env_.currentDevice ? env_.currentDevice() : nullptr;
  // Without a current device there is no address to compare with, so the offer is refused too.
  if (!device || !isAllowedOfferURL(offer.url, device->mHostIp)) {
    if (auto suffix = lines.mayLogPeerLine("file offer refused")) {
      KLOG_WARN("file offer refused: its address is not on the connected receiver%s",
                suffix->c_str());
    }
    buttonClickEvent(0);
    return std::nullopt;
  }
  // An empty name skips this step, so the caller can still tell that none was sent.
  if (!offer.name.empty()) offer.name = safeBaseName(offer.name);
  return offer;
}

// Carries both the user's answer and the automatic refusal from requestShareFile().
void FileSharingModel::buttonClickEvent(int64_t answer) {
  if (env_.replyShareFile) env_.replyShareFile(answer);
}

void FileSharingModel::downloadStatChanged(int64_t status) {
  if (env_.shareFileStatus) env_.shareFileStatus(status);
}

}  // namespace krfiles
