#pragma once
// The video frames of a recorded file as libavformat reads them; -1 when it
// cannot open the file. Link PkgConfig libavformat, libavcodec, libavutil.
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace test_support {

inline int AviFrames(const std::string& path) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) return -1;
  int frames = 0;
  if (avformat_find_stream_info(format, nullptr) >= 0) {
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
      if (format->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ++frames;
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
  }
  avformat_close_input(&format);
  return frames;
}

}  // namespace test_support
