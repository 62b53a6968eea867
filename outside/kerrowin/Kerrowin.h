#pragma once
// Kerrowin: the device library through which the client reaches IP cameras.
//
// A flat C interface. Every call except KerrowinInit, KerrowinUninit,
// KerrowinConfigure and KerrowinLogin takes the connection handle of
// KerrowinLogin first. Handles and callback values are pointer-sized; a handle
// is never reused within a process, so a stale one is answered as unknown.
//
// Callbacks run on the library's own threads. The library never calls back
// while it holds a lock that a call of this interface needs, and
// KerrowinClose, KerrowinUninit, KerrowinAttachWindow(0) and
// KerrowinSetDrawCallback(0) return only when no callback they end can run
// any more. Texts handed to a callback (file paths) are valid during the call
// only. KerrowinClose and KerrowinUninit must not be called from inside a
// callback of the handle they end; they refuse (and return
// KERROWIN_ERR_IN_CALLBACK).
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
namespace platform::media {
class VideoSink;
class DrawSurface;
}  // namespace platform::media
using KerrowinVideoSink = platform::media::VideoSink;
using KerrowinDrawSurface = platform::media::DrawSurface;
#define KERROWIN_EXPORT extern "C" __attribute__((visibility("default")))
#else
typedef struct KerrowinVideoSink KerrowinVideoSink;
typedef struct KerrowinDrawSurface KerrowinDrawSurface;
#define KERROWIN_EXPORT __attribute__((visibility("default")))
#endif

typedef intptr_t KerrowinHandle;

// Status callback: (context, event code, value A, value B). Value B is always
// the login block's context (the node uid); value A is given per event below.
// The result is not read.
typedef int (*DeviceStatusCallback)(intptr_t context, int eventCode, intptr_t valueA, intptr_t valueB);

// Draw hook: called for every frame that goes to the attached video sink,
// before it goes, with a surface over the frame's RGB32 pixels and the login
// block's context (the node uid). It may paint on the pixels the surface's
// Pixels() gives (made on that first call only, so a hook that draws nothing
// costs nothing); it must not keep the surface.
typedef void (*KerrowinDrawCallback)(KerrowinHandle handle, KerrowinDrawSurface* surface, intptr_t nodeUid);

// Connection states (events 0..3 and KerrowinGetState).
enum {
  KERROWIN_STATE_CONNECTED = 0,     // logged in, media flowing
  KERROWIN_STATE_CONNECTING = 1,    // first connect, or connecting again after a loss
  KERROWIN_STATE_LOST = 2,          // the connection dropped; retrying after the interval
  KERROWIN_STATE_FAILED = 3,        // unreachable or refused; retrying after the interval
  KERROWIN_STATE_UNAUTHORISED = 4,  // KerrowinGetState only: the camera refused user or password
};

// Value A of event KERROWIN_STATE_FAILED: why.
enum {
  KERROWIN_FAIL_UNREACHABLE = 0,  // no answer, connection refused, time-out, bad address
  KERROWIN_FAIL_UNAUTHORISED = 1,  // wrong user name or password
  KERROWIN_FAIL_REFUSED = 2,       // the camera refused the login for now (busy)
  KERROWIN_FAIL_NO_CHANNEL = 3,    // the camera has no such channel
  KERROWIN_FAIL_PROTOCOL = 4,      // the camera spoke something else
};

// Event codes of the status callback besides the states.
enum {
  KERROWIN_EVENT_RECORD_STARTED = 256,  // value A: file path text
  // value A: file path; the file could take no more (its drive is full, a
  // write failed): the library closed it at once, whole up to there.
  KERROWIN_EVENT_RECORD_FAILED = 257,
  KERROWIN_EVENT_RECORD_STOPPED = 259,        // value A: file path; only when the file's seconds ran out
  KERROWIN_EVENT_ALARM_RECORD_STARTED = 260,  // value A: file path text
  KERROWIN_EVENT_ALARM_RECORD_FAILED = 261,   // value A: file path; as 257
  KERROWIN_EVENT_ALARM_RECORD_STOPPED = 263,  // value A: file path; only when the seconds ran out
  // value A: file path (the file begun last); the channel's recording waits
  // more than a few seconds for its drive. Once, until it has caught up.
  KERROWIN_EVENT_RECORD_BEHIND = 264,
  KERROWIN_EVENT_MOTION_START = 512,
  KERROWIN_EVENT_MOTION_END = 513,
  KERROWIN_EVENT_VIDEO_LOSS = 514,       // the camera lost its video input
  KERROWIN_EVENT_ALARM_INPUT = 515,      // value A: the camera's alarm input number
  KERROWIN_EVENT_SNAPSHOT_SAVED = 768,   // value A: file path text
  KERROWIN_EVENT_SNAPSHOT_FAILED = 769,  // value A: file path text
};

// Results besides 0 and 1.
enum {
  KERROWIN_ERR_NOT_SUPPORTED = -1,  // the call exists but this library does nothing for it
  KERROWIN_ERR_IN_CALLBACK = -2,    // refused: called from a callback of the handle it would end
};

// PTZ commands: 1..14 move or lens with the speed 1..63 as value 1 (value 2
// is 0); 0 stops (0, 0); 15 go to, 16 delete, 17 set a preset (0, preset
// 1..255); 26 starts a cruise (wait-time index 0..59, route index 0..3).
enum {
  KERROWIN_PTZ_STOP = 0,
  KERROWIN_PTZ_UP = 1,
  KERROWIN_PTZ_DOWN = 2,
  KERROWIN_PTZ_LEFT = 3,
  KERROWIN_PTZ_RIGHT = 4,
  KERROWIN_PTZ_UP_LEFT = 5,
  KERROWIN_PTZ_DOWN_LEFT = 6,
  KERROWIN_PTZ_UP_RIGHT = 7,
  KERROWIN_PTZ_DOWN_RIGHT = 8,
  KERROWIN_PTZ_ZOOM_TELE = 9,
  KERROWIN_PTZ_ZOOM_WIDE = 10,
  KERROWIN_PTZ_FOCUS_NEAR = 11,
  KERROWIN_PTZ_FOCUS_FAR = 12,
  KERROWIN_PTZ_IRIS_CLOSE = 13,
  KERROWIN_PTZ_IRIS_OPEN = 14,
  KERROWIN_PTZ_GOTO_PRESET = 15,
  KERROWIN_PTZ_DELETE_PRESET = 16,
  KERROWIN_PTZ_SET_PRESET = 17,
  KERROWIN_PTZ_START_CRUISE = 26,
};

// Stream types of the login block.
enum { KERROWIN_STREAM_MAIN = 0, KERROWIN_STREAM_SUB = 1 };

// The login block, zero-filled before use. Field order and text widths are the
// original 224-byte block's; the context and the callback are pointer-sized
// here. channelNo sits in what was a spare zero byte: the camera channel to
// open, 1-based; 0 (a block that does not set it) opens channel 1.
typedef struct TNetLoginInfo {
  char address[128];  // camera address text (IPv4 or host name), NUL-terminated
  int32_t port;       // camera device port
  int32_t streamType; // KERROWIN_STREAM_MAIN or KERROWIN_STREAM_SUB
  char loginName[32];
  char password[32];  // plain; it never crosses the wire (challenge and response)
  int32_t reserved0;
  uint8_t protocolType;
  uint8_t channelNo;  // extension: channel number, 1-based; 0 = channel 1
  uint8_t spare[4];
  uint16_t httpPort;
  int32_t reserved1;
  intptr_t context;   // the node uid; value B of every status callback
  DeviceStatusCallback callback;
} TNetLoginInfo;

#ifdef __cplusplus
static_assert(offsetof(TNetLoginInfo, port) == 128);
static_assert(offsetof(TNetLoginInfo, streamType) == 132);
static_assert(offsetof(TNetLoginInfo, loginName) == 136);
static_assert(offsetof(TNetLoginInfo, password) == 168);
static_assert(offsetof(TNetLoginInfo, reserved0) == 200);
static_assert(offsetof(TNetLoginInfo, protocolType) == 204);
static_assert(offsetof(TNetLoginInfo, channelNo) == 205);
static_assert(offsetof(TNetLoginInfo, httpPort) == 210);
static_assert(offsetof(TNetLoginInfo, reserved1) == 212);
static_assert(offsetof(TNetLoginInfo, context) == 216);
static_assert(offsetof(TNetLoginInfo, callback) == 216 + sizeof(intptr_t));
#endif

// The 28-byte video information block (zero-filled by the caller).
typedef struct KerrowinVideoInfo {
  uint16_t width;          // 0: width of the stream's pictures
  uint16_t height;         // 2: height
  uint16_t frameRate;      // 4: frames per second the camera announced
  uint16_t codec;          // 6: 1 JPEG
  uint16_t channelNo;      // 8: the channel (1-based)
  uint16_t streamType;     // 10: 0 main, 1 sub
  uint32_t framesReceived; // 12: frames that arrived on this handle
  uint32_t framesDropped;  // 16: bad frames dropped (wire or decode errors)
  uint32_t framesShown;    // 20: frames delivered to a sink
  uint32_t reserved;       // 24
} KerrowinVideoInfo;

#ifdef __cplusplus
static_assert(sizeof(KerrowinVideoInfo) == 28);
static_assert(offsetof(KerrowinVideoInfo, height) == 2);
#endif

// A zoom region in picture pixels; right and bottom lie just outside it.
typedef struct KerrowinRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} KerrowinRect;

// Starts the library: nonzero when started. Calls nest: each KerrowinInit
// needs one KerrowinUninit.
KERROWIN_EXPORT int KerrowinInit(void);
// Closes every connection still open (each as KerrowinClose) and stops: the
// pictures still queued for the drives are written for at most about 3 s,
// then every file is closed with what reached its drive (whole, so that it
// plays) and the rest is dropped.
KERROWIN_EXPORT int KerrowinUninit(void);
// Connect time-out in seconds, a reserved value, reconnect interval in
// seconds; -1 (or any value below 1) keeps the present setting. Applies to
// logins made afterwards. Defaults: 5, -, 10.
KERROWIN_EXPORT int KerrowinConfigure(int connectTimeoutSeconds, int reserved, int reconnectSeconds);

// Starts connecting (asynchronously) and returns the handle, or 0 when the
// library is not started or the block is unusable (no address, bad port or
// stream type). States then arrive through the block's callback.
KERROWIN_EXPORT KerrowinHandle KerrowinLogin(const TNetLoginInfo* info, intptr_t reserved);
// Ends the connection with its recordings, sound and talk; 1, or 0 for an
// unknown handle. Returns when no callback of the handle can run any more;
// the pictures it had read are written into its files and the files closed
// afterwards, in their turn.
KERROWIN_EXPORT int KerrowinClose(KerrowinHandle handle);

// Live video goes into this sink from now on (scaled to its WantedSize());
// a null sink detaches while the connection and its recordings go on. The
// sink must stay alive until it is detached or the handle closed.
KERROWIN_EXPORT int KerrowinAttachWindow(KerrowinHandle handle, KerrowinVideoSink* sink);
// Shows only this region of the picture (picture pixels) from the next
// KerrowinCall7 on; a null region shows the whole picture at once.
KERROWIN_EXPORT int KerrowinSetZoomRegion(KerrowinHandle handle, const KerrowinRect* region);
// Applies the region set last.
KERROWIN_EXPORT int KerrowinCall7(KerrowinHandle handle);
// KERROWIN_STATE_*, or -1 for an unknown handle.
KERROWIN_EXPORT int KerrowinGetState(KerrowinHandle handle);
// Fills the 28-byte block (a KerrowinVideoInfo); 1 when the picture size is
// known, 0 before the first login succeeded or for an unknown handle.
KERROWIN_EXPORT int KerrowinGetVideoInfo(KerrowinHandle handle, void* block);
// Registers the draw hook (null removes it). The user value names the
// registration; the hook receives the node uid, not the user value.
KERROWIN_EXPORT int KerrowinSetDrawCallback(KerrowinHandle handle, KerrowinDrawCallback callback, intptr_t user);

// Camera audio to the speakers: 1 when on.
KERROWIN_EXPORT int KerrowinSoundOn(KerrowinHandle handle);
KERROWIN_EXPORT int KerrowinSoundOff(KerrowinHandle handle);
// The microphone to the camera: 1 when on.
KERROWIN_EXPORT int KerrowinTalkOn(KerrowinHandle handle);
KERROWIN_EXPORT int KerrowinTalkOff(KerrowinHandle handle);

// Records the camera's frames (and audio) into an AVI file at this path
// (missing folders are made). After `seconds` (0: no limit) the library closes
// the file itself and reports KERROWIN_EVENT_RECORD_STOPPED; the caller starts
// the next file. A file that can take no more is closed at once, whole up to
// there, and reported as KERROWIN_EVENT_RECORD_FAILED instead. What arrives
// after a file ended by its seconds begins the next file started within a
// few seconds, so that no picture falls between the two. 1 when the file
// was opened. A running recording is stopped first (without an event). Needs
// the connected state. The file is made for the frame rate the camera
// announced; a camera announcing none within 1-120 gets a file made for the
// rate its pictures arrive at (25 a second until that is known), and the log
// says so once.
KERROWIN_EXPORT int KerrowinStartRecord(KerrowinHandle handle, const char* path, int seconds);
// Ends the recording: returns at once, and the file is closed with its
// complete header and index once the pictures queued before the stop are in
// it; no event. A recording stopped before its first picture leaves no file.
// 1 when one was open or begun.
KERROWIN_EXPORT int KerrowinStopRecord(KerrowinHandle handle);
// The same for alarm recording, with KERROWIN_EVENT_ALARM_RECORD_* events.
KERROWIN_EXPORT int KerrowinStartAlarmRecord(KerrowinHandle handle, const char* path, int seconds);
KERROWIN_EXPORT int KerrowinStopAlarmRecord(KerrowinHandle handle);

// Saves the next picture as a JPEG file at this path; nonzero when accepted.
// The result comes as KERROWIN_EVENT_SNAPSHOT_SAVED or _FAILED.
KERROWIN_EXPORT int KerrowinSnapshot(KerrowinHandle handle, const char* path, int reserved);
// Sends a PTZ command (KERROWIN_PTZ_*); nonzero when it was valid and sent.
KERROWIN_EXPORT int KerrowinPTZ(KerrowinHandle handle, int command, int value1, int value2);

// Calls this library does not serve: KERROWIN_ERR_NOT_SUPPORTED.
KERROWIN_EXPORT int KerrowinCall9(KerrowinHandle handle, int value, void* data);
KERROWIN_EXPORT int KerrowinCall10(KerrowinHandle handle, void* data, int a, int b, int c, int d);
KERROWIN_EXPORT int KerrowinCall11(KerrowinHandle handle, int value, void* data, int a, int b);
KERROWIN_EXPORT int NET_UseOverlay(KerrowinHandle handle, int a, int b);
KERROWIN_EXPORT int NET_SetRestoreFrame(KerrowinHandle handle, int value);
KERROWIN_EXPORT int NET_VideoEnhanceMode(KerrowinHandle handle, int mode);
