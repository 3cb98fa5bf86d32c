/*
 * Builds the picture a capture test expects, by filling a 32-bit buffer with one colour and
 * converting it to I420 with media::Scaler.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/Scaler.h"
#include "platform/media/VideoFrame.h"

namespace portaltest {

// The picture the capture's conversion makes of a plain 0xRRGGBB screen.
inline std::shared_ptr<media::VideoFrame> plainPicture(uint32_t rgb, int width, int height) {
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    // Blue comes first in memory: 0xe01020 is stored as 20 10 e0 ff.
    pixels[i] = uint8_t(rgb);
    pixels[i + 1] = uint8_t(rgb >> 8);
    pixels[i + 2] = uint8_t(rgb >> 16);
    pixels[i + 3] = 255;
  }
  auto frame = media::VideoFrame::allocate(width, height);
  media::Scaler scaler;
  scaler.scaleToI420({width, height, width * 4, pixels.data()}, *frame);
  return frame;
}

}  // namespace portaltest
