#pragma once

#include <cstdint>
#include <vector>

#include "platform/media/Scaler.h"

namespace sessiontest {

// A still picture of a slide (a title band over a coloured block) for the previews the
// session's screens show.
inline media::RgbaImage slideImage() {
  const int w = 1440, h = 900;
  media::RgbaImage image{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &image.pixels[(size_t(y) * w + x) * 4];
      bool title = y < 120;
      bool block = x > 160 && x < 760 && y > 260 && y < 700;
      p[0] = title ? 30 : block ? 38 : 246;
      p[1] = title ? 60 : block ? 110 : 247;
      p[2] = title ? 110 : block ? 245 : 250;
      p[3] = 255;
    }
  }
  return image;
}

}  // namespace sessiontest
