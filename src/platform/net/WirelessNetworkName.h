#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace net {

// Follows the name (SSID) of the Wi-Fi network this machine is associated with, as
// NetworkManager reports it on the system bus (reading it needs no privilege): the first Wi-Fi
// device (DeviceType 2) with an ActiveAccessPoint, that access point's Ssid. Nothing when
// NetworkManager does not run, no Wi-Fi device is associated, or the bus cannot be reached.
//
// One connection to the system bus for the watch's whole life, on a thread of the watch's own
// (the bus is never asked anything on the thread that starts or reads the watch, which is the
// window's): it reads the name once, then follows NetworkManager's owner (NameOwnerChanged),
// its devices coming and going (DeviceAdded, DeviceRemoved) and the Wi-Fi properties the name
// depends on (PropertiesChanged of ActiveAccessPoint and Ssid), and reads again only when one of
// them changed. A bus that drops the connection is dialled again every kRedialSeconds.
class WirelessNetworkWatch {
 public:
  // The name and the Wi-Fi interface it was read from ("wlan0"; empty without a name).
  struct Reading {
    std::optional<std::string> name;
    std::string interface;
    bool operator==(const Reading&) const = default;
  };
  // Called on the watch's thread after the reading changed.
  using ChangeHandler = std::function<void(const Reading& now)>;
  static constexpr int kRedialSeconds = 10;

  WirelessNetworkWatch();
  ~WirelessNetworkWatch();
  WirelessNetworkWatch(const WirelessNetworkWatch&) = delete;
  WirelessNetworkWatch& operator=(const WirelessNetworkWatch&) = delete;

  // Starts the watch's thread, which connects, reads the present name (told to the handler when
  // it names a network: before it there was none) and then follows it. Once. Returns at once.
  void start(ChangeHandler changed = nullptr);
  // Ends the thread, also while the bus has not answered yet.
  void stop();
  // Returns once the first reading after start() is made or given up (tests, diagnosis).
  void waitForFirstReading() const;

  std::optional<std::string> name() const;
  Reading reading() const;
  // Connections to the bus made so far, for diagnosis.
  int connectionsMade() const { return connections_; }

 private:
  struct Bus;
  void run();
  bool connect();
  // Reads the name anew (when NetworkManager runs); tells the handler of a change if asked to.
  void refresh(bool report);

  mutable std::mutex mutex_;
  mutable std::condition_variable firstReading_;
  bool firstReadingMade_ = false;
  Reading reading_;
  ChangeHandler changed_;
  std::unique_ptr<Bus> bus_;  // the watch's thread's once started
  std::atomic<int> connections_{0};
  int wake_ = -1;
  std::thread thread_;
};

}  // namespace net
