/*
 * Generates repeatable stereo signals and measures how well decoded audio matches them. The
 * generators compute in double and pass each sample through clip, which saturates instead of
 * wrapping. The measurement first finds the delay and polarity by correlation, then uses both to
 * line up the samples for the SNR.
 */
#include "aaceld/TestSignals.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>

namespace testsignals {
namespace {

// The bounds are long because lround returns long and std::clamp needs all its arguments to have
// one type.
int16_t clip(double v) { return static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L)); }

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Second-order filter section (Butterworth Q).
struct Biquad {
  double b0, b1, b2, a1, a2;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

  // Bilinear-transform design with Q = sqrt(2) / 2. Everything is divided by a0 here, so run needs
  // no division, and the passband gain is 1.
  static Biquad make(double hz, bool high) {
    const double w = kTwoPi * hz / kRate;
    const double alpha = std::sin(w) / (2.0 * std::numbers::sqrt2 / 2.0);
    const double c = std::cos(w);
    const double a0 = 1.0 + alpha;
    const double g = high ? (1.0 + c) / 2.0 : (1.0 - c) / 2.0;
    return Biquad{g / a0, (high ? -2.0 * g : 2.0 * g) / a0, g / a0, -2.0 * c / a0,
                  (1.0 - alpha) / a0};
  }
  static Biquad lowPass(double hz) { return make(hz, false); }
  static Biquad highPass(double hz) { return make(hz, true); }

  // Keeps the last two inputs and outputs, so each channel needs its own copy and samples must
  // arrive in order.
  double run(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

}  // namespace

std::vector<int16_t> sine(double hz, double amplitude, int frames) {
  std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
  for (int n = 0; n < frames; ++n) {
    // The amplitude is a fraction of full scale: 0.5 peaks at about 16384.
    const int16_t v = clip(amplitude * 32767.0 * std::sin(kTwoPi * hz * n / kRate));
    out[2 * n] = v;
    out[2 * n + 1] = v;
  }
  return out;
}

std::vector<int16_t> twoTone(int frames) {
  std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
  for (int n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / kRate;
    // The peaks add up to at most 18000 here and 15000 on the right, so clip never cuts these
    // tones.
    out[2 * n] =
        clip(12000.0 * std::sin(kTwoPi * 440.0 * t) + 6000.0 * std::sin(kTwoPi * 3100.0 * t));
    out[2 * n + 1] =
        clip(10000.0 * std::sin(kTwoPi * 660.0 * t) + 5000.0 * std::sin(kTwoPi * 5200.0 * t + 1.0));
  }
  return out;
}

std::vector<int16_t> bandLimitedNoise(int frames, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> white(0.0, 1.0);
  std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
  // Four low-pass sections at 4 kHz (-48 dB per octave above) and one high-pass at 200 Hz.
  const Biquad lowPass = Biquad::lowPass(4000.0);
  const Biquad highPass = Biquad::highPass(200.0);
  // One generator serves both channels in turn, so the right one continues the random sequence and
  // is independent of the left. Swapping the loops would change the signal a seed gives.
  for (int ch = 0; ch < 2; ++ch) {
    // Copied anew for each channel, so the filters start with empty history.
    std::array<Biquad, 5> chain = {lowPass, lowPass, lowPass, lowPass, highPass};
    for (int n = 0; n < frames; ++n) {
      double x = white(rng);
      for (auto& section : chain) x = section.run(x);
      out[2 * n + ch] = clip(5000.0 * x);
    }
  }
  return out;
}

std::vector<int16_t> musicLike(int frames) {
  std::vector<double> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  static const double kChords[4][3] = {{261.63, 329.63, 392.00},
                                       {220.00, 261.63, 329.63},
                                       {174.61, 220.00, 261.63},
                                       {196.00, 246.94, 293.66}};
  const int beat = kRate / 4;  // notes every 250 ms
  for (int n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / kRate;
    // A chord lasts eight beats, or two seconds, so a signal of two seconds or less stays on the
    // first one.
    const int bar = (n / (beat * 8)) % 4;
    const double sinceBeat = static_cast<double>(n % beat) / kRate;
    // Jumps back to 1 on each beat and decays to about 0.47 before the next, giving a sharp note
    // onset.
    const double env = std::exp(-3.0 * sinceBeat);
    double l = 0, r = 0;
    for (int v = 0; v < 3; ++v) {
      const double f = kChords[bar][v];
      double note = 0;
      // The weights fall quickly: 1 for the fundamental, about 0.32 for the second harmonic and
      // 0.04 for the sixth.
      for (int h = 1; h <= 6; ++h) note += std::sin(kTwoPi * f * h * t + v) / (h * h * 0.7 + 0.3);
      // The three notes get 0.3, 0.5 and 0.7 on the right and the remainder on the left.
      const double pan = 0.3 + 0.2 * v;
      l += (1 - pan) * note * env;
      r += pan * note * env;
    }
    const double bass = std::sin(kTwoPi * kChords[bar][0] / 4 * t) * 0.8;
    // A burst of 25 ms every half second over a faint noise floor. Both branches draw one random
    // number, so the sequence advances evenly.
    const double burst = (n % (2 * beat)) < kRate / 40 ? noise(rng) * 0.5 : noise(rng) * 0.01;
    left[n] = 4000.0 * (l + bass) + 6000.0 * burst;
    right[n] = 4000.0 * (r + bass) + 5000.0 * burst;
  }
  std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
  for (int n = 0; n < frames; ++n) {
    out[2 * n] = clip(left[n]);
    out[2 * n + 1] = clip(right[n]);
  }
  return out;
}

Match match(const std::vector<int16_t>& input, const std::vector<float>& decoded, int maxDelay,
            int skipFrames) {
  const long inFrames = static_cast<long>(input.size() / 2);
  const long outFrames = static_cast<long>(decoded.size() / 2);
  // Correlate over a window in the middle of the signal.
  const long start = skipFrames;
  // Capped so that n + d stays inside the decoded data even at maxDelay. It becomes zero when the
  // signals are too short.
  const long length =
      std::min<long>(4096, std::max<long>(0, std::min(inFrames, outFrames - maxDelay) - start));
  Match best;
  // Below any possible score, so delay 0 is taken first and stays if every score is zero. Ties
  // keep the shorter delay.
  double bestCorr = -1.0;
  for (int d = 0; d <= maxDelay; ++d) {
    // Normalised by the decoded energy in the window, so a louder stretch of output does not
    // win over the matching one.
    double c = 0, energy = 0;
    for (long n = start; n < start + length; ++n) {
      const double l = decoded[2 * (n + d)], r = decoded[2 * (n + d) + 1];
      c += input[2 * n] * l + input[2 * n + 1] * r;
      energy += l * l + r * r;
    }
    // The absolute value lets an inverted output match as well; the sign of c then sets the
    // polarity.
    const double score = energy > 0 ? std::fabs(c) / std::sqrt(energy) : 0.0;
    if (score > bestCorr) {
      bestCorr = score;
      best.delay = d;
      best.polarity = c < 0 ? -1 : 1;
    }
  }
  double signal = 0, error = 0;
  // Runs to the end of the overlap, well past the correlation window.
  const long end = std::min(inFrames, outFrames - best.delay);
  for (long n = start; n < end; ++n) {
    for (int ch = 0; ch < 2; ++ch) {
      // Brings the input to the decoder's scale of 1.0. The correlation needs no such step, since
      // a constant factor does not change which delay wins.
      const double x = input[2 * n + ch] / 32768.0;
      const double y = best.polarity * double(decoded[2 * (n + best.delay) + ch]);
      signal += x * x;
      error += (x - y) * (x - y);
    }
  }
  // An error of zero gives 200 dB instead of a division by zero; an empty span ends there too.
  best.snrDb = error > 0 ? 10.0 * std::log10(signal / error) : 200.0;
  return best;
}

}  // namespace testsignals
