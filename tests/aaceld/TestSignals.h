#pragma once

#include <cstdint>
#include <vector>

// Interleaved 16-bit stereo test signals at 44.1 kHz and the measurement of what a decoder
// made of them.
namespace testsignals {

inline constexpr int kRate = 44100;

// The same sine on both channels.
std::vector<int16_t> sine(double hz, double amplitude, int frames);
// Two tones on the left, two other tones on the right.
std::vector<int16_t> twoTone(int frames);
// Independent noise on each channel, band-limited to 200 Hz .. 4 kHz with steep edges.
std::vector<int16_t> bandLimitedNoise(int frames, uint32_t seed);
// Chords with harmonics and decaying notes, a bass line, noise bursts and stereo panning.
std::vector<int16_t> musicLike(int frames);

struct Match {
  int delay = 0;       // decoded[n + delay] matches input[n]
  int polarity = 1;    // +1 or -1
  double snrDb = 0.0;  // signal to error after alignment (unit gain)
};

// Aligns `decoded` (interleaved stereo, full scale 1.0) with `input` by cross-correlation over
// delays 0..maxDelay, then measures the SNR over the aligned span, leaving out the first
// `skipFrames` sample frames.
Match match(const std::vector<int16_t>& input, const std::vector<float>& decoded, int maxDelay,
            int skipFrames);

}  // namespace testsignals
