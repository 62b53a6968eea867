// The exported functions: a registry of open connections by handle.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "outside/kerrowin/Connection.h"
#include "outside/kerrowin/Kerrowin.h"
#include "platform/sys/TextLimit.h"

namespace {

using kerrowin::Connection;
using kerrowin::RecordKind;

// The library's one state, between KerrowinInit and the last KerrowinUninit.
// Lock: mutex guards every member; it is held only to look up, add or remove
// a connection, never while a connection is closed or a callback runs.
// The decode pool and the files' thread are shared with the connections made
// from them, so they live until the last of them is gone.
struct Registry {
  std::mutex mutex;
  // Counts KerrowinInit calls not yet matched by KerrowinUninit. While it is 0 no login is
  // accepted.
  int initCount = 0;
  // Starting at 1 leaves 0 free as the failure answer of KerrowinLogin.
  KerrowinHandle nextHandle = 1;  // handles are never reused
  // Changed by KerrowinConfigure and handed to each connection at login. KerrowinUninit leaves it
  // alone, so the values hold through a later KerrowinInit.
  kerrowin::ConnectionSettings settings;
  std::shared_ptr<kerrowin::DecodePool> decoders;
  std::shared_ptr<kerrowin::RecordFiles> files;
  // Shared ownership lets a call that has already looked up a connection go on using it after
  // another thread has removed it from the map.
  std::map<KerrowinHandle, std::shared_ptr<Connection>> connections;
};

// Built on first use, which C++ makes thread-safe, so no exported function depends on static
// initialisation order.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// Hands out a shared reference, so the lock can be dropped before the connection is used. Null for
// a handle that was closed or never given out.
std::shared_ptr<Connection> Find(KerrowinHandle handle) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.connections.find(handle);
  return it == r.connections.end() ? nullptr : it->second;
}

// Runs fn on the connection with the registry unlocked, so a slow call on one camera does not hold
// up the others. The local reference keeps the object alive throughout, though another thread may
// close the connection meanwhile. An unknown handle gives 0, otherwise fn's own result is passed
// on.
template <typename Fn>
int WithConnection(KerrowinHandle handle, Fn&& fn) {
  const auto connection = Find(handle);
  return connection ? fn(*connection) : 0;
}

}  // namespace

// Only the call that raises the count from 0 creates the decode pool and the files' thread; later
// calls just count. Each successful call needs its own KerrowinUninit.
KERROWIN_EXPORT int KerrowinInit(void) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  if (r.initCount++ == 0) {
    r.decoders = std::make_shared<kerrowin::DecodePool>();
    r.files = std::make_shared<kerrowin::RecordFiles>();
  }
  return 1;
}

// Undoes one KerrowinInit; the last one closes every connection still open. Returns 0 without a
// matching init, and KERROWIN_ERR_IN_CALLBACK on a connection's own thread, even when other inits
// are outstanding.
KERROWIN_EXPORT int KerrowinUninit(void) {
  Registry& r = TheRegistry();
  // These locals take over the registry's contents under the lock, so the closing below can run
  // after it is released.
  std::vector<std::shared_ptr<Connection>> closing;
  std::shared_ptr<kerrowin::DecodePool> decoders;
  std::shared_ptr<kerrowin::RecordFiles> files;
  {
    std::lock_guard lock(r.mutex);
    if (r.initCount == 0) return 0;
    // Checked before the count drops or anything is moved, so a refused call changes nothing and
    // can be repeated from another thread.
    for (const auto& [handle, connection] : r.connections) {
      if (connection->IsOwnThread()) return KERROWIN_ERR_IN_CALLBACK;
    }
    // After two inits, the first uninit takes the count from 2 to 1 and returns with the
    // connections open; the second reaches 0 and goes on.
    if (--r.initCount > 0) return 1;
    // The moved-from null pointers stay in the map only until the clear on the next line, under
    // the same lock, so Find never meets one.
    for (auto& [handle, connection] : r.connections) closing.push_back(std::move(connection));
    r.connections.clear();
    decoders = std::move(r.decoders);
    files = std::move(r.files);
  }
  // Connections close before the files shut down, so what they still leave to be written is there
  // for the drain. With the lock free, a callback that calls into the library meanwhile gets
  // "unknown handle" instead of blocking.
  for (const auto& connection : closing) connection->Close();
  // The files the connections leave: what reached the drive in a few
  // seconds is kept, and every file closes whole.
  files->Shutdown(kerrowin::RecordFiles::kExitDrainMs);
  return 1;
}

// Values below 1 keep the present setting. The caps apply before the conversion to milliseconds,
// so the product cannot overflow: 5 gives 5000, and a connect time-out of 700 becomes 600 and then
// 600000. Connections made earlier are not told of the change here.
KERROWIN_EXPORT int KerrowinConfigure(int connectTimeoutSeconds, int /*reserved*/, int reconnectSeconds) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  if (connectTimeoutSeconds >= 1) r.settings.connectTimeoutMs = std::min(connectTimeoutSeconds, 600) * 1000;
  if (reconnectSeconds >= 1) r.settings.reconnectIntervalMs = std::min(reconnectSeconds, 3600) * 1000;
  return 1;
}

// Returns 0 for bad arguments or when the library is not initialised. A non-zero handle says only
// that the connection was registered and started, not that the camera answered; KerrowinGetState
// reports on that.
KERROWIN_EXPORT KerrowinHandle KerrowinLogin(const TNetLoginInfo* info, intptr_t /*reserved*/) {
  if (info == nullptr) return 0;
  if (platform::sys::FieldText(info->address, sizeof info->address).empty()) return 0;
  if (info->port <= 0 || info->port > 65535) return 0;
  if (info->streamType != KERROWIN_STREAM_MAIN && info->streamType != KERROWIN_STREAM_SUB) return 0;
  Registry& r = TheRegistry();
  std::shared_ptr<Connection> connection;
  KerrowinHandle handle = 0;
  {
    // The count check and the insertion share one lock, so the last KerrowinUninit either finds
    // this connection and closes it or has already made the login fail.
    std::lock_guard lock(r.mutex);
    if (r.initCount == 0) return 0;
    handle = r.nextHandle++;
    connection = std::make_shared<Connection>(handle, *info, r.settings, r.decoders, r.files);
    r.connections.emplace(handle, connection);
  }
  // Started only once it is registered and the lock is free, so a callback that uses the handle
  // can find it at once.
  connection->Start();
  return handle;
}

// Taking the entry out under the lock makes one caller the closer: a second close of the same
// handle, even at the same moment, returns 0. On the connection's own thread it is refused and the
// entry stays.
KERROWIN_EXPORT int KerrowinClose(KerrowinHandle handle) {
  Registry& r = TheRegistry();
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.connections.find(handle);
    if (it == r.connections.end()) return 0;
    if (it->second->IsOwnThread()) return KERROWIN_ERR_IN_CALLBACK;
    connection = std::move(it->second);
    r.connections.erase(it);
  }
  connection->Close();
  return 1;
}

KERROWIN_EXPORT int KerrowinAttachWindow(KerrowinHandle handle, KerrowinVideoSink* sink) {
  return WithConnection(handle, [&](Connection& c) {
    c.Video().AttachSink(sink);
    return 1;
  });
}

// A null region clears the zoom. The coordinates are passed on without a check of their order or
// range.
KERROWIN_EXPORT int KerrowinSetZoomRegion(KerrowinHandle handle, const KerrowinRect* region) {
  return WithConnection(handle, [&](Connection& c) {
    if (region == nullptr) {
      c.Video().SetZoom(std::nullopt);
    } else {
      c.Video().SetZoom(kerrowin::PictureRegion{region->left, region->top, region->right, region->bottom});
    }
    return 1;
  });
}

KERROWIN_EXPORT int KerrowinCall7(KerrowinHandle handle) {
  return WithConnection(handle, [&](Connection& c) {
    c.Video().ApplyZoom();
    return 1;
  });
}

// Uses Find directly because WithConnection would answer 0 for an unknown handle; here that case
// is -1.
KERROWIN_EXPORT int KerrowinGetState(KerrowinHandle handle) {
  const auto connection = Find(handle);
  return connection ? connection->State() : -1;
}

// The block must have room for a whole KerrowinVideoInfo. It is written even when the answer is 0
// because the video is not known yet, but left untouched for an unknown handle.
KERROWIN_EXPORT int KerrowinGetVideoInfo(KerrowinHandle handle, void* block) {
  if (block == nullptr) return 0;
  return WithConnection(handle, [&](Connection& c) {
    KerrowinVideoInfo info{};
    const bool known = c.VideoInfo(&info);
    // Copied bytewise, so the caller's block needs no particular alignment.
    std::memcpy(block, &info, sizeof info);
    return known ? 1 : 0;
  });
}

KERROWIN_EXPORT int KerrowinSetDrawCallback(KerrowinHandle handle, KerrowinDrawCallback callback, intptr_t /*user*/) {
  return WithConnection(handle, [&](Connection& c) {
    c.Video().SetDrawHook(callback);
    return 1;
  });
}

KERROWIN_EXPORT int KerrowinSoundOn(KerrowinHandle handle) {
  return WithConnection(handle, [](Connection& c) { return c.SoundOn(); });
}
KERROWIN_EXPORT int KerrowinSoundOff(KerrowinHandle handle) {
  return WithConnection(handle, [](Connection& c) { return c.SoundOff(); });
}
KERROWIN_EXPORT int KerrowinTalkOn(KerrowinHandle handle) {
  return WithConnection(handle, [](Connection& c) { return c.TalkOn(); });
}
KERROWIN_EXPORT int KerrowinTalkOff(KerrowinHandle handle) {
  return WithConnection(handle, [](Connection& c) { return c.TalkOff(); });
}

// Normal and alarm recordings differ only in the RecordKind passed on, and each is stopped through
// its own function.
KERROWIN_EXPORT int KerrowinStartRecord(KerrowinHandle handle, const char* path, int seconds) {
  if (path == nullptr) return 0;
  return WithConnection(handle, [&](Connection& c) { return c.StartRecord(RecordKind::kNormal, path, seconds); });
}
KERROWIN_EXPORT int KerrowinStopRecord(KerrowinHandle handle) {
  return WithConnection(handle, [](Connection& c) { return c.StopRecord(RecordKind::kNormal); });
}
KERROWIN_EXPORT int KerrowinStartAlarmRecord(KerrowinHandle handle, const char* path, int seconds) {
  if (path == nullptr) return 0;
  return WithConnection(handle, [&](Connection& c) { return c.StartRecord(RecordKind::kAlarm, path, seconds); });
}
KERROWIN_EXPORT int KerrowinStopAlarmRecord(KerrowinHandle handle) {
  return WithConnection(handle, [](Connection& c) { return c.StopRecord(RecordKind::kAlarm); });
}

KERROWIN_EXPORT int KerrowinSnapshot(KerrowinHandle handle, const char* path, int /*reserved*/) {
  if (path == nullptr) return 0;
  return WithConnection(handle, [&](Connection& c) { return c.Snapshot(path); });
}

KERROWIN_EXPORT int KerrowinPTZ(KerrowinHandle handle, int command, int value1, int value2) {
  return WithConnection(handle, [&](Connection& c) { return c.Ptz(command, value1, value2); });
}

// This and the five functions after it give the same answer for any handle, known or not, and
// touch no state.
KERROWIN_EXPORT int KerrowinCall9(KerrowinHandle, int, void*) { return KERROWIN_ERR_NOT_SUPPORTED; }
KERROWIN_EXPORT int KerrowinCall10(KerrowinHandle, void*, int, int, int, int) { return KERROWIN_ERR_NOT_SUPPORTED; }
KERROWIN_EXPORT int KerrowinCall11(KerrowinHandle, int, void*, int, int) { return KERROWIN_ERR_NOT_SUPPORTED; }
KERROWIN_EXPORT int NET_UseOverlay(KerrowinHandle, int, int) { return KERROWIN_ERR_NOT_SUPPORTED; }
KERROWIN_EXPORT int NET_SetRestoreFrame(KerrowinHandle, int) { return KERROWIN_ERR_NOT_SUPPORTED; }
KERROWIN_EXPORT int NET_VideoEnhanceMode(KerrowinHandle, int) { return KERROWIN_ERR_NOT_SUPPORTED; }
