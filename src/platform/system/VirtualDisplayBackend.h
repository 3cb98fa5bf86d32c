#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sys {

struct VirtualDisplayMode {
  int width = 0;
  int height = 0;
  double refreshRate = 60;
};

struct VirtualDisplayDescriptor {
  std::string name;
  int maxPixelsWide = 0;
  int maxPixelsHigh = 0;
  int widthMillimetres = 0;
  int heightMillimetres = 0;
  uint32_t productId = 0;
  uint32_t vendorId = 0;
  uint32_t serialNumber = 0;
};

struct VirtualDisplaySettings {
  int hiDPI = 0;
  std::vector<VirtualDisplayMode> modes;
};

// Display reconfiguration flags, as the reconfiguration callbacks report them.
enum DisplayReconfigurationFlags : uint32_t {
  kDisplayBeginConfigurationFlag = 0x1,
  kDisplaySetModeFlag = 0x8,
  kDisplayAddFlag = 0x10,
  kDisplayRemoveFlag = 0x20,
  kDisplayEnabledFlag = 0x100,
  kDisplayDesktopShapeChangedFlag = 0x1000,
};

// A created virtual display; destroying it removes the display.
class VirtualDisplay {
 public:
  virtual ~VirtualDisplay() = default;
  virtual uint32_t displayId() const = 0;
  virtual bool applySettings(const VirtualDisplaySettings& settings) = 0;
};

struct DisplayIdentity {
  uint32_t vendor = 0;
  uint32_t model = 0;
};

// Creates virtual displays and reports every display's reconfigurations (added, removed, mode
// changed) to the registered callbacks, on a thread of the back end.
class VirtualDisplayBackend {
 public:
  using ReconfigurationCallback = std::function<void(uint32_t displayId, uint32_t flags)>;
  virtual ~VirtualDisplayBackend() = default;
  // Null when the system refuses.
  virtual std::unique_ptr<VirtualDisplay> create(const VirtualDisplayDescriptor& descriptor) = 0;
  virtual uint64_t addReconfigurationCallback(ReconfigurationCallback callback) = 0;
  virtual void removeReconfigurationCallback(uint64_t token) = 0;
  virtual DisplayIdentity identity(uint32_t displayId) = 0;
  // Width and height of the display's current mode, or nothing.
  virtual std::optional<std::pair<double, double>> currentModeSize(uint32_t displayId) = 0;
};

// XRandR: the virtual display is a monitor over an extra region of the X screen, to the right
// of the existing monitors (the screen is enlarged when the server allows). Null without an
// X server.
std::shared_ptr<VirtualDisplayBackend> createXRandrVirtualDisplayBackend(
    const std::string& displayName = {});

}  // namespace sys
