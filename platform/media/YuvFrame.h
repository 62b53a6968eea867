#pragma once
// The encoders hand FFmpeg a picture without copying it: the frame's planes
// point into the picture, which must outlive the send.
extern "C" {
#include <libavutil/frame.h>
}

#include "platform/media/YuvPicture.h"

namespace platform::media {

inline void PointFrameAt(AVFrame* frame, const YuvPicture& picture) {
  frame->data[0] = const_cast<std::uint8_t*>(picture.y.data());
  frame->data[1] = const_cast<std::uint8_t*>(picture.u.data());
  frame->data[2] = const_cast<std::uint8_t*>(picture.v.data());
  frame->linesize[0] = picture.width;
  frame->linesize[1] = picture.width / 2;
  frame->linesize[2] = picture.width / 2;
}

}  // namespace platform::media
