#pragma once

// Makes a short real H.264 stream with libx264, as the room receiver's screen would send it:
// the parameter sets as one configuration packet, then one packet per picture (Annex B).
extern "C" {
#include <x264.h>
}

#include <cstdint>
#include <string>
#include <vector>

namespace castrxtest {

struct H264Stream {
  std::string config;                 // SPS and PPS
  std::vector<std::string> pictures;  // one access unit each
};

inline H264Stream makeH264Stream(int frames, int width = 64, int height = 64) {
  H264Stream out;
  x264_param_t param;
  x264_param_default_preset(&param, "ultrafast", "zerolatency");
  param.i_width = width;
  param.i_height = height;
  param.i_csp = X264_CSP_I420;
  param.i_threads = 1;
  param.b_repeat_headers = 0;
  param.b_annexb = 1;
  x264_param_apply_profile(&param, "baseline");
  x264_t* enc = x264_encoder_open(&param);
  if (!enc) return out;
  x264_nal_t* nals = nullptr;
  int count = 0;
  if (x264_encoder_headers(enc, &nals, &count) > 0) {
    for (int i = 0; i < count; i++) {
      out.config.append(reinterpret_cast<const char*>(nals[i].p_payload),
                        static_cast<size_t>(nals[i].i_payload));
    }
  }
  x264_picture_t pic;
  x264_picture_alloc(&pic, X264_CSP_I420, width, height);
  for (int f = 0; f < frames; f++) {
    for (int y = 0; y < height; y++) {
      for (int x = 0; x < width; x++)
        pic.img.plane[0][y * pic.img.i_stride[0] + x] = static_cast<uint8_t>(x + y + f * 8);
    }
    for (int p = 1; p < 3; p++) {
      for (int i = 0; i < (width / 2) * (height / 2); i++) pic.img.plane[p][i] = 128;
    }
    pic.i_pts = f;
    x264_picture_t out_pic;
    int size = x264_encoder_encode(enc, &nals, &count, &pic, &out_pic);
    if (size > 0) {
      std::string au;
      for (int i = 0; i < count; i++) {
        au.append(reinterpret_cast<const char*>(nals[i].p_payload),
                  static_cast<size_t>(nals[i].i_payload));
      }
      out.pictures.push_back(au);
    }
  }
  x264_picture_clean(&pic);
  x264_encoder_close(enc);
  return out;
}

}  // namespace castrxtest
