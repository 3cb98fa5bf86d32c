#pragma once

#include <atomic>
#include <memory>
#include <optional>

namespace foundation {
class DispatchQueue;
class Timer;
}  // namespace foundation

namespace korvia {

// Answers whether this program may use location services. Status values as the system gives
// them: 0 not determined, 1 restricted, 2 denied, 3 authorised; anything else is unknown.
class LocationAuthorizationProvider {
 public:
  virtual ~LocationAuthorizationProvider() = default;
  virtual int authorizationStatus() = 0;
  // Asks for one location (this is what makes a system prompt while undetermined).
  virtual void requestLocation() {}
};

// Linux ties no network name to a location permission: always authorised.
class AuthorizedLocationProvider : public LocationAuthorizationProvider {
 public:
  int authorizationStatus() override { return 3; }
};

// Follows the location authorisation once a second for the life of the process and posts
// "locationAuthorizeChanged" (no object, main queue) once per change of the status. Status:
// -1 not yet determined, 0 denied or restricted, 1 authorised.
class KRLocationServer {
 public:
  static constexpr double kPollSeconds = 1.0;

  // The process-wide server, created (and its poll started) on first use.
  static KRLocationServer& getInstance();
  // The process-wide server's status; -1 before it exists.
  static int getLocationServerStatus();
  // Replaces the provider the process-wide server will be made with (before getInstance).
  static void setDefaultProvider(std::shared_ptr<LocationAuthorizationProvider> provider);

  explicit KRLocationServer(std::shared_ptr<LocationAuthorizationProvider> provider);
  ~KRLocationServer();
  KRLocationServer(const KRLocationServer&) = delete;
  KRLocationServer& operator=(const KRLocationServer&) = delete;

  // Starts the poll on its own queue: one round before it returns, then one every second.
  void start();
  void stop();
  int status() const { return status_.load(); }
  // One round of the poll (tests call it through the clock).
  void poll();

  // The tip is shown unless location use is authorised.
  static bool shouldShowLocationTip(int status) { return status <= 0; }
  // The system's status mapped onto -1, 0, 1; none for a status not known.
  static std::optional<int> mapStatus(int systemStatus);

 private:
  std::shared_ptr<LocationAuthorizationProvider> provider_;
  std::shared_ptr<foundation::DispatchQueue> queue_;
  std::shared_ptr<foundation::Timer> timer_;
  std::atomic<int> status_{-1};
  std::atomic<int> announced_{-1};
};

}  // namespace korvia
