/*
 * Encodes pictures drawn by a callback into H.264 in memory. The encoder's headers fill config
 * before the first picture goes in, then each access unit it returns is appended to pictures. If
 * the encoder does not open, the stream comes back empty.
 */
#include "support/H264TestStream.h"

extern "C" {
#include <x264.h>
}

namespace testsupport {

size_t H264Stream::bytes() const {
  size_t n = config.size();
  for (const auto& p : pictures) n += p.size();
  return n;
}

H264Stream makeH264Stream(const H264StreamSettings& s, int frames, const DrawPicture& draw) {
  H264Stream out;
  x264_param_t param;
  x264_param_default_preset(&param, s.preset, "zerolatency");
  param.i_width = s.width;
  param.i_height = s.height;
  param.i_csp = X264_CSP_I420;
  param.i_fps_num = uint32_t(s.fps);
  param.i_fps_den = 1;
  if (s.keyInterval > 0) param.i_keyint_max = s.keyInterval;
  if (s.threads > 0) param.i_threads = s.threads;
  // Keeps SPS and PPS out of the key frames, so a decoder must be given config before any picture.
  param.b_repeat_headers = 0;
  param.b_annexb = 1;
  if (s.bitrateKbps > 0) {
    param.rc.i_rc_method = X264_RC_ABR;
    param.rc.i_bitrate = s.bitrateKbps;
  }
  x264_param_apply_profile(&param, s.profile);
  x264_t* enc = x264_encoder_open(&param);
  if (!enc) return out;
  x264_nal_t* nals = nullptr;
  int count = 0;
  x264_encoder_headers(enc, &nals, &count);
  for (int i = 0; i < count; i++) {
    // The headers also carry an SEI unit, which is left out.
    if (nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS) {
      out.config.append(reinterpret_cast<const char*>(nals[i].p_payload),
                        static_cast<size_t>(nals[i].i_payload));
    }
  }
  auto encodeOne = [&](x264_picture_t* in) {
    x264_picture_t outPic;
    const int n = x264_encoder_encode(enc, &nals, &count, in, &outPic);
    // Zero means no output yet, negative an error; neither adds a picture.
    if (n <= 0) return false;
    std::string au;
    for (int i = 0; i < count; i++) {
      au.append(reinterpret_cast<const char*>(nals[i].p_payload),
                static_cast<size_t>(nals[i].i_payload));
    }
    out.pictures.push_back(std::move(au));
    return true;
  };
  x264_picture_t pic;
  x264_picture_alloc(&pic, X264_CSP_I420, s.width, s.height);
  for (int f = 0; f < frames; f++) {
    // One buffer serves every frame: whatever draw leaves untouched carries over from the frame
    // before.
    draw(pic.img.plane, pic.img.i_stride, f);
    pic.i_pts = f;
    encodeOne(&pic);
  }
  // A null picture flushes delayed frames; stopping at the first failure keeps an error from
  // looping forever.
  while (x264_encoder_delayed_frames(enc) > 0 && encodeOne(nullptr)) {
  }
  x264_picture_clean(&pic);
  x264_encoder_close(enc);
  return out;
}

}  // namespace testsupport
