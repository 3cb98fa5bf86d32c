#pragma once

#include <optional>

#include "platform/media/Scaler.h"

namespace cast {

// Scales an image to fit a maximum pixel size, never enlarging it. Nothing for an empty
// image; the image itself when m <= 0 or neither side exceeds m, or when scaling fails.
std::optional<media::RgbaImage> scaledPreviewImage(const std::optional<media::RgbaImage>& image,
                                                   double maxPixelSize);

// The new size for a maximum pixel size (the rule above, as numbers).
std::pair<int, int> scaledPreviewSize(int width, int height, double maxPixelSize);

// An RGBA image of an I420 picture.
std::optional<media::RgbaImage> rgbaImageOf(const media::VideoFrame& frame);

}  // namespace cast
