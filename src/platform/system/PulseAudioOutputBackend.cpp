/*
 * Lists the sound server's sinks, switches the default one, and makes and removes virtual devices
 * as server modules. Requests go through ask(), which opens a connection, runs the request and
 * hands the connection to done(); one that went unanswered is parked there and makes connect()
 * fail until it answers. Virtual devices are recognised by the text of their module arguments, so
 * what makeNullSink() writes must match what isMarked() and restoreSinkOf() read. Output devices
 * also have a guard, kept by device name and shared with the watch callback, which lets the guards
 * go.
 */
#include "platform/system/PulseAudioOutputBackend.h"

#include <algorithm>

#include "platform/foundation/Log.h"

namespace sys {
namespace {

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
// Unlike a name, a description may be empty or hold spaces and '=', since it is placed between
// single quotes.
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

PulseAudioOutputBackend::PulseAudioOutputBackend(std::chrono::milliseconds replyLimit)
    : replyLimit_(replyLimit) {}

// A device still there when the back end goes is left to its guard, which removes it now.
PulseAudioOutputBackend::~PulseAudioOutputBackend() = default;

std::unique_ptr<PulseConnection> PulseAudioOutputBackend::connect() {
  {
    // The lock is held for this block only, because done() takes the same mutex further down and
    // would deadlock.
    std::lock_guard lock(unansweredMutex_);
    if (unanswered_) {
      if (!unanswered_->answersAgain()) return nullptr;
      unanswered_.reset();
      KLOG_INFO("audio output: the sound server answers again");
    }
  }
  // Where no server runs, the client library may start one as its command-line client would.
  auto connection = std::make_unique<PulseConnection>("korvia", replyLimit_, true);
  if (connection->connect()) return connection;
  done(std::move(connection));
  return nullptr;
}

void PulseAudioOutputBackend::done(std::unique_ptr<PulseConnection> connection) {
  // A connection that merely failed, or whose request was answered, is dropped here. Only an
  // unanswered one is kept, and connect() then consults it before opening another.
  if (!connection || !connection->unanswered()) return;
  KLOG_WARN(
      "audio output: the sound server did not answer within %lld ms; not asked again "
      "until it has answered",
      static_cast<long long>(replyLimit_.count()));
  std::lock_guard lock(unansweredMutex_);
  unanswered_ = std::move(connection);
}

bool PulseAudioOutputBackend::isAvailable() { return connect() != nullptr; }

bool PulseAudioOutputBackend::leftUnanswered() {
  std::lock_guard lock(unansweredMutex_);
  return unanswered_ != nullptr;
}

std::optional<std::vector<AudioDevice>> PulseAudioOutputBackend::devices() {
  auto sinks = ask([](PulseConnection& server) { return server.sinks(); });
  if (!sinks) return std::nullopt;
  std::vector<AudioDevice> list;
  for (const auto& sink : *sinks) {
    // Index + 1 would wrap to 0 for this value, and 0 stands for no device.
    if (sink.index == UINT32_MAX) continue;
    list.push_back({sink.index + 1, sink.name});
  }
  return list;
}

std::optional<uint32_t> PulseAudioOutputBackend::defaultOutputDevice() {
  std::optional<std::string> name;
  auto sinks = ask([&](PulseConnection& server) {
    name = server.defaultSink();
    // A default name that can't be read ends the request with no answer, so *name below is only
    // read when it is set.
    return name ? server.sinks() : std::nullopt;
  });
  if (!sinks) return std::nullopt;
  for (const auto& sink : *sinks) {
    if (sink.name == *name && sink.index != UINT32_MAX) return sink.index + 1;
  }
  // Both answers were read but no listed sink has the default's name: that is 0, as opposed to no
  // value when the server could not be asked.
  return 0u;
}

bool PulseAudioOutputBackend::setDefaultOutputDevice(uint32_t id) {
  // Without this check, id 0 would match a sink of index UINT32_MAX, whose index + 1 wraps to 0.
  if (id == 0) return false;
  return ask([id](PulseConnection& server) {
    for (const auto& sink : server.sinks().value_or(std::vector<PulseConnection::Sink>{})) {
      // Sinks are looked up again by index because the server is given a name: id 4 selects the
      // sink of index 3. An id whose sink has gone gives false.
      if (sink.index + 1 == id) return server.setDefaultSink(sink.name);
    }
    return false;
  });
}

std::optional<std::vector<PulseAudioOutputBackend::Module>> PulseAudioOutputBackend::modules() {
  return ask([](PulseConnection& server) { return server.modules(); });
}

std::optional<std::string> PulseAudioOutputBackend::defaultSinkName() {
  return ask([](PulseConnection& server) { return server.defaultSink(); });
}

std::optional<uint32_t> PulseAudioOutputBackend::loadModule(const std::string& module,
                                                            const std::string& argument) {
  return ask([&](PulseConnection& server) { return server.loadModule(module, argument); });
}

std::optional<uint32_t> PulseAudioOutputBackend::makeNullSink(const std::string& name) {
  if (!plainName(name)) return std::nullopt;
  std::string properties = "device.description=" + name + " " + kMark;
  // The default is read before the module is loaded, so that it is the user's sink and not the new
  // one. It is left out when it can't be read, isn't a plain name or is this very device; removal
  // then has nothing to switch back to.
  if (auto current = defaultSinkName(); current && plainName(*current) && *current != name) {
    properties += std::string(" ") + kRestoreKey + *current;
  }
  // sink_name comes first and is followed by a space, as isMarked() requires. The properties sit
  // between double quotes, which is why names may contain none.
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
  std::unique_ptr<AudioOutputGuard> before;
  {
    // Only the exchange is done under the lock; the old guard is released after it.
    std::lock_guard lock(guards_->mutex);
    before = std::exchange(guards_->byDevice[name], std::move(guard));
  }
  // A guard still there watched a device of that name on a server that has gone since: its
  // module number may be the new device's.
  if (before) before->release();
  return true;
}

void PulseAudioOutputBackend::Guards::releaseAll() {
  std::map<std::string, std::unique_ptr<AudioOutputGuard>> gone;
  {
    // The map is emptied under the lock and the guards are released outside it, so other users of
    // the map don't wait for them. A guard added meanwhile stays in the map.
    std::lock_guard lock(mutex);
    gone.swap(byDevice);
  }
  for (auto& [device, guard] : gone) {
    if (guard) guard->release();
  }
}

std::shared_ptr<void> PulseAudioOutputBackend::watch(
    std::function<void(SoundServerChange)> onChange) {
  std::lock_guard lock(watchMutex_);
  if (!watch_) {
    // The callback holds the guards weakly: it does not keep them alive, and does nothing once
    // they are gone with the back end. One watch serves all observers.
    watch_ = SoundServerWatch::create([guards = std::weak_ptr<Guards>(guards_)] {
      if (auto g = guards.lock()) g->releaseAll();
    });
  }
  return watch_->observe(std::move(onChange));
}

std::vector<uint32_t> PulseAudioOutputBackend::unloadMarked(const std::string& kind,
                                                            const std::string& nameKey,
                                                            const std::string& name) {
  // Everything runs on one connection. An unreachable server gives an empty list, the same as
  // finding no module.
  return ask([&](PulseConnection& server) {
    std::vector<uint32_t> removed;
    std::optional<std::string> currentDefault;
    for (const Module& m : server.modules().value_or(std::vector<Module>{})) {
      if (m.name != kind || !isMarked(m.argument, nameKey, name)) continue;
      // Unloading the default sink leaves the server to pick another; the one that was the
      // default before this device was made is what the user had chosen.
      if (kind == "module-null-sink") {
        // The default is asked for once, at the first matching null sink. A failed read is stored
        // as an empty name, which matches no device, so it is not asked for again.
        if (!currentDefault) currentDefault = server.defaultSink().value_or("");
        const std::string restore = restoreSinkOf(m.argument);
        // The switch comes before the unload, while this sink is still the default. If the
        // recorded sink can't be set, the module is unloaded all the same.
        if (*currentDefault == name && !restore.empty() && server.setDefaultSink(restore)) {
          KLOG_INFO("audio output: default output back on %s", restore.c_str());
          *currentDefault = restore;
        }
      }
      if (server.unloadModule(m.index)) {
        KLOG_INFO("audio output: virtual device %s removed (module %u)", name.c_str(), m.index);
        removed.push_back(m.index);
      }
    }
    return removed;
  });
}

int PulseAudioOutputBackend::removeVirtualOutputDevice(const std::string& name) {
  if (!plainName(name)) return 0;
  // This can remove several modules, for example one left by a killed run besides the current one.
  const auto removed = unloadMarked("module-null-sink", "sink_name=", name);
  std::unique_ptr<AudioOutputGuard> guard;
  {
    std::lock_guard lock(guards_->mutex);
    if (auto it = guards_->byDevice.find(name); it != guards_->byDevice.end()) {
      guard = std::move(it->second);
      guards_->byDevice.erase(it);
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
  // The feed sink has to exist first, since the source names its monitor as master. A feedSink
  // that isn't a plain name is refused in makeNullSink(). No guard is started for this pair.
  if (!makeNullSink(feedSink)) return false;
  auto index =
      loadModule("module-remap-source", "source_name=" + source + " master=" + feedSink +
                                            ".monitor source_properties=\"device.description='" +
                                            description + "' " + kMark + "\"");
  if (!index) {
    KLOG_WARN("audio output: the sound server made no source %s", source.c_str());
    // Takes back the sink just made, so that a failure leaves no half of the pair.
    removeVirtualOutputDevice(feedSink);
    return false;
  }
  KLOG_INFO("audio output: source %s made (module %u)", source.c_str(), *index);
  return true;
}

int PulseAudioOutputBackend::removeVirtualInputDevice(const std::string& source,
                                                      const std::string& feedSink) {
  if (!plainName(source)) return 0;
  // The source is unloaded in this statement, before the sink whose monitor it reads. Its kind is
  // not a null sink, so the default output is left alone until the feed sink's turn.
  const auto removed = unloadMarked("module-remap-source", "source_name=", source);
  return static_cast<int>(removed.size()) + removeVirtualOutputDevice(feedSink);
}

}  // namespace sys
