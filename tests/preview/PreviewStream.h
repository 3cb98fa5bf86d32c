#pragma once

// A short libx264 stream as the receiver sends its screen: the two parameter sets as one
// configuration packet, then one Annex-B packet per picture.

#include <string>

#include "support/castrx/X264Source.h"

namespace previewtest {

inline castrxtest::H264Stream receiverStream(int frames, int width = 64, int height = 64) {
  castrxtest::H264Stream stream = castrxtest::makeH264Stream(frames, width, height);
  // x264 puts a version message after the parameter sets; the receiver sends them alone.
  size_t sei = stream.config.find(std::string("\x00\x00\x01\x06", 4));
  if (sei != std::string::npos) stream.config.resize(sei);
  return stream;
}

}  // namespace previewtest
