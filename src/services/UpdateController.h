#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/KRUpdateConfig.h"

namespace korvia {

class KRBasicUpdateDriver;

// Asks the update service whether a newer version exists (one HTTPS POST with form fields, a
// JSON object back) and turns the answer into notifications for the dialogs:
//   automatic check (type 0): "app_popUpdateDialog", manual check (type 1): "popUpdateDialog",
//   each with the release notes (std::string) as object and user info "immediate" (bool) when
//   the service asks for an update without asking (the dialog then shows despite a snooze);
//   manual check without update: "noNeedUpdate"; failed query: "update_requestFail", which
//   carries user info "notConfigured" (true) when no service is configured to ask.
// No update is installed without the user pressing Update Now, whatever the reply says.
// Replies are handled on the main queue.
class UpdateController {
 public:
  static constexpr double kQueryTimeoutSeconds = 30.0;
  static constexpr const char* kImmediateKey = "immediate";
  static constexpr const char* kNotConfiguredKey = "notConfigured";

  // What one reply asks for.
  struct ReplyAction {
    std::optional<std::string> notification;  // name to post, if any
    std::string text;                         // release notes for the dialog
    bool immediate = false;
    std::optional<std::string> packageUrl;  // stored as the update address
  };
  static ReplyAction actionForReply(const nlohmann::json& reply, int type,
                                    const std::string& defaultText);
  // The service's reply body as a JSON object; none, with the reason in `error`, when it is
  // not one or nests deeper or expands further than any reply (foundation::jsonWithinLimits).
  static std::optional<nlohmann::json> readReply(const std::string& body, std::string& error);
  // The package address as the service gave it, with characters outside those a URL query
  // may hold percent-encoded ("%" is kept, so an address already encoded stays as it is).
  static std::string encodeQueryAllowed(const std::string& url);

  // The process-wide controller, made on first use from the settings.
  static UpdateController& shared();

  explicit UpdateController(KRUpdateConfig config);
  ~UpdateController();

  // Sends the query; type 0 automatic, 1 manual.
  void getSoftwareUpdate(int type);
  // Hands the stored package address to a new update driver.
  void UpdateSoftware();
  const std::string& updateURL() const { return updateURL_; }
  bool bootCheck() const { return bootCheck_; }
  // Release notes when the reply has none (the application sets the localized text).
  void setDefaultUpdateText(std::string text) { defaultText_ = std::move(text); }
  // The query's form fields, in order (tests look at them; never logged).
  std::vector<std::pair<std::string, std::string>> queryFields() const;

 private:
  void handleReply(int type, const std::optional<nlohmann::json>& reply, const std::string& error);

  KRUpdateConfig config_;
  std::string updateURL_;
  bool bootCheck_ = true;
  std::string defaultText_ = "DefaultUpdateLog";
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<KRBasicUpdateDriver> driver_;
};

}  // namespace korvia
