#pragma once

#include <functional>
#include <memory>
#include <string>

#include "services/LocalNetworkAccess.h"

namespace korvia {

// The service advertisement and browse that provoke the system's local-network decision. The
// probe calls start and cancel on the main queue; the back end reports its events through the
// handlers it was given, on the main queue.
class KRLocalNetworkBackend {
 public:
  enum class ListenerState { Ready, Failed };
  enum class BrowserState { Ready, Failed, Waiting };
  struct Handlers {
    std::function<void(ListenerState)> listenerState;
    // Waiting carries whether the browser waits with an error (access denied).
    std::function<void(BrowserState, bool withError)> browserState;
    std::function<void()> browseResultsChanged;
  };

  virtual ~KRLocalNetworkBackend() = default;
  // A listener on any port advertising serviceName of serviceType (incoming connections are
  // ignored), and a browser for serviceType.
  virtual void startListener(const std::string& serviceName, const std::string& serviceType,
                             Handlers handlers) = 0;
  virtual void startBrowser(const std::string& serviceType, Handlers handlers) = 0;
  virtual void cancelBrowser() = 0;
  virtual void cancelListener() = 0;
};

// Finds out at start-up whether local-network access is allowed: advertises a service of its
// own and browses for its type. Seeing its own service proves access; a browser waiting with an
// error means access is denied; after 3 s without an answer access stays assumed. Systems that
// ask no such permission (Linux) grant access at once. Everything runs on the main queue.
class KRLocalNetworkProbe : public std::enable_shared_from_this<KRLocalNetworkProbe> {
 public:
  static constexpr const char* kServiceType = "_check._tcp";
  static constexpr double kTimeoutSeconds = 3.0;

  // permissionRequired: whether the system asks the user for local-network access at all.
  static std::shared_ptr<KRLocalNetworkProbe> create(std::shared_ptr<KRLocalNetworkBackend> backend,
                                                     bool permissionRequired);

  // Start-up: runs the probe where the permission exists, else grants access at once.
  void triggerLocalNetworkPrivacyAlert();
  void startLocalNetworkCheck();
  void cleanupLocalNetworkCheck();
  bool isProbing() const { return listening_ || browsing_; }

 private:
  KRLocalNetworkProbe(std::shared_ptr<KRLocalNetworkBackend> backend, bool permissionRequired);
  void onListenerState(KRLocalNetworkBackend::ListenerState state);
  void onBrowserState(KRLocalNetworkBackend::BrowserState state, bool withError);
  void onBrowseResultsChanged();
  void onTimeout();

  std::shared_ptr<KRLocalNetworkBackend> backend_;
  bool permissionRequired_;
  bool listening_ = false;
  bool browsing_ = false;
  uint64_t generation_ = 0;  // events of an earlier probe are ignored
};

// A fresh random UUID string in upper case ("XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX").
std::string makeUuidString();

}  // namespace korvia
