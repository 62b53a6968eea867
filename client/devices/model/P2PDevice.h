#pragma once
// One cloud device of the signed-in account and its video session: the video
// call through the cloud library, the stream decoder of the player library
// that shows the call's pictures in a play window's sink, the joining of
// fragments into frames, recording, snapshots and PTZ settings.
//
// Threads and locks:
// - `callIdMutex_` guards `info_.callId`, which the user-interface thread
//   writes when it places or ends a call while cloud-core threads compare it
//   (CP2PDeviceMng::FindByCallID).
// - `streamMutex_` guards the decoder handle, its sink, the join buffer, its
//   fill and the overflow mark. OnFrame (a cloud-core thread) feeds under it
//   and StopDecoder (user-interface thread) closes the decoder under it, so no
//   frame reaches a closing decoder. The player library's draw hook never
//   takes it, so closing the decoder under it cannot wait on the hook.
// - Everything else (the descriptive texts, status, tree item, window index,
//   sub-stream choice, draw hook) is the user-interface thread's.
// The uid and the device id do not change.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "cloud/Drovane.h"
#include "outside/lumsett/Lumsett.h"

namespace platform::media {
class VideoSink;
}

// The descriptive record of a cloud device, copied whole.
struct P2PDeviceInfo {
  int spare = -1;
  int id = 0;                   // node uid from NextCloudNodeUID (bit 31 set)
  std::string alias;            // display name; the node's text
  std::string devId;            // the cloud's identifier of the device
  std::string third;            // kept for the record, not used
  std::string loginPassword;    // from the add dialog (its box is hidden)
  std::string accessPassword;   // from the add dialog
  int status = 0;               // nonzero: online
  std::intptr_t treeItem = 0;   // its node in the cloud device list
  std::intptr_t mainWindow = 0; // the application's main window
  int windowIndex = -1;         // play window showing it, -1 none
  char callId[64] = {};         // the running video call's id

  void SetTreeItem(std::intptr_t item) { treeItem = item; }
  // A record with only its uid and device id set.
  static P2PDeviceInfo Of(int uid, std::string deviceId) {
    P2PDeviceInfo info;
    info.id = uid;
    info.devId = std::move(deviceId);
    return info;
  }
};

class CP2PDevice {
 public:
  // Width of the call id in bytes, terminator included.
  static constexpr std::size_t kCallIdSize = sizeof(P2PDeviceInfo::callId);
  // The most a joined frame may hold.
  static constexpr std::size_t kFrameBufferSize = 4194304;

  explicit CP2PDevice(const P2PDeviceInfo& info);
  ~CP2PDevice();  // hangs up a call still up
  CP2PDevice(const CP2PDevice&) = delete;
  CP2PDevice& operator=(const CP2PDevice&) = delete;

  // ---- the record ----
  int GetID() const { return info_.id; }
  const std::string& GetDevID() const { return info_.devId; }
  const std::string& GetAlias() const { return info_.alias; }
  void SetAlias(const std::string& alias) { info_.alias = alias; }
  int GetStatus() const { return info_.status; }
  void SetStatus(int status) { info_.status = status; }
  std::intptr_t GetTreeItem() const { return info_.treeItem; }
  void SetTreeItem(std::intptr_t item) { info_.treeItem = item; }
  int GetWindowIndex() const { return info_.windowIndex; }
  void SetWindowIndex(int index) { info_.windowIndex = index; }
  // A copy of the record (the call id as it stands).
  P2PDeviceInfo Info() const;

  // ---- the call id ----
  // The running call's id, cut to the field (63 bytes); empty for none.
  void SetCallID(std::string_view callId);
  std::string GetCallID() const;
  // Whether the running call's id is exactly this text (never for an empty one).
  bool HasCallID(std::string_view callId) const;

  // ---- the stream ----
  // 1 asks for the sub stream, 0 for the main stream (the next call).
  int GetSubStream() const { return subStream_; }
  void SetSubStream(int subStream) {
    if (subStream_ != subStream) subStream_ = subStream;
  }
  // Places the video call on the chosen stream. 1 when the invite went out
  // (the call flag is set and the cloud reports progress later); 0 when it
  // could not be sent (no call flag, nothing to wait for).
  int Call();
  bool CallUp() const { return callFlag_.load() != 0; }
  // Closes the call at the cloud and stops the decoder.
  void HangUp();
  // Kept for the decoder that starts later; `owner` is the play window that
  // registered it (for the record only).
  void SetDrawCallback(LumsettDrawCallback hook, const void* owner);
  // Opens the stream decoder into the sink (the play window's video area);
  // 1 started, 0 failed (the call is then hung up).
  int StartDecoder(std::shared_ptr<platform::media::VideoSink> sink);
  bool DecoderOpen() const;
  // One media block of the call (a cloud-core thread). Whole frames go to the
  // decoder at once; pieces are joined in the buffer and the last piece sends
  // the frame. Answers the feed's result, the fill for a piece kept, 0 when
  // there is no decoder, LUMSETT_ERR_FRAME_TOO_LARGE for a piece of a frame
  // that would not fit (that frame is dropped up to its last piece).
  int OnFrame(const VideoFrameInfo& info);
  // Stops recording, closes the decoder and ends the call's local state.
  void StopDecoder();

  bool Snapshot(const std::string& jpegPath);
  int StartRecord(const std::string& aviPath);
  void StopRecord();
  bool IsRecording() const { return recording_.load() != 0; }
  // A PTZ or settings command while the call is up; its result is not used.
  void SetWANInfo(int type, int value, int channel);

  // Bytes of the frame being joined (tests).
  std::size_t Fill() const;
  // The decoder handle (tests, diagnostics); 0 for none.
  LumsettHandle DecoderHandle() const;

 private:
  void CloseDecoderLocked();

  P2PDeviceInfo info_;
  mutable std::mutex callIdMutex_;  // guards info_.callId

  mutable std::mutex streamMutex_;
  LumsettHandle decoder_ = 0;                          // guarded by streamMutex_
  std::shared_ptr<platform::media::VideoSink> sink_;   // guarded by streamMutex_
  std::unique_ptr<std::uint8_t[]> buffer_;             // guarded by streamMutex_; while a call runs
  std::size_t fill_ = 0;                               // guarded by streamMutex_
  bool overflow_ = false;                              // guarded by streamMutex_

  std::atomic<int> callFlag_{0};
  std::atomic<int> recording_{0};
  int subStream_ = 1;
  LumsettDrawCallback drawHook_ = nullptr;
  const void* drawOwner_ = nullptr;
};
