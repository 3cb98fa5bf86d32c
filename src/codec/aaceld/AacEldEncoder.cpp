#include "codec/aaceld/AacEldEncoder.h"

#include <algorithm>
#include <cmath>

#include "codec/aaceld/BitWriter.h"

namespace aaceld {
namespace {

constexpr int kMinBitrate = 32000;
constexpr int kMaxBitrate = 320000;
// The reservoir lets a demanding frame borrow up to this many bits saved by easier ones.
constexpr double kReservoirBits = 6144.0;
// Noise follows the band's energy with this slope (0 = white noise, 1 = constant SNR per band).
constexpr double kNoiseSlope = 0.25;
constexpr int kDeepestShape = -24;
// Mid/side where it needs clearly fewer bits: the product of the band energies of the
// (orthonormal) mid and side signals against that of left and right.
constexpr double kMidSideGain = 0.5;
// A mid/side band quantises mid and side with sqrt(2) finer steps, so left and right end up
// with the noise the plain bands have.
constexpr int kMidSideStepShift = -2;
// Decoder delay of this analysis alignment, in samples (no samples are held inside here).
constexpr int kCodecDelay = 360;

}  // namespace

const char* statusName(Status status) {
  switch (status) {
    case Status::Ok: return "ok";
    case Status::UnsupportedParameter: return "unsupported parameter";
    case Status::InvalidValue: return "invalid value";
    case Status::NotInitialized: return "not initialised";
    case Status::InvalidInput: return "invalid input";
    case Status::OutputTooSmall: return "output buffer too small";
  }
  return "unknown";
}

AacEldEncoder::AacEldEncoder() = default;

Status AacEldEncoder::setParameter(Parameter parameter, int value) {
  bool valid = false;
  switch (parameter) {
    case Parameter::AudioObjectType: valid = value == kAudioObjectType; break;
    case Parameter::GranuleLength: valid = value == kFrameLength; break;
    case Parameter::SampleRate: valid = value == kSampleRate; break;
    case Parameter::ChannelMode: valid = value == kChannels; break;
    case Parameter::ChannelOrder: valid = value == 0 || value == 1; break;
    case Parameter::Transport: valid = value == 0; break;
    case Parameter::Bitrate:
      valid = value >= kMinBitrate && value <= kMaxBitrate;
      if (valid) bitrate_ = value;
      break;
    default: return Status::UnsupportedParameter;
  }
  if (!valid) return Status::InvalidValue;
  initialized_ = false;  // takes effect at the next initialize()
  return Status::Ok;
}

Status AacEldEncoder::initialize() {
  for (auto& a : analysis_) a.reset();
  averageBits_ = static_cast<double>(bitrate_) * kFrameLength / kSampleRate;
  reservoirLimit_ = std::min(kReservoirBits, kMaxFrameBytes * 8.0 - averageBits_);
  reservoir_ = 0.0;
  lastOffset_ = 120;
  initialized_ = true;
  return Status::Ok;
}

int AacEldEncoder::maxFrameBits() const {
  return std::min(kMaxFrameBytes * 8, static_cast<int>(averageBits_ + reservoirLimit_) / 8 * 8);
}

Status AacEldEncoder::info(EncoderInfo& out) const {
  if (!initialized_) return Status::NotInitialized;
  out = EncoderInfo{};
  out.maxOutBufBytes = maxFrameBits() / 8;
  out.inputChannels = kChannels;
  out.frameLength = kFrameLength;
  out.nDelay = kCodecDelay;
  out.nDelayCore = kCodecDelay;
  std::copy(kAudioSpecificConfig.begin(), kAudioSpecificConfig.end(), out.confBuf.begin());
  out.confSize = static_cast<int>(kAudioSpecificConfig.size());
  return Status::Ok;
}

void AacEldEncoder::decideStereo() {
  const auto& l = spectrum_[0];
  const auto& r = spectrum_[1];
  for (int b = 0; b < kNumBands; ++b) {
    double el = 0, er = 0, em = 0, es = 0;
    for (int k = kBandOffsets480[b]; k < kBandOffsets480[b + 1]; ++k) {
      el += double(l[k]) * l[k];
      er += double(r[k]) * r[k];
      const double m = 0.5 * (l[k] + r[k]);
      const double s = 0.5 * (l[k] - r[k]);
      em += m * m;
      es += s * s;
    }
    // 4 em es is the product for the orthonormal mid/side pair.
    midSide_[b] = el * er > 0.0 && 4.0 * em * es < kMidSideGain * el * er;
    for (int k = kBandOffsets480[b]; k < kBandOffsets480[b + 1]; ++k) {
      if (midSide_[b]) {
        coded_[0][k] = 0.5f * (l[k] + r[k]);
        coded_[1][k] = 0.5f * (l[k] - r[k]);
      } else {
        coded_[0][k] = l[k];
        coded_[1][k] = r[k];
      }
    }
  }
}

void AacEldEncoder::shapeScalefactors() {
  std::array<double, kNumBands> energy{};
  double loudest = 0.0;
  for (int b = 0; b < kNumBands; ++b) {
    const double l = coders_[0].bandEnergy(b), r = coders_[1].bandEnergy(b);
    // In a mid/side band the coded energies are a quarter-scale rotation of left and right.
    energy[b] = midSide_[b] ? 2.0 * (l + r) : 0.5 * (l + r);
    loudest = std::max(loudest, energy[b]);
  }
  for (int b = 0; b < kNumBands; ++b) {
    int shape = kDeepestShape;
    if (energy[b] > 0.0 && loudest > 0.0) {
      const double db = 10.0 * std::log10(energy[b] / loudest);
      shape = std::max(kDeepestShape, static_cast<int>(std::lround(kNoiseSlope * db / 1.5)));
    }
    if (midSide_[b]) shape += kMidSideStepShift;
    shape_[0][b] = shape;
    shape_[1][b] = shape;
  }
}

int AacEldEncoder::frameBitsAt(int offset) {
  int last = 0;
  for (int ch = 0; ch < kChannels; ++ch) {
    std::array<int, kNumBands> sf{};
    for (int b = 0; b < kNumBands; ++b) sf[b] = offset + shape_[ch][b];
    last = std::max(last, coders_[ch].quantize(sf));
  }
  maxBands_ = last;
  int stereoBands = 0;
  for (int b = 0; b < maxBands_; ++b) stereoBands += midSide_[b];
  midSideMode_ = stereoBands == 0 ? 0 : (stereoBands == maxBands_ ? 2 : 1);
  int bits = 6 + 2 + (midSideMode_ == 1 ? maxBands_ : 0);
  for (auto& coder : coders_) bits += coder.plan(maxBands_);
  return (bits + 7) / 8 * 8;
}

// Access unit of a stereo ELD frame (one channel pair element, no element tag):
//   max_sfb(6) | ms_mask_present(2) | [ms_used(1) x max_sfb when 1]
//   | channel stream (left or mid) | channel stream (right or side) | zero bits to a byte
Status AacEldEncoder::encodeFrame(std::span<const int16_t> interleaved, std::span<uint8_t> out,
                                  size_t& written) {
  written = 0;
  if (!initialized_) return Status::NotInitialized;
  if (interleaved.size() != static_cast<size_t>(kFrameLength * kChannels)) {
    return Status::InvalidInput;
  }
  if (out.size() < static_cast<size_t>(maxFrameBits() / 8)) return Status::OutputTooSmall;

  std::array<std::array<float, kFrameLength>, kChannels> pcm;
  for (int i = 0; i < kFrameLength; ++i) {
    for (int ch = 0; ch < kChannels; ++ch) pcm[ch][i] = interleaved[i * kChannels + ch];
  }
  for (int ch = 0; ch < kChannels; ++ch) analysis_[ch].process(pcm[ch], spectrum_[ch]);
  decideStereo();
  for (int ch = 0; ch < kChannels; ++ch) coders_[ch].setSpectrum(coded_[ch]);
  shapeScalefactors();

  const int budget = std::min(maxFrameBits(), static_cast<int>(averageBits_ + 0.5 * reservoir_));

  // Smallest global offset (finest steps) whose frame fits the budget. Successive frames need
  // similar offsets, so bracket the answer around the last one before bisecting.
  constexpr int kCoarsest = ChannelCoder::kMaxScalefactor;
  int evaluated = -1;
  auto fits = [&](int offset) {
    evaluated = offset;
    return frameBitsAt(offset) <= budget;
  };
  int good = std::clamp(lastOffset_, 0, kCoarsest);  // fits
  int bad = -1;                                      // does not fit (or below the range)
  if (fits(good)) {
    for (int step = 1; good > 0; step *= 2) {
      const int t = std::max(0, good - step);
      if (!fits(t)) {
        bad = t;
        break;
      }
      good = t;
    }
  } else {
    bad = good;
    good = kCoarsest;
    for (int step = 1; bad < kCoarsest; step *= 2) {
      const int t = std::min(kCoarsest, bad + step);
      if (fits(t)) {
        good = t;
        break;
      }
      bad = t;
    }
  }
  while (good - bad > 1) {
    const int mid = (good + bad) / 2;
    if (fits(mid)) {
      good = mid;
    } else {
      bad = mid;
    }
  }
  if (evaluated != good) frameBitsAt(good);
  lastOffset_ = good;

  BitWriter writer(out);
  writer.put(static_cast<uint32_t>(maxBands_), 6);
  writer.put(static_cast<uint32_t>(midSideMode_), 2);
  if (midSideMode_ == 1) {
    for (int b = 0; b < maxBands_; ++b) writer.put(midSide_[b] ? 1 : 0, 1);
  }
  for (const auto& coder : coders_) coder.write(writer);
  writer.alignToByte();
  if (writer.overflowed()) return Status::OutputTooSmall;

  written = writer.byteCount();
  reservoir_ = std::clamp(reservoir_ + averageBits_ - static_cast<double>(written * 8), 0.0,
                          reservoirLimit_);
  return Status::Ok;
}

}  // namespace aaceld
