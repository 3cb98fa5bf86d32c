// Encodes 60 s of music-like stereo with the AAC-ELD encoder on one thread and prints the
// speed as a multiple of real time, the bit rate and the SNR after libavcodec decodes it.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "aaceld/AacEldDecoder.h"
#include "aaceld/TestSignals.h"
#include "codec/aaceld/AacEldEncoder.h"

int main() {
  using aaceld::AacEldEncoder;
  constexpr int kSeconds = 60;
  const std::vector<int16_t> pcm = testsignals::musicLike(testsignals::kRate * kSeconds);

  AacEldEncoder encoder;
  if (encoder.initialize() != aaceld::Status::Ok) return 1;
  // Counts the samples of all channels together, as pcm holds them interleaved.
  const size_t frameSamples = aaceld::kFrameLength * AacEldEncoder::kChannels;
  std::vector<std::vector<uint8_t>> units;
  // Reserved before the clock starts, so that growing the list is not timed as encoding.
  units.reserve(pcm.size() / frameSamples);
  std::vector<uint8_t> out(4096);

  const auto start = std::chrono::steady_clock::now();
  // Whole frames only: 60 s at 44.1 kHz is 5512.5 frames of 480, so the last half frame is left
  // out.
  for (size_t at = 0; at + frameSamples <= pcm.size(); at += frameSamples) {
    size_t written = 0;
    if (encoder.encodeFrame(std::span<const int16_t>(pcm.data() + at, frameSamples), out,
                            written) != aaceld::Status::Ok) {
      std::fprintf(stderr, "encode failed at sample %zu\n", at / 2);
      return 1;
    }
    // out is reused for each frame, so just the bytes written are copied; the copy is inside the
    // timed span.
    units.emplace_back(out.begin(), out.begin() + static_cast<long>(written));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  AacEldDecoder decoder(AacEldEncoder::kAudioSpecificConfig);
  std::vector<float> decoded;
  decoded.reserve(pcm.size());
  size_t bytes = 0, largest = 0;
  int failures = 0;
  for (const auto& unit : units) {
    bytes += unit.size();
    largest = std::max(largest, unit.size());
    const size_t before = decoded.size();
    if (!decoder.decode(unit, decoded)) {
      ++failures;
      // A rejected unit becomes one frame of silence, replacing whatever was appended for it, so
      // that later frames keep their place against pcm when the two are matched.
      decoded.resize(before + frameSamples, 0.0f);
    }
  }
  // Taken from the units encoded rather than kSeconds, so the dropped tail does not flatter the
  // speed or lower the bit rate.
  const double audioSeconds =
      static_cast<double>(units.size()) * aaceld::kFrameLength / testsignals::kRate;
  const auto match = testsignals::match(pcm, decoded, 2000, 4 * aaceld::kFrameLength);

  std::printf("aac_eld: %d s of music-like stereo, 44.1 kHz, 480-sample frames, 192 kbit/s\n",
              kSeconds);
  std::printf("  encode time      %.3f s on one thread\n", seconds);
  std::printf("  speed            %.1f x real time (target >= 50)\n", audioSeconds / seconds);
  // At 192 kbit/s a 480-sample frame averages about 261 bytes (192000 * 480 / 44100 / 8).
  std::printf("  bit rate         %.1f kbit/s, largest frame %zu bytes\n",
              8.0 * bytes / audioSeconds / 1000.0, largest);
  std::printf("  decoded          %zu frames, %d rejected by libavcodec\n", units.size(), failures);
  std::printf("  SNR              %.2f dB (delay %d samples, polarity %+d)\n", match.snrDb,
              match.delay, match.polarity);
  // Rejected frames alone decide the exit code here; a speed under the target or a poor SNR is
  // just printed.
  return failures == 0 ? 0 : 1;
}
