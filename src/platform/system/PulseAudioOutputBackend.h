#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/system/AudioOutputBackend.h"
#include "platform/system/AudioOutputGuard.h"
#include "platform/system/PulseConnection.h"
#include "platform/system/SoundServerWatch.h"

namespace sys {

// The PulseAudio sound server (or anything that speaks its protocol), through its client library
// in this process (PulseConnection): the sound switch at a share's start and stop takes a few
// milliseconds however busy the machine is, where a client program started per request took
// seconds. Devices are the server's sinks, named by their sink names; a device's id is the
// sink's index + 1, since 0 means "no device". The server is the one the environment names
// (PULSE_SERVER, XDG_RUNTIME_DIR).
//
// These calls run on the caller's thread (the program makes them on the sound server's queue,
// sys::soundServerQueue, never on the main thread), so a server that stopped answering holds the
// requests behind one: a request waits at most `replyLimit` (about as long as a user waits for
// a share to start before taking it as stuck), and after one went unanswered every call fails
// at once, without asking, until that server has answered after all (or gone away).
class PulseAudioOutputBackend final : public AudioOutputBackend {
 public:
  static constexpr std::chrono::milliseconds kReplyLimit{10'000};
  explicit PulseAudioOutputBackend(std::chrono::milliseconds replyLimit = kReplyLimit);
  ~PulseAudioOutputBackend() override;

  // True when a server answers.
  bool isAvailable();
  // Whether a server is there that left a request unanswered (stopped, deadlocked) and has not
  // answered since.
  bool leftUnanswered();

  std::optional<std::vector<AudioDevice>> devices() override;
  std::optional<uint32_t> defaultOutputDevice() override;
  bool setDefaultOutputDevice(uint32_t id) override;

  // Virtual devices are modules of the server whose arguments carry this program's mark
  // ("korvia.virtual_device=1" among the device's properties), so that a later run finds what a
  // killed one left. A virtual output device is a 44.1 kHz stereo null sink; the sink that was
  // the default when it was made is recorded beside the mark ("korvia.restore_sink").
  // While it exists a guard process (AudioOutputGuard) watches over it: if this process ends
  // without removing it, the guard does, and the default output goes back as below.
  bool createVirtualOutputDevice(const std::string& name) override;
  int removeVirtualOutputDevice(const std::string& name) override;
  // Through one connection held open while observed (SoundServerWatch). At a loss the guards
  // of the devices that went with the server are let go first: a guard left to act would take
  // the module of the same number on the new server, which may be this program's new device.
  std::shared_ptr<void> watch(std::function<void(SoundServerChange)> onChange) override;
  // What a module's argument says of a virtual output device: whether it is this program's
  // device `name`, and the sink to go back to when it is removed while the default (empty when
  // none was recorded).
  static bool isOwnVirtualOutput(std::string_view argument, std::string_view name);
  static std::string restoreSinkOf(std::string_view argument);

  // A microphone other programs can pick: a null sink `feedSink` (this program plays into it)
  // and a source `source` remapped from the sink's monitor. Either both are made or neither.
  bool createVirtualInputDevice(const std::string& source, const std::string& feedSink,
                                const std::string& description);
  // Removes the source, then its feed sink (also what a killed run left). Returns how many
  // modules went.
  int removeVirtualInputDevice(const std::string& source, const std::string& feedSink);

  using Module = PulseConnection::Module;
  std::optional<std::vector<Module>> modules();
  // The default sink's name; none when it can't be read.
  std::optional<std::string> defaultSinkName();

 private:
  // A connection to the server; none when it cannot be reached, or while a request it left
  // unanswered is still unanswered.
  std::unique_ptr<PulseConnection> connect();
  // The end of a call's connection; one whose request went unanswered is kept to learn when
  // the server answers again.
  void done(std::unique_ptr<PulseConnection> connection);
  // `request` asked on a connection of its own; an empty answer when the server can't be reached.
  template <typename Request>
  auto ask(Request request) -> decltype(request(std::declval<PulseConnection&>())) {
    auto server = connect();
    if (!server) return {};
    auto answer = request(*server);
    done(std::move(server));
    return answer;
  }
  std::optional<uint32_t> makeNullSink(const std::string& name);
  std::optional<uint32_t> loadModule(const std::string& module, const std::string& argument);
  // Unloads this program's modules of `kind` whose device is `name`; returns the indexes of
  // those unloaded.
  std::vector<uint32_t> unloadMarked(const std::string& kind, const std::string& nameKey,
                                     const std::string& name);

  const std::chrono::milliseconds replyLimit_;
  std::mutex unansweredMutex_;
  std::unique_ptr<PulseConnection> unanswered_;
  struct Guards {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<AudioOutputGuard>> byDevice;
    // The devices went with their server: the guards end without touching anything.
    void releaseAll();
  };
  const std::shared_ptr<Guards> guards_ = std::make_shared<Guards>();
  std::mutex watchMutex_;
  std::shared_ptr<SoundServerWatch> watch_;  // made on first use
};

}  // namespace sys
