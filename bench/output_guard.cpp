// The sound guard's answer to a sharing program killed by SIGKILL: the time from the kill until
// the guard has made the user's output the default again, removed the virtual device and ended
// (the README's target: within a second); what it left is checked against the server after. Each
// round a child of this program does what sharing does (makes the virtual device, with its
// guard, and moves the default output to it) and is then killed. Against a private PulseAudio with
// null sinks (PULSE_SERVER points at it while it runs), so no desktop's sound is touched. There is
// no anchor to compare with: the figure is the guard's own, and a loaded machine shows in it.
//
// Usage: output_guard [rounds]   (default 10)

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/AudioOutputDevices.h"
#include "platform/system/AudioOutputGuard.h"
#include "platform/system/PulseAudioOutputBackend.h"
#include "support/PrivatePulseServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// The device the child makes, as sharing names it.
constexpr const char* kDevice = "VozeZuvur";

bool deviceThere(sys::PulseAudioOutputBackend& pulse) {
  auto devices = pulse.devices();
  if (!devices) return true;  // the server did not answer: not known to be gone
  return std::any_of(devices->begin(), devices->end(),
                     [](const sys::AudioDevice& d) { return d.name == kDevice; });
}

// One round: the child shares and is killed. The milliseconds until its guard has put the output
// back and ended, or a negative number when it did not within a minute, left the output
// elsewhere, or the round could not start.
double oneRound(const testsupport::PrivatePulseServer& server,
                sys::PulseAudioOutputBackend& pulse) {
  if (!pulse.setDefaultOutputDevice(2)) return -1;  // "Headset": not the server's own fallback
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::close(ready[0]);
    sys::AudioOutputGuard::setProgram(KORVIA_OUTPUT_GUARD);
    sys::setAudioOutputBackend(std::make_shared<sys::PulseAudioOutputBackend>());
    char made = sys::create_virtual_output_device(kDevice) ? 1 : 0;
    sys::set_output_device_by_name(kDevice);
    (void)!::write(ready[1], &made, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char made = 0;
  const bool started = ::read(ready[0], &made, 1) == 1 && made == 1 &&
                       pulse.defaultSinkName().value_or("") == kDevice;
  ::close(ready[0]);
  const auto killed = Clock::now();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  if (!started) return -1;
  // The guard ends once the output is back and the device gone: its end is read off /proc, which
  // costs nothing beside a question to the sound server; what it left is checked after.
  while (Clock::now() - killed < std::chrono::minutes(1)) {
    if (server.processesOf(KORVIA_OUTPUT_GUARD).empty()) {
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - killed).count();
      const bool back = pulse.defaultSinkName().value_or("") == "Headset" && !deviceThere(pulse);
      return back ? ms : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  testsupport::PrivatePulseServer server({"Speakers", "Headset"});
  if (!server.ready()) {
    std::fprintf(stderr, "output_guard: pulseaudio did not start here\n");
    return 1;
  }
  sys::PulseAudioOutputBackend pulse;
  std::vector<double> times;
  int failed = 0;
  for (int i = 0; i < rounds; ++i) {
    const double ms = oneRound(server, pulse);
    if (ms < 0) {
      ++failed;
      std::printf("round %d: the output was not given back\n", i + 1);
    } else {
      times.push_back(ms);
      std::printf("round %d: output back %.1f ms after the kill\n", i + 1, ms);
    }
    std::fflush(stdout);
  }
  std::sort(times.begin(), times.end());
  if (!times.empty()) {
    std::printf(
        "sound back after SIGKILL: median %.1f ms, slowest %.1f ms of %zu rounds "
        "(target: under 1000 ms)\n",
        times[times.size() / 2], times.back(), times.size());
  }
  if (failed) std::printf("%d round(s) without the output back\n", failed);
  return failed ? 1 : 0;
}
