/*
 * Asks the update service whether a newer package exists and tells the rest of the program through
 * notifications. getSoftwareUpdate gathers the query, sends it on a background queue and brings
 * the outcome back to the main queue, where handleReply has actionForReply decide what to
 * announce. The package address is kept in updateURL_ until UpdateSoftware hands it to a driver,
 * so a check must have found an update before an install can start.
 */
#include "services/UpdateController.h"

#include <algorithm>
#include <cctype>

#include "link/KorviaGlobal.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/JsonNumber.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PeerDocumentLimits.h"
#include "platform/foundation/ProcessInfo.h"
#include "services/KRBasicUpdateDriver.h"
#include "services/KRUpdateHttp.h"

namespace korvia {

namespace {
// Posts on the thread it is called from and does no queue change itself; getSoftwareUpdate meets
// the main-queue rule by wrapping its calls in main-queue blocks.
void postOnMain(const std::string& name, std::any object = {}, foundation::UserInfo info = {}) {
  foundation::NotificationCenter::defaultCenter().post(name, std::move(object), std::move(info));
}
}  // namespace

// The settings are read at the first call, so later changes to them don't reach this instance.
UpdateController& UpdateController::shared() {
  static UpdateController controller(KRUpdateConfig::fromDefaults());
  return controller;
}

UpdateController::UpdateController(KRUpdateConfig config) : config_(std::move(config)) {}

UpdateController::~UpdateController() { *alive_ = false; }

// "%" passes unchanged, so an address that is already escaped isn't escaped twice: "%20" stays,
// while a blank becomes "%20". Bytes are taken as unsigned to keep the table index in range: 0xC3
// gives 12 and 3, hence "%C3".
std::string UpdateController::encodeQueryAllowed(const std::string& url) {
  // Unreserved characters, sub-delimiters, ":" "@" "/" "?" and "%".
  static const std::string allowed = "-._~!$&'()*+,;=:@/?%";
  std::string out;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : url) {
    if (std::isalnum(c) || allowed.find(char(c)) != std::string::npos) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::optional<nlohmann::json> UpdateController::readReply(const std::string& body,
                                                          std::string& error) {
  if (!foundation::jsonWithinLimits(body)) {
    // The reply is copied and printed later, one stack frame per level of nesting.
    error = "the reply nests deeper or expands further than any update reply";
    return std::nullopt;
  }
  // With exceptions turned off, malformed text gives a discarded value instead of throwing. Arrays
  // and plain values are refused too, as the later steps look up members by name.
  auto reply = nlohmann::json::parse(body, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) {
    error = "the reply is no JSON object";
    return std::nullopt;
  }
  return reply;
}

// Decides what a reply leads to without changing any state. Only a JSON true in needUpdate counts;
// 1 or "true" means no update. For type 1, needUpdate true, a package "a b.zip" and updateFlag 2
// give the address "a%20b.zip", immediate set, the default text and "popUpdateDialog". A type
// other than 0 or 1 still gets the address but no notification.
UpdateController::ReplyAction UpdateController::actionForReply(const nlohmann::json& reply,
                                                               int type,
                                                               const std::string& defaultText) {
  ReplyAction action;
  if (!reply.is_object()) return action;
  auto needUpdate = reply.find("needUpdate");
  bool need = needUpdate != reply.end() && needUpdate->is_boolean() && needUpdate->get<bool>();
  if (!need) {
    if (type == 1) action.notification = "noNeedUpdate";
    return action;
  }
  auto package = reply.find("packageUrl");
  if (package == reply.end() || !package->is_string() || package->get<std::string>().empty()) {
    return action;  // an update without a package address is ignored
  }
  action.packageUrl = encodeQueryAllowed(package->get<std::string>());
  auto flag = reply.find("updateFlag");
  // A missing flag, or one checkedInteger gives nothing for, counts as 0 and so is not immediate;
  // 2 is the lowest value that is.
  int64_t updateFlag =
      flag != reply.end() ? foundation::checkedInteger(*flag).value_or(0) : int64_t{0};
  action.immediate = updateFlag >= 2;
  auto info = reply.find("updateInfo");
  if (info != reply.end() && info->is_string() && !info->get<std::string>().empty()) {
    action.text = info->get<std::string>();
  } else {
    action.text = defaultText;
  }
  if (type == 0) action.notification = "app_popUpdateDialog";
  if (type == 1) action.notification = "popUpdateDialog";
  return action;
}

// Brings the values into the form that is sent: a model "Box12,1" becomes "Box12 1", and a MAC
// address "0a:1b:2c:3d:4e:5f" becomes "0A1B2C3D4E5F". An unknown language is sent as "en".
std::vector<std::pair<std::string, std::string>> UpdateController::queryFields() const {
  std::string model = krlink::KorviaGlobal::machineModel();
  std::replace(model.begin(), model.end(), ',', ' ');
  std::string mac = krlink::KorviaGlobal::getMineMacAddress();
  mac.erase(std::remove(mac.begin(), mac.end(), ':'), mac.end());
  std::transform(mac.begin(), mac.end(), mac.begin(),
                 [](unsigned char c) { return char(std::toupper(c)); });
  std::string locale = krlink::KorviaGlobal::getLanguage().value_or("en");
  return {{"app_key", config_.appKey}, {"version_code", foundation::ProcessInfo::appVersion()},
          {"serial", config_.serial},  {"model", model},
          {"platform", "Linux"},       {"signature", config_.signature},
          {"locale", locale},          {"mac_address", mac}};
}

// The outcome comes later as a notification, even when no service is configured, so callers have
// one path to handle. The blocks hold alive weakly and test it on the main queue, which prevents a
// late reply from reaching a destroyed controller; this relies on the controller being destroyed
// on that queue.
void UpdateController::getSoftwareUpdate(int type) {
  std::weak_ptr<bool> alive = alive_;
  if (!config_.configured()) {
    // Nothing was asked, so nothing failed to answer: the outcome says there is no service.
    KLOG_WARN("update check skipped: no update service is configured");
    foundation::DispatchQueue::main().async([alive] {
      if (alive.lock()) postOnMain("update_requestFail", {}, {{kNotConfiguredKey, true}});
    });
    return;
  }
  std::string url = config_.queryURL();
  // The query and the certificate path are copied before the queue change, so the background block
  // needn't read config_.
  std::string body = KRUpdateHttp::formEncode(queryFields());
  std::string caFile = config_.caFile;
  foundation::DispatchQueue::global().async([this, alive, type, url, body, caFile] {
    KRUpdateHttp::Result result = KRUpdateHttp::post(url, body, caFile, kQueryTimeoutSeconds);
    std::optional<nlohmann::json> reply;
    // Starts as the transport error. If that is empty and the status is outside 200 to 299, the
    // status becomes the text, as in "HTTP status 503".
    std::string error = result.error;
    if (result.ok()) {
      reply = readReply(result.body, error);
    } else if (error.empty()) {
      error = "HTTP status " + std::to_string(result.status);
    }
    foundation::DispatchQueue::main().async([this, alive, type, reply, error] {
      if (alive.lock()) handleReply(type, reply, error);
    });
  });
}

// An empty reply stands for any failure on the way; the error text goes to the log only, and
// listeners get the bare notification.
void UpdateController::handleReply(int type, const std::optional<nlohmann::json>& reply,
                                   const std::string& error) {
  if (!reply) {
    KLOG_ERROR("update query failed: %s", error.c_str());
    bootCheck_ = false;
    postOnMain("update_requestFail");
    return;
  }
  // The reply is logged without the package address.
  nlohmann::json shown = *reply;
  // Only the copy is changed, since actionForReply still needs the real address from the reply.
  if (shown.contains("packageUrl")) shown["packageUrl"] = "(address)";
  KLOG_INFO("update reply: %s", shown.dump().c_str());
  ReplyAction action = actionForReply(*reply, type, defaultText_);
  if (action.packageUrl) {
    KLOG_INFO("an update is available");
    updateURL_ = *action.packageUrl;
    if (action.immediate) KLOG_INFO("need update immediately... (asking the user first)");
  } else if (auto need = reply->find("needUpdate");
             need == reply->end() || !need->is_boolean() || !need->get<bool>()) {
    // A reply that announces an update without a usable address gets neither this line nor a
    // notification.
    KLOG_INFO("no need to update...");
  }
  if (!action.notification) return;
  foundation::UserInfo info;
  // The key is present only with an update, so listeners to "noNeedUpdate" get no immediate value.
  if (action.packageUrl) info[kImmediateKey] = action.immediate;
  if (action.packageUrl) {
    postOnMain(*action.notification, action.text, info);
  } else {
    postOnMain(*action.notification);
  }
}

// Without an address kept by handleReply this only logs. Otherwise a new driver takes the place of
// the one in driver_ and starts the download.
void UpdateController::UpdateSoftware() {
  if (updateURL_.empty()) {
    KLOG_WARN("no update to install");
    return;
  }
  driver_ = KRBasicUpdateDriver::create(config_);
  driver_->downloadUpdate(updateURL_);
}

}  // namespace korvia
