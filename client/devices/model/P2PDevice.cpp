/*
 * Runs the video session of one cloud device from invite to picture. Call places the call and
 * stores its id, by which incoming frames are later matched to the device; StartDecoder opens the
 * player stream, and OnFrame, on another thread, feeds it whole frames or joined pieces. HangUp
 * closes the call at the cloud and lets StopDecoder clear the local state, and a failed
 * StartDecoder takes the same path. The two mutexes are never held together here, so their order
 * cannot deadlock.
 */
#include "client/devices/model/P2PDevice.h"

#include <cstring>

#include "platform/media/VideoSink.h"
#include "platform/sys/TextLimit.h"

namespace {

// Hints for the player library; it takes codec and size from the data.
LumsettStreamParams CloudDecoderParams() {
  LumsettStreamParams params{};
  params.payloadType = 96;
  params.frameRate = 25;
  params.width = 1280;
  params.height = 720;
  params.word9 = 1;
  return params;
}

// Built once, on the first frame, and then shared by reference, so feeding a frame costs no setup;
// the language makes that first construction thread-safe.
const LumsettFrameParams& CloudFrameParams() {
  static const LumsettFrameParams params = [] {
    LumsettFrameParams p{};
    p.payloadType = 96;
    p.frameRate = 25;
    p.width = 1280;
    p.height = 720;
    p.value20 = 0;
    return p;
  }();
  return params;
}

// Fragment marks of a media block.
constexpr std::uint16_t kLastPiece = 1;
constexpr std::uint16_t kMiddlePiece = 2;
constexpr std::uint16_t kFirstPiece = 3;

}  // namespace

CP2PDevice::CP2PDevice(const P2PDeviceInfo& info) : info_(info) {}

CP2PDevice::~CP2PDevice() {
  // Either condition is enough: a decoder can be open without the call flag, and a placed call may
  // not have a decoder yet.
  if (CallUp() || DecoderOpen()) HangUp();
}

P2PDeviceInfo CP2PDevice::Info() const {
  P2PDeviceInfo copy = info_;
  std::lock_guard lock(callIdMutex_);
  std::memcpy(copy.callId, info_.callId, sizeof copy.callId);
  return copy;
}

void CP2PDevice::SetCallID(std::string_view callId) {
  std::lock_guard lock(callIdMutex_);
  platform::sys::CopyToField(info_.callId, sizeof info_.callId, callId);
}

std::string CP2PDevice::GetCallID() const {
  std::lock_guard lock(callIdMutex_);
  return std::string(platform::sys::FieldText(info_.callId, sizeof info_.callId));
}

bool CP2PDevice::HasCallID(std::string_view callId) const {
  if (callId.empty()) return false;
  std::lock_guard lock(callIdMutex_);
  return platform::sys::FieldText(info_.callId, sizeof info_.callId) == callId;
}

int CP2PDevice::Call() {
  // An empty id matches no lookup, so blocks still arriving for an earlier call stop reaching this
  // device before the new invite goes out.
  SetCallID({});
  {
    // The join buffer lives while a call may deliver frames.
    std::lock_guard lock(streamMutex_);
    if (buffer_ == nullptr) buffer_ = std::make_unique<std::uint8_t[]>(kFrameBufferSize);
    fill_ = 0;
    overflow_ = false;
  }
  char callId[kCallIdSize] = {};
  // The second argument is the reverse of the member: subStream_ 1 passes 0, and subStream_ 0
  // passes 1.
  const int sent = wkzWANCalling(1, subStream_ != 0 ? 0 : 1, callId, info_.devId.c_str(), "H264", 0);
  if (sent < 0) {
    // Nothing went out: no progress will ever come for this call.
    callFlag_ = 0;
    std::lock_guard lock(streamMutex_);
    // An open decoder keeps the buffer, because OnFrame refuses every piece while there is none.
    if (decoder_ == 0) buffer_.reset();
    return 0;
  }
  SetCallID(platform::sys::FieldText(callId, sizeof callId));
  callFlag_ = 1;
  return 1;
}

void CP2PDevice::HangUp() {
  const std::string callId = GetCallID();
  if (!callId.empty()) wkzWANCloseCall(info_.devId.c_str(), callId.c_str());
  StopDecoder();
}

void CP2PDevice::SetDrawCallback(LumsettDrawCallback hook, const void* owner) {
  drawHook_ = hook;
  drawOwner_ = owner;
}

int CP2PDevice::StartDecoder(std::shared_ptr<platform::media::VideoSink> sink) {
  bool failed = false;
  {
    std::lock_guard lock(streamMutex_);
    // Restarting replaces only the decoder and its sink; call id, call flag and join buffer stay,
    // so the running call carries on into the new sink.
    if (decoder_ != 0) CloseDecoderLocked();
    const LumsettStreamParams params = CloudDecoderParams();
    LumsettHandle handle = 0;
    if (LumsettOpenStream(&params, &handle) != LUMSETT_OK) {
      failed = true;
    } else if (LumsettPlay(handle, sink.get()) != LUMSETT_OK) {
      // The handle is not in decoder_ yet, so StopDecoder would not find it; it has to be closed
      // here.
      LumsettCloseStream(handle);
      failed = true;
    } else {
      if (buffer_ == nullptr) buffer_ = std::make_unique<std::uint8_t[]>(kFrameBufferSize);
      decoder_ = handle;
      sink_ = std::move(sink);
      fill_ = 0;
      overflow_ = false;
      // The hook gets the uid and not a pointer, so it holds nothing that could outlive the
      // device. The hook is read only here, so one registered later waits for the next start.
      LumsettSetDrawCallback(handle, drawHook_, info_.id);
    }
  }
  // HangUp ends in StopDecoder, which locks streamMutex_ again. The mutex is not recursive, hence
  // the flag and the call after the block.
  if (failed) {
    HangUp();
    return 0;
  }
  return 1;
}

bool CP2PDevice::DecoderOpen() const {
  std::lock_guard lock(streamMutex_);
  return decoder_ != 0;
}

int CP2PDevice::OnFrame(const VideoFrameInfo& info) {
  std::lock_guard lock(streamMutex_);
  if (decoder_ == 0 || info.data == nullptr || info.length < 0) return 0;
  const auto length = static_cast<std::size_t>(info.length);
  const std::uint16_t kind = info.fragment;
  // Any mark other than the three piece marks means a complete frame, which bypasses the buffer
  // and leaves its fill alone.
  if (kind != kLastPiece && kind != kMiddlePiece && kind != kFirstPiece) {
    return LumsettInputFrame(decoder_, info.data, static_cast<std::uint32_t>(length), &CloudFrameParams());
  }
  // fill_ never exceeds the buffer size, so the subtraction cannot wrap. With 4194000 bytes
  // joined, 304 are left and a piece of 305 is refused.
  if (overflow_ || buffer_ == nullptr || length > kFrameBufferSize - fill_) {
    // The frame cannot be joined: drop what there is and the rest of it.
    fill_ = 0;
    // A refused last piece ends the bad frame, so the next one starts fresh; after any other piece
    // the mark stays set and the following pieces are dropped too.
    overflow_ = kind != kLastPiece;
    return LUMSETT_ERR_FRAME_TOO_LARGE;
  }
  if (length > 0) std::memcpy(buffer_.get() + fill_, info.data, length);
  fill_ += length;
  // Pieces of 1000, 1000 and 500 bytes answer 1000, then 2000, and the last one feeds 2500 bytes
  // and answers the feed's result.
  if (kind != kLastPiece) return static_cast<int>(fill_);
  const int fed = LumsettInputFrame(decoder_, buffer_.get(), static_cast<std::uint32_t>(fill_), &CloudFrameParams());
  fill_ = 0;
  return fed;
}

// The caller holds streamMutex_ and has checked that decoder_ is nonzero. Recording ends while the
// handle is still valid, and the sink is released last so that it outlives the stream drawing into
// it.
void CP2PDevice::CloseDecoderLocked() {
  if (recording_.exchange(0) != 0) LumsettStopRecord(decoder_);
  LumsettStop(decoder_);
  LumsettRefresh(decoder_);
  LumsettCloseStream(decoder_);
  decoder_ = 0;
  sink_.reset();
}

void CP2PDevice::StopDecoder() {
  {
    std::lock_guard lock(streamMutex_);
    // The draw hook is forgotten only together with an open decoder; one registered before any
    // decoder started survives this call.
    if (decoder_ != 0) {
      CloseDecoderLocked();
      drawHook_ = nullptr;
      drawOwner_ = nullptr;
    }
    buffer_.reset();
    fill_ = 0;
    overflow_ = false;
  }
  callFlag_ = 0;
  SetCallID({});
}

bool CP2PDevice::Snapshot(const std::string& jpegPath) {
  std::lock_guard lock(streamMutex_);
  return decoder_ != 0 && LumsettSnapshot(decoder_, jpegPath.c_str(), 0) == LUMSETT_OK;
}

int CP2PDevice::StartRecord(const std::string& aviPath) {
  std::lock_guard lock(streamMutex_);
  if (decoder_ == 0 || LumsettStartRecord(decoder_, aviPath.c_str(), 0) != LUMSETT_OK) return 0;
  recording_ = 1;
  return 1;
}

void CP2PDevice::StopRecord() {
  std::lock_guard lock(streamMutex_);
  if (decoder_ == 0) return;
  LumsettStopRecord(decoder_);
  recording_ = 0;
}

void CP2PDevice::SetWANInfo(int type, int value, int channel) {
  if (!CallUp()) return;
  // The library keys the command by the device id.
  wkzSetWANInfo(info_.devId.c_str(), type, value, channel);
}

std::size_t CP2PDevice::Fill() const {
  std::lock_guard lock(streamMutex_);
  return fill_;
}

LumsettHandle CP2PDevice::DecoderHandle() const {
  std::lock_guard lock(streamMutex_);
  return decoder_;
}
