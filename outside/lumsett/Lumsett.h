#pragma once
// Lumsett: the player library. A file player for recorded AVI files and a
// stream decoder for video fed frame by frame (cloud video).
//
// A flat C interface. Every call returns LUMSETT_OK (0) on success or one of
// the negative LUMSETT_ERR_ codes below, and every call except LumsettInit,
// LumsettUninit, LumsettOpenFile and LumsettOpenStream takes a handle first.
// Handles are pointer-sized and never reused within a process, so a stale
// one is answered LUMSETT_ERR_UNKNOWN_HANDLE.
//
// Callbacks (the message callback of a file player, the draw hook of a
// stream decoder) run on the library's own threads, never while the library
// holds a lock that a call of this interface needs. Once
// LumsettSetMsgCallback(h, NULL, ...), LumsettSetDrawCallback(h, NULL, ...),
// LumsettStop, LumsettCloseFile, LumsettCloseStream or LumsettUninit has
// returned, no callback of that handle that it ends runs any more. Close and
// Uninit refuse to run inside a callback of the handle they would end
// (LUMSETT_ERR_IN_CALLBACK). Texts handed to a callback are valid during the
// call only.
//
// Video goes into a video sink (platform/media/VideoSink.h), scaled to the
// size the sink asks for; the sink must stay alive until LumsettStop or the
// close call of its handle has returned. See INTERFACE.md.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
namespace platform::media {
class VideoSink;
class DrawSurface;
}  // namespace platform::media
using LumsettVideoSink = platform::media::VideoSink;
using LumsettDrawSurface = platform::media::DrawSurface;
#define LUMSETT_EXPORT extern "C" __attribute__((visibility("default")))
#else
typedef struct LumsettVideoSink LumsettVideoSink;
typedef struct LumsettDrawSurface LumsettDrawSurface;
#define LUMSETT_EXPORT __attribute__((visibility("default")))
#endif

typedef intptr_t LumsettHandle;

// Results.
enum {
  LUMSETT_OK = 0,
  LUMSETT_ERR_NOT_STARTED = -1,        // LumsettInit has not been called (or Uninit ended it)
  LUMSETT_ERR_UNKNOWN_HANDLE = -2,     // no such handle (never opened, or closed)
  LUMSETT_ERR_BAD_ARGUMENT = -3,       // a null pointer, or a value out of its range
  LUMSETT_ERR_WRONG_KIND = -4,         // a file player's call on a stream decoder, or the reverse
  LUMSETT_ERR_CANNOT_OPEN = -5,        // missing, unreadable, or not a regular file
  LUMSETT_ERR_NOT_AVI = -6,            // empty, another container, or an AVI header that does not parse
  LUMSETT_ERR_NO_VIDEO = -7,           // no MJPEG or H.264 video stream, or not one picture in it
  LUMSETT_ERR_PICTURE_TOO_LARGE = -8,  // the pictures are over LUMSETT_MAX_PICTURE_SIDE on a side
  LUMSETT_ERR_FRAME_TOO_LARGE = -9,    // an input frame over LUMSETT_MAX_FRAME_BYTES
  LUMSETT_ERR_UNKNOWN_CODEC = -10,     // an input frame that is neither JPEG nor H.264 (Annex-B)
  LUMSETT_ERR_DROPPED = -11,           // an input frame dropped: the queue was full, or waiting for a key frame
  LUMSETT_ERR_NO_PICTURE = -12,        // nothing decoded yet to take a snapshot of
  LUMSETT_ERR_WRITE_FAILED = -13,      // a snapshot or recording file could not be written
  LUMSETT_ERR_IN_CALLBACK = -14,       // refused inside a callback of the handle it would end
};

// Limits.
#define LUMSETT_MAX_PICTURE_SIDE 8192
// The largest frame LumsettInputFrame takes (4 MiB); callers that join
// fragments into frames size their buffer by it.
#define LUMSETT_MAX_FRAME_BYTES (4 * 1024 * 1024)

// Speeds of LumsettSetSpeed: -3..3 play at 1/8, 1/4, 1/2, 1, 2, 4 and 8 times.
#define LUMSETT_SPEED_MIN (-3)
#define LUMSETT_SPEED_MAX 3

// Messages of the file player's message callback.
enum {
  LUMSETT_MSG_SNAPSHOT_WRITTEN = 0x300,  // parameter: the picture's path (text, valid during the call)
  LUMSETT_MSG_END_OF_FILE = 0x400,       // parameter: 0; once each time the end is reached
};

// Message callback: (handle, message, parameter, user value).
typedef void (*LumsettMsgCallback)(LumsettHandle handle, int message, intptr_t parameter, intptr_t user);

// Draw hook of a stream decoder: called for every picture that goes to the
// sink, before it goes, with a surface over its RGB32 pixels and the user
// value given with it. It may paint on the pixels the surface's Pixels()
// gives (made on that first call only); it must not keep the surface.
typedef void (*LumsettDrawCallback)(LumsettHandle handle, LumsettDrawSurface* surface, intptr_t user);

// Parameters of LumsettOpenStream: 16-bit words, little-endian, every word
// not named 0. Hints only: the codec and the picture size come from the data.
typedef struct LumsettStreamParams {
  uint16_t payloadType;  // word 0: 96
  uint16_t word1;
  uint16_t frameRate;    // word 2: frames per second of a recording (25 when 0)
  uint16_t word3;
  uint16_t width;        // word 4
  uint16_t height;       // word 5
  uint16_t word6;
  uint16_t word7;
  uint16_t word8;
  uint16_t word9;        // word 9: 1
} LumsettStreamParams;

// Parameters with each frame of LumsettInputFrame (may be NULL). Hints only.
typedef struct LumsettFrameParams {
  uint16_t payloadType;  // word 0: 96
  uint16_t word1;
  uint16_t frameRate;    // word 2
  uint16_t word3;
  uint16_t width;        // word 4
  uint16_t height;       // word 5
  uint16_t word6;
  uint16_t word7;
  uint16_t word8;
  uint16_t word9;
  uint32_t value20;      // bytes 20..23: 0
} LumsettFrameParams;

#ifdef __cplusplus
static_assert(sizeof(LumsettStreamParams) == 20);
static_assert(offsetof(LumsettStreamParams, frameRate) == 4);
static_assert(offsetof(LumsettStreamParams, width) == 8);
static_assert(offsetof(LumsettStreamParams, word9) == 18);
static_assert(sizeof(LumsettFrameParams) == 24);
static_assert(offsetof(LumsettFrameParams, value20) == 20);
#endif

// What a handle has done so far (LumsettGetPlayInfo).
typedef struct LumsettPlayInfo {
  uint32_t width;            // picture size of the stream (the file's header, or the last picture decoded)
  uint32_t height;
  uint32_t frameRateNum;     // frames per second as a fraction (file players)
  uint32_t frameRateDen;
  uint32_t codec;            // 1 MJPEG, 2 H.264, 0 not known yet
  uint32_t pictures;         // file players: pictures in the file; stream decoders: frames taken in
  uint32_t picturesShown;    // pictures delivered to the sink
  uint32_t picturesDropped;  // pictures that did not decode (or were dropped from the input queue)
  uint32_t picturesSkipped;  // late pictures passed over above 2x
  uint32_t audioSamples;     // sound samples handed to the audio device
  int32_t shownFrame;        // file players: frame slot of the picture shown, -1 before the first
  uint32_t picturesDecoded;  // pictures that decoded (shown or not)
} LumsettPlayInfo;

// Starts the library. Calls nest: each LumsettInit needs one LumsettUninit.
LUMSETT_EXPORT int LumsettInit(void);
// The last Uninit closes every handle still open (each as its close call).
LUMSETT_EXPORT int LumsettUninit(void);

// ---- file player ---------------------------------------------------------
// Opens an AVI file (MJPEG or H.264 video; G.711 or PCM sound, other sound
// is silent) and writes its handle. A file without an index (still being
// written, or cut by a power loss) opens; its index is rebuilt from the chunk
// heads.
LUMSETT_EXPORT int LumsettOpenFile(const char* path, LumsettHandle* handle);
// Stops and releases the player.
LUMSETT_EXPORT int LumsettCloseFile(LumsettHandle handle);
// Length in whole seconds: the time the readable pictures cover, rounded up.
LUMSETT_EXPORT int LumsettGetLength(LumsettHandle handle, uint32_t* seconds);
// Does nothing (kept for callers that make this call after the length).
LUMSETT_EXPORT int LumsettCall33(LumsettHandle handle, int value);
// Plays into the sink from the present position (the start after open or
// stop). Shared with the stream decoder, which shows its pictures there.
LUMSETT_EXPORT int LumsettPlay(LumsettHandle handle, LumsettVideoSink* sink);
// 1 pauses (the picture stays), 0 resumes continuous play (also after steps).
LUMSETT_EXPORT int LumsettPause(LumsettHandle handle, int pause);
// Shows the file's picture at that second and keeps playing or pausing; a
// second at or past the end shows the last picture and ends. Seeks made in a
// row before the player got to them count as the last one.
LUMSETT_EXPORT int LumsettSeek(LumsettHandle handle, uint32_t seconds);
// The second of the picture shown, rounded down; the length once the end is reached.
LUMSETT_EXPORT int LumsettGetPosition(LumsettHandle handle, uint32_t* seconds);
// Shows exactly the next picture and stays there (paused).
LUMSETT_EXPORT int LumsettStepFrame(LumsettHandle handle);
// LUMSETT_SPEED_MIN..LUMSETT_SPEED_MAX. Above 2x a late picture is skipped.
LUMSETT_EXPORT int LumsettSetSpeed(LumsettHandle handle, int speed);
// The file's sound; it is heard only while playing at 1x.
LUMSETT_EXPORT int LumsettSoundOn(LumsettHandle handle);
LUMSETT_EXPORT int LumsettSoundOff(LumsettHandle handle);
// Writes the picture shown, at the video's own size, as a JPEG file before
// returning (LUMSETT_OK only when written), then sends
// LUMSETT_MSG_SNAPSHOT_WRITTEN with the path. Shared with the stream decoder
// (which sends no message). The folder must exist.
LUMSETT_EXPORT int LumsettSnapshot(LumsettHandle handle, const char* path, int reserved);
// Delivers the last picture to the sink again, at the size it asks for now.
LUMSETT_EXPORT int LumsettRefresh(LumsettHandle handle);
// The message callback (NULL removes it) with its user value.
LUMSETT_EXPORT int LumsettSetMsgCallback(LumsettHandle handle, LumsettMsgCallback callback, intptr_t user);
// Stops playing and lets go of the sink; the next Play starts at the start.
LUMSETT_EXPORT int LumsettStop(LumsettHandle handle);
// What the handle has done so far (tests, diagnostics).
LUMSETT_EXPORT int LumsettGetPlayInfo(LumsettHandle handle, LumsettPlayInfo* info);

// ---- stream decoder ------------------------------------------------------
// Opens a decoder (params may be NULL) with its input queue.
LUMSETT_EXPORT int LumsettOpenStream(const LumsettStreamParams* params, LumsettHandle* handle);
// Copies one complete frame (a JPEG picture, or an H.264 access unit in
// Annex-B form) into the input queue; decoding happens on the decoder's
// thread. Refused: over LUMSETT_MAX_FRAME_BYTES, or neither codec. When the
// queue is full the frame and those after it up to the next key frame are
// dropped (LUMSETT_ERR_DROPPED).
LUMSETT_EXPORT int LumsettInputFrame(LumsettHandle handle, const void* data, uint32_t length,
                                     const LumsettFrameParams* params);
// The draw hook (NULL removes it) with its user value.
LUMSETT_EXPORT int LumsettSetDrawCallback(LumsettHandle handle, LumsettDrawCallback callback, intptr_t user);
// Records the frames as they come into an AVI file, without decoding them
// again (H.264 from the next key frame), making missing folders. A running
// recording is stopped first.
LUMSETT_EXPORT int LumsettStartRecord(LumsettHandle handle, const char* path, int reserved);
// Ends the recording with its complete index. A recording that met no key
// frame leaves no file (a file that was there before stays as it was).
LUMSETT_EXPORT int LumsettStopRecord(LumsettHandle handle);
// Stops the decoder (and its recording, completed) and releases it.
LUMSETT_EXPORT int LumsettCloseStream(LumsettHandle handle);
