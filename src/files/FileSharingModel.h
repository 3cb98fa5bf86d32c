#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "files/KRFileSharePublishing.h"
#include "files/KRFileShareServer.h"
#include "link/Device.h"

namespace krfiles {

// The connected screen's file sharing without its widgets: the file server's life, offering a
// chosen file to the receiver, and checking a file the receiver offers before the user sees it.
// Main thread only.
class FileSharingModel {
 public:
  // What the model sends and reads; live() binds the receiver link, tests record.
  struct Environment {
    // The "Openfile" text command; the model sends it only with a path and a type.
    std::function<void(const std::string& path, const std::string& mime)> sendOpenFile;
    // Whether the text command channel exists.
    std::function<bool()> commandChannelOpen;
    // JSON channel messages "replyShareFile" and "shareFileStatus".
    std::function<void(int64_t)> replyShareFile;
    std::function<void(int64_t)> shareFileStatus;
    // JSON channel "requestCast" (7 asks the moderator to allow a file share).
    std::function<void(int64_t)> requestCast;
    // The current receiver, or null.
    std::function<krlink::DevicePtr()> currentDevice;
    KRFileShareServer::Config serverConfig;
    // Where the running server is announced on the local network; none: it is not announced
    // (live() leaves it out; the application adds Avahi).
    std::function<std::unique_ptr<ServicePublisher>()> makePublisher;
    // The name the announcement carries (this computer's host name by default).
    std::function<std::string()> hostName = localHostName;
  };
  static Environment live();

  // What the file-share button leads to.
  enum class FileShareAction {
    CrossNetworkForbidden,  // warn "FileShare_Cross_Forbid"
    Nothing,                // the chooser is already open
    ModeratorRule,          // the receiver's moderator decides
    OpenChooser,
  };
  static FileShareAction fileShareAction(const krlink::Device* device, bool chooserVisible);

  // The moderator's file-share rule, by the receiver's share model (sendfileModel).
  enum class ModeratedFileShare {
    Forbidden,        // warn "Master_Forbid" / "fileShare_forbid"
    OpenChooser,      // 1, or 2 on a safety-version receiver
    RequestApproval,  // 2: ask with "requestCast" 7 and warn "Master_Request"
    Nothing,          // 3, 4 and any other value
  };
  static ModeratedFileShare moderatedFileShareAction(int32_t sendfileModel, bool safetyVersion);
  // Asks the moderator to allow a file share ("requestCast" 7).
  void requestFileShareApproval();

  // A file the receiver offers, after checking.
  struct IncomingOffer {
    std::string url;
    std::string name;  // a safe base name
    std::string mime;
  };

  explicit FileSharingModel(Environment environment);
  ~FileSharingModel();
  FileSharingModel(const FileSharingModel&) = delete;
  FileSharingModel& operator=(const FileSharingModel&) = delete;

  // Starts the file server for the current receiver; a failure is logged ("Httpserver start
  // error.....") and offers still go out.
  void initHttpServer();
  // At disconnect: the offer is withdrawn and the server stops answering.
  void stopHttpServer();
  KRFileShareServer& httpServer() { return *server_; }
  bool isServerAnnounced() const { return publishing_ && publishing_->isPublished(); }
  krlink::DevicePtr currentDevice() const {
    return env_.currentDevice ? env_.currentDevice() : nullptr;
  }

  // The user chose a file: publish it under a fresh path, remember the path process-wide and
  // tell the receiver. False when the file can't be offered or nothing was sent.
  bool offerFile(const std::filesystem::path& chosen);
  // "*/*" for an extension the table does not know (letter case counts).
  static std::string getMimeTypeByURL(const std::string& url);

  // A "requestShareFile" message. None when the receiver's URL is not an http(s) address on the
  // connected receiver; the offer is then refused at once ("replyShareFile" 0). A missing name
  // or type stays missing (the window then keeps its texts), the URL is required.
  std::optional<IncomingOffer> requestShareFile(const nlohmann::json& message);

  // The receive window's answers, forwarded to the receiver.
  void buttonClickEvent(int64_t answer);
  void downloadStatChanged(int64_t status);

 private:
  Environment env_;
  std::unique_ptr<KRFileShareServer> server_;
  std::unique_ptr<KRFileSharePublishing> publishing_;
};

}  // namespace krfiles
