#pragma once
// FFmpeg on its own, doing what the live path does with the cameras' kind of
// pictures: decode a JPEG of the source size and convert it to 32-bit RGB
// (B, G, R, X) of the target size with a bilinear scaler, the full-range
// JPEG colours taken as full range. Each stream has its decoder and scaler
// on a thread of its own, as the device library's streams have. The figures
// are the CPU time of those threads alone per frame; still, run it while
// nothing else of the process works, or the two share the cores.
namespace bench {

struct FfmpegJob {
  int streams = 1;     // threads at once, each its own decoder and scaler
  int frames = 100;    // per stream
  int paceFps = 0;     // 0: back to back; else each stream's frames come at this rate
  int sourceWidth = 640;
  int sourceHeight = 360;
  int targetWidth = 640;
  int targetHeight = 360;
};

struct FfmpegCost {
  double decodeMs = 0;         // CPU ms per frame, decoding alone
  double decodeConvertMs = 0;  // CPU ms per frame, decoding and converting
  double switchesPerFrame = 0;  // context switches per frame, decoding and converting
};

// Both passes of the job, one after the other.
FfmpegCost RunFfmpeg(const FfmpegJob& job);

// Either pass alone: the other's figure stays 0.
FfmpegCost RunFfmpegConverting(const FfmpegJob& job);
FfmpegCost RunFfmpegDecoding(const FfmpegJob& job);

// The job of one stream alone (the old single-stream figure).
FfmpegCost RunFfmpegAlone(int frames, int paceFps, int sourceWidth, int sourceHeight, int targetWidth,
                          int targetHeight);

}  // namespace bench
