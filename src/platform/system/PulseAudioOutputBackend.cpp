#include "platform/system/PulseAudioOutputBackend.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <sstream>

#include "platform/foundation/ChildProcess.h"
#include "platform/foundation/Log.h"

namespace sys {
namespace {

constexpr auto kCommandTimeLimit = std::chrono::seconds(5);

// Runs the program with these arguments (no shell) and returns what it wrote to standard
// output; none when it can't be started, fails, or runs past the time limit.
std::optional<std::string> run(const std::vector<std::string>& args) {
  return foundation::runProgram(args, kCommandTimeLimit);
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

constexpr const char* kMark = "korvia.virtual_device=1";
constexpr const char* kRestoreKey = "korvia.restore_sink=";

// Names and descriptions go into a module argument between quotes, and a name must stay one
// token there; anything that could end the quoting is refused rather than escaped.
bool plainName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (c == ' ' || c == '"' || c == '\'' || c == '\\' || c == '=' || c < 0x20) return false;
  }
  return true;
}
bool plainDescription(std::string_view text) {
  for (char c : text) {
    if (c == '"' || c == '\'' || c == '\\' || c < 0x20) return false;
  }
  return true;
}

// The value of `key` in a module argument, up to the next space or quote.
std::string valueAfter(std::string_view argument, std::string_view key) {
  const size_t at = argument.find(key);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = argument.substr(at + key.size());
  return std::string(rest.substr(0, rest.find_first_of(" \"'")));
}

// A module this program loaded for the device `name`: its argument names it first (after
// `nameKey`) and carries the mark.
bool isMarked(std::string_view argument, std::string_view nameKey, std::string_view name) {
  return argument.starts_with(nameKey) && argument.substr(nameKey.size()).starts_with(name) &&
         argument.substr(nameKey.size() + name.size()).starts_with(" ") &&
         argument.find(kMark) != std::string_view::npos;
}

}  // namespace

PulseAudioOutputBackend::PulseAudioOutputBackend(std::string pactl) : pactl_(std::move(pactl)) {}

// A device still there when the back end goes is left to its guard, which removes it now.
PulseAudioOutputBackend::~PulseAudioOutputBackend() = default;

bool PulseAudioOutputBackend::isAvailable() { return run({pactl_, "--", "info"}).has_value(); }

// `pactl list short sinks` prints one sink a line, fields separated by tabs:
//   <index> TAB <name> TAB <driver> TAB <sample spec> TAB <state>
std::optional<std::vector<AudioDevice>> PulseAudioOutputBackend::devices() {
  auto text = run({pactl_, "--", "list", "short", "sinks"});
  if (!text) return std::nullopt;
  std::vector<AudioDevice> list;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    uint32_t index = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + tab, index);
    if (ec != std::errc() || end != line.data() + tab || index == UINT32_MAX) continue;
    const size_t nameEnd = line.find('\t', tab + 1);
    list.push_back(
        {index + 1, line.substr(tab + 1, nameEnd == std::string::npos ? std::string::npos
                                                                      : nameEnd - tab - 1)});
  }
  return list;
}

std::optional<uint32_t> PulseAudioOutputBackend::defaultOutputDevice() {
  auto name = run({pactl_, "--", "get-default-sink"});
  if (!name) return std::nullopt;
  const std::string wanted = trimmed(*name);
  auto list = devices();
  if (!list) return std::nullopt;
  for (const AudioDevice& d : *list) {
    if (d.name == wanted) return d.id;
  }
  return 0u;
}

bool PulseAudioOutputBackend::setDefaultOutputDevice(uint32_t id) {
  if (id == 0) return false;
  auto list = devices();
  if (!list) return false;
  for (const AudioDevice& d : *list) {
    if (d.id == id) return run({pactl_, "--", "set-default-sink", d.name}).has_value();
  }
  return false;
}

// `pactl list short modules` prints one module a line, fields separated by tabs:
//   <index> TAB <module name> TAB <argument> TAB <users>
std::optional<std::vector<PulseAudioOutputBackend::Module>> PulseAudioOutputBackend::modules() {
  auto text = run({pactl_, "--", "list", "short", "modules"});
  if (!text) return std::nullopt;
  std::vector<Module> list;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    Module m;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + tab, m.index);
    if (ec != std::errc() || end != line.data() + tab) continue;
    const size_t nameEnd = line.find('\t', tab + 1);
    m.name =
        line.substr(tab + 1, nameEnd == std::string::npos ? std::string::npos : nameEnd - tab - 1);
    if (nameEnd != std::string::npos) {
      const size_t argEnd = line.find('\t', nameEnd + 1);
      m.argument = line.substr(
          nameEnd + 1, argEnd == std::string::npos ? std::string::npos : argEnd - nameEnd - 1);
    }
    list.push_back(std::move(m));
  }
  return list;
}

std::optional<std::string> PulseAudioOutputBackend::defaultSinkName() {
  auto name = run({pactl_, "--", "get-default-sink"});
  if (!name) return std::nullopt;
  return trimmed(*name);
}

std::optional<uint32_t> PulseAudioOutputBackend::loadModule(const std::string& module,
                                                            const std::string& argument) {
  auto text = run({pactl_, "--", "load-module", module, argument});
  if (!text) return std::nullopt;
  const std::string index = trimmed(*text);
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), value);
  if (ec != std::errc() || end != index.data() + index.size()) return std::nullopt;
  return value;
}

bool PulseAudioOutputBackend::unloadModule(uint32_t index) {
  return run({pactl_, "--", "unload-module", std::to_string(index)}).has_value();
}

std::optional<uint32_t> PulseAudioOutputBackend::makeNullSink(const std::string& name) {
  if (!plainName(name)) return std::nullopt;
  std::string properties = "device.description=" + name + " " + kMark;
  if (auto current = defaultSinkName(); current && plainName(*current) && *current != name) {
    properties += std::string(" ") + kRestoreKey + *current;
  }
  auto index = loadModule("module-null-sink", "sink_name=" + name +
                                                  " format=float32le rate=44100 channels=2"
                                                  " sink_properties=\"" +
                                                  properties + "\"");
  if (!index) {
    KLOG_WARN("audio output: the sound server made no virtual device %s", name.c_str());
    return std::nullopt;
  }
  KLOG_INFO("audio output: virtual device %s made (module %u)", name.c_str(), *index);
  return index;
}

bool PulseAudioOutputBackend::createVirtualOutputDevice(const std::string& name) {
  auto index = makeNullSink(name);
  if (!index) return false;
  // The default output is switched to this device next; whatever ends this process, the guard
  // switches it back.
  auto guard = AudioOutputGuard::start(name, *index);
  std::lock_guard lock(guardsMutex_);
  guards_[name] = std::move(guard);
  return true;
}

std::vector<uint32_t> PulseAudioOutputBackend::unloadMarked(const std::string& kind,
                                                            const std::string& nameKey,
                                                            const std::string& name) {
  std::vector<uint32_t> removed;
  auto list = modules();
  if (!list) return removed;
  std::optional<std::string> currentDefault;
  for (const Module& m : *list) {
    if (m.name != kind || !isMarked(m.argument, nameKey, name)) continue;
    // Unloading the default sink leaves the server to pick another; the one that was the
    // default before this device was made is what the user had chosen.
    if (kind == "module-null-sink") {
      if (!currentDefault) currentDefault = defaultSinkName().value_or("");
      const std::string restore = restoreSinkOf(m.argument);
      if (*currentDefault == name && !restore.empty() &&
          run({pactl_, "--", "set-default-sink", restore})) {
        KLOG_INFO("audio output: default output back on %s", restore.c_str());
        *currentDefault = restore;
      }
    }
    if (unloadModule(m.index)) {
      KLOG_INFO("audio output: virtual device %s removed (module %u)", name.c_str(), m.index);
      removed.push_back(m.index);
    }
  }
  return removed;
}

int PulseAudioOutputBackend::removeVirtualOutputDevice(const std::string& name) {
  if (!plainName(name)) return 0;
  const auto removed = unloadMarked("module-null-sink", "sink_name=", name);
  std::unique_ptr<AudioOutputGuard> guard;
  {
    std::lock_guard lock(guardsMutex_);
    if (auto it = guards_.find(name); it != guards_.end()) {
      guard = std::move(it->second);
      guards_.erase(it);
    }
  }
  // A device that did not go is left to its guard, which tries again now.
  if (guard && std::find(removed.begin(), removed.end(), guard->module()) != removed.end()) {
    guard->release();
  }
  return static_cast<int>(removed.size());
}

bool PulseAudioOutputBackend::isOwnVirtualOutput(std::string_view argument, std::string_view name) {
  return plainName(name) && isMarked(argument, "sink_name=", name);
}

std::string PulseAudioOutputBackend::restoreSinkOf(std::string_view argument) {
  return valueAfter(argument, kRestoreKey);
}

bool PulseAudioOutputBackend::createVirtualInputDevice(const std::string& source,
                                                       const std::string& feedSink,
                                                       const std::string& description) {
  if (!plainName(source) || !plainDescription(description)) return false;
  if (!makeNullSink(feedSink)) return false;
  auto index =
      loadModule("module-remap-source", "source_name=" + source + " master=" + feedSink +
                                            ".monitor source_properties=\"device.description='" +
                                            description + "' " + kMark + "\"");
  if (!index) {
    KLOG_WARN("audio output: the sound server made no source %s", source.c_str());
    removeVirtualOutputDevice(feedSink);
    return false;
  }
  KLOG_INFO("audio output: source %s made (module %u)", source.c_str(), *index);
  return true;
}

int PulseAudioOutputBackend::removeVirtualInputDevice(const std::string& source,
                                                      const std::string& feedSink) {
  if (!plainName(source)) return 0;
  const auto removed = unloadMarked("module-remap-source", "source_name=", source);
  return static_cast<int>(removed.size()) + removeVirtualOutputDevice(feedSink);
}

}  // namespace sys
