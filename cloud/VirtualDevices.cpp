/*
 * Gives the core four devices, each a record of function pointers, and connects them to the rest
 * of the library. Video, device audio and SD data come in through the write functions and leave
 * through callbacks taken from the registry; microphone audio goes the other way, from
 * MicRing::Queue to the core's reads. Open counters serve as handles. Video keeps several opens
 * alive at once, while the audio and SD devices accept data calls only for the current one.
 */
#include "cloud/VirtualDevices.h"

#include <atomic>
#include <cstring>
#include <map>
#include <string>

#include "cloud/Registry.h"
#include "cloud/SdStream.h"
#include "outside/tamsel/Log.h"

namespace drovane {
namespace {

// ---- ZYPCPresent: every open is a call, named by its open arguments ----

struct PresentState {
  // Guards id and args; opens is atomic and is raised outside the lock.
  std::mutex mutex;
  int id = 0;
  std::atomic<int> opens{0};
  std::map<int, std::string> args;  // handle -> open arguments
};

PresentState& Present() {
  static PresentState* state = new PresentState;
  return *state;
}

int PresentSetId(int id) {
  std::lock_guard lock(Present().mutex);
  Present().id = id;
  return 0;
}
const char* PresentName() { return "ZYPCPresent.ZYPCPresent"; }
const char* PresentType() { return "Type=ZYPCPresent;"; }

int PresentOpen(const char*, const char* args, int* out) {
  if (args == nullptr) return -1;
  LOG_Print(LOG_TRACE, __FILE__, "PresentOpen", __LINE__, "wkz Open Video args=%s....", args);
  if (out) *out = 1;
  // Handles start at 1 and each open gets a new one, so the arguments stored under it belong to
  // that open alone until PresentClose removes them.
  const int handle = ++Present().opens;
  std::lock_guard lock(Present().mutex);
  Present().args[handle] = args;
  return handle;
}

int PresentClose(int handle) {
  std::lock_guard lock(Present().mutex);
  Present().args.erase(handle);
  return 0;
}

// NoControl and NoRead fill the record slots of devices without such an operation, so those slots
// still hold a callable function.
int NoControl(int, int, void*, int) { return 0; }
int NoRead(int, void*, int, int*) { return 0; }

int PresentWrite(int handle, const void* data, int length) {
  std::string args;
  {
    std::lock_guard lock(Present().mutex);
    auto it = Present().args.find(handle);
    if (it == Present().args.end()) return -1;
    // Copied so that the video callback runs without the mutex, and a close in the meantime cannot
    // free the text it reads.
    args = it->second;
  }
  return DeliverVideoFrame(static_cast<const std::uint8_t*>(data), length, args.c_str(), handle);
}

// ---- ZYPCAudioPlay: device audio to the audio callback ----

std::atomic<int> g_audioPlayOpens{0};
std::atomic<int> g_audioSayOpens{0};

int AudioPlaySetId(int) { return 0; }
const char* AudioPlayName() { return "ZYPCAudioPlay.ZYPCAudioPlay"; }
const char* AudioPlayType() { return "Type=ZYPCAudioPlay;"; }

int AudioPlayOpen(const char*, const char*, int* out) {
  if (out) *out = 1;
  return ++g_audioPlayOpens;
}

int AudioPlayClose(int) { return 0; }

int AudioPlayWrite(int handle, const void* data, int length) {
  // Only the latest open may write: after opens 1 and 2, a write with handle 1 gets -1.
  if (handle != g_audioPlayOpens.load()) return -1;
  if (data == nullptr || length <= 0) return length;
  const auto [user, callback] = TheRegistry().audio.Get();
  if (callback == nullptr) return length;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (length == 336) {
    // Four blocks of a 4-byte head and 80 bytes of audio.
    for (int b = 0; b < 4; ++b) {
      // Block b begins at b * 84, so its audio starts at 4, 88, 172 or 256, and the last piece
      // ends exactly at 336.
      std::uint8_t frame[80] = {};
      std::memcpy(frame, bytes + b * 84 + 4, sizeof frame);
      callback(user, handle, frame, static_cast<int>(sizeof frame));
    }
    return length;
  }
  // Other lengths are cut into four equal parts and the remainder is dropped: 642 bytes give four
  // calls of 160, and fewer than 4 bytes give none.
  const int part = length / 4;
  if (part == 0) return length;
  // One buffer serves all four calls, so a callback must copy what it wants to keep.
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(part));
  for (int b = 0; b < 4; ++b) {
    std::memcpy(frame.data(), bytes + b * part, static_cast<std::size_t>(part));
    callback(user, handle, frame.data(), part);
  }
  return length;
}

// ---- ZYPCAudioSayPlay: the microphone ring, read by the core ----

int AudioSaySetId(int) { return 0; }
const char* AudioSayName() { return "ZYPCAudioSayPlay.ZYPCAudioSayPlay"; }
const char* AudioSayType() { return "Type=ZYPCAudioSayPlay;"; }

int AudioSayOpen(const char* name, const char*, int* out) {
  LOG_Print(LOG_TRACE, __FILE__, __func__, __LINE__, "....say Open..name=%s...", name ? name : "");
  if (out) *out = 1;
  return ++g_audioSayOpens;
}

int AudioSayClose(int) {
  LOG_Print(LOG_TRACE, __FILE__, __func__, __LINE__, ".....close.....");
  // This forgets the slot size as well as the queued audio, so the next recording can use another
  // block length.
  TheMicRing().Clear();
  return 0;
}

int AudioSayWrite(int, const void*, int) { return 0; }

int AudioSayRead(int handle, void* buffer, int length, int* out) {
  if (handle != g_audioSayOpens.load()) return -1;
  return TheMicRing().Take(buffer, length, out);
}

// ---- ZYDriveTransf: SD downloads ----

// The core runs every device operation on its media thread, one at a time,
// so the parser needs no lock (and none is held while the SD callback runs).
struct DriveState {
  // Doubles as the current handle: an open raises it to the value it returns, and a close raises
  // it again so that the closed handle no longer matches.
  std::atomic<int> opens{0};
  SdStreamParser parser;
};

DriveState& Drive() {
  static DriveState* state = new DriveState;
  return *state;
}

// Needs at least 2 payload bytes, which the parser checks before it delivers. They form a
// little-endian word whose bit fields go out as separate arguments, and the callback gets the
// payload after them.
void DeliverSdFrame(std::uint32_t word2, const std::uint8_t* payload, std::size_t length) {
  const auto [user, callback] = TheRegistry().sdData.Get();
  if (callback == nullptr) return;
  const std::uint16_t word = static_cast<std::uint16_t>(payload[0] | (payload[1] << 8));
  callback(user, static_cast<int>(word2), payload + 2, static_cast<int>(length - 2), (word >> 4) & 0xF,
           (word >> 8) & 0x1F, (word >> 2) & 0x3, (word >> 14) & 0x3);
}

int DriveSetId(int) { return 0; }
const char* DriveName() { return "ZYDriveTransf.ZYDriveTransf"; }
const char* DriveType() { return "Type=ZYDriveTransf;"; }

int DriveOpen(const char*, const char*, int* out) {
  LOG_Print(LOG_TRACE, __FILE__, __func__, __LINE__, "..sd..data.Open..");
  if (out) *out = 1;
  // Drops bytes left from an earlier download and starts the skip of the 10240-byte file head
  // again.
  Drive().parser.Reset();
  return ++Drive().opens;
}

int DriveClose(int handle) {
  LOG_Print(LOG_TRACE, __FILE__, __func__, __LINE__, "Sd Dow Close 1 obj=%d...", handle);
  // Decided before the counter moves. For the current handle, Finish delivers the last frames, the
  // counter then retires the handle, and the end mark goes out last as null data with length -2. A
  // second close with the same handle therefore sends no second mark.
  const bool current = handle == Drive().opens.load();
  // What the download left buffered is parsed before the end mark.
  if (current) Drive().parser.Finish(DeliverSdFrame);
  ++Drive().opens;
  if (current) {
    LOG_Print(LOG_TRACE, __FILE__, __func__, __LINE__, "Sd Dow Close 2 obj=%d...", handle);
    const auto [user, callback] = TheRegistry().sdData.Get();
    if (callback) callback(user, 0, nullptr, -2, 0, 0, 0, 0);
  }
  return 0;
}

int DriveWrite(int handle, const void* data, int length) {
  if (handle != Drive().opens.load()) return -1;
  LOG_Print(LOG_TRACE, __FILE__, __func__, __LINE__, "..sd..data.len=%d...", length);
  // The parser repeats the handle check before each frame, so if a callback opens or closes a
  // download, the remaining frames of this one are not delivered.
  Drive().parser.Feed(static_cast<const std::uint8_t*>(data), length,
                      [handle] { return handle == Drive().opens.load(); }, DeliverSdFrame);
  return length;
}

}  // namespace

// Splits the two-byte little-endian head from the video data. Bytes 15 42 (hex) make the word
// 0x4215: fragment 1, keyFrame 1, codec 1, channel 2, stream 1. The info record lives on this
// stack and points into the caller's memory, so a callback must copy what it keeps.
int DeliverVideoFrame(const std::uint8_t* block, int length, const char* args, int handle) {
  if (block == nullptr || length < 2) return -1;
  const auto [user, callback] = TheRegistry().video.Get();
  if (callback == nullptr) return -1;
  const std::uint16_t word = static_cast<std::uint16_t>(block[0] | (block[1] << 8));
  VideoFrameInfo info;
  info.openArgs = args;
  info.handle = handle;
  info.data = block + 2;
  info.length = length - 2;
  info.codec = (word >> 4) & 0xF;
  info.channel = (word >> 8) & 0x1F;
  info.keyFrame = (word >> 2) & 0x3;
  info.stream = (word >> 14) & 0x3;
  info.fragment = word & 0x3;
  callback(user, &info);
  return length;
}

int MicRing::Queue(const void* data, int length) {
  std::lock_guard lock(mutex_);
  // The first block longer than 8 bytes fixes the slot size. After that a longer block is refused
  // until Clear, and a smaller one is stored with its own length.
  if (slots_.empty() && length > 8) {
    bufferLength_ = length;
    slots_.assign(kSlots, std::vector<std::uint8_t>(static_cast<std::size_t>(length)));
    lengths_.assign(kSlots, 0);
    write_ = read_ = queued_ = 0;
  }
  // A full ring refuses the new block rather than overwriting one that has not been read.
  if (data == nullptr || length <= 0 || slots_.empty() || length > bufferLength_ || queued_ >= kSlots) return 0;
  std::memcpy(slots_[static_cast<std::size_t>(write_)].data(), data, static_cast<std::size_t>(length));
  lengths_[static_cast<std::size_t>(write_)] = length;
  write_ = (write_ + 1) % kSlots;
  ++queued_;
  return length;
}

int MicRing::Take(void* buffer, int length, int* out) {
  std::lock_guard lock(mutex_);
  // Nothing is handed out until kReadBuffers blocks are waiting, so a read does not drain the ring
  // one block at a time.
  if (queued_ < kReadBuffers || buffer == nullptr) return 0;
  auto* to = static_cast<std::uint8_t*>(buffer);
  int copied = 0;
  for (int i = 0; i < kReadBuffers; ++i) {
    const int n = lengths_[static_cast<std::size_t>(read_)];
    // Blocks are copied whole: one that does not fit in the remaining space stays queued for the
    // next call.
    if (copied + n > length) break;
    std::memcpy(to + copied, slots_[static_cast<std::size_t>(read_)].data(), static_cast<std::size_t>(n));
    copied += n;
    read_ = (read_ + 1) % kSlots;
    --queued_;
  }
  if (copied > 0 && out) *out = 257;
  return copied;
}

void MicRing::Clear() {
  std::lock_guard lock(mutex_);
  slots_.clear();
  lengths_.clear();
  bufferLength_ = 0;
  write_ = read_ = queued_ = 0;
}

int MicRing::Queued() const {
  std::lock_guard lock(mutex_);
  return queued_;
}

MicRing& TheMicRing() {
  static MicRing* ring = new MicRing;
  return *ring;
}

const VirtualDeviceRecord& PresentDevice() {
  // The record is filled by position, so the order must match VirtualDeviceRecord. Swapping two
  // functions of the same type, such as PresentName and PresentType, would still compile.
  static const VirtualDeviceRecord record{0,          &PresentSetId, &PresentName,  &PresentType,
                                          &PresentOpen, &PresentClose, &NoControl, &PresentWrite,
                                          &NoRead,      0};
  return record;
}

const VirtualDeviceRecord& AudioPlayDevice() {
  static const VirtualDeviceRecord record{0,              &AudioPlaySetId, &AudioPlayName, &AudioPlayType,
                                          &AudioPlayOpen, &AudioPlayClose, &NoControl,     &AudioPlayWrite,
                                          &NoRead,        0};
  return record;
}

const VirtualDeviceRecord& AudioSayDevice() {
  static const VirtualDeviceRecord record{0,             &AudioSaySetId, &AudioSayName, &AudioSayType,
                                          &AudioSayOpen, &AudioSayClose, &NoControl,    &AudioSayWrite,
                                          &AudioSayRead, 0};
  return record;
}

const VirtualDeviceRecord& DriveTransferDevice() {
  static const VirtualDeviceRecord record{0,          &DriveSetId, &DriveName,  &DriveType, &DriveOpen,
                                          &DriveClose, &NoControl, &DriveWrite, &NoRead,    0};
  return record;
}

}  // namespace drovane
