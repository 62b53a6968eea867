// The exported calls: a registry of open players and decoders by handle.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outside/lumsett/FilePlayer.h"
#include "outside/lumsett/Lumsett.h"
#include "outside/lumsett/LumsettTestHooks.h"
#include "outside/lumsett/StreamDecoder.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using lumsett::FilePlayer;
using lumsett::Player;
using lumsett::StreamDecoder;

// The library's one state, between LumsettInit and the last LumsettUninit.
// Lock: mutex guards every member; it is held only to look up, add or
// remove a handle, never while a player is closed or a callback runs.
struct Registry {
  // Not recursive: a helper that locks it, such as Find or Register, must not be called while it
  // is held.
  std::mutex mutex;
  int initCount = 0;
  LumsettHandle nextHandle = 1;  // handles are never reused
  std::map<LumsettHandle, std::shared_ptr<Player>> players;
  // Owned here while the pace clock code is handed only a raw pointer, so the clock has to stay
  // alive for as long as it is installed.
  std::unique_ptr<lumsett::SteppedPaceClock> steppedClock;
  int filePlayers = 0;  // opened with the clock in use
};

// A function-local static is built on the first call, and safely so when several threads arrive at
// once, so no exported call depends on the order in which globals are initialised.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// Copies the shared pointer out under the lock, so the caller's player outlives a concurrent
// close. The start count is tested first: after the last LumsettUninit an old handle gives
// LUMSETT_ERR_NOT_STARTED, not LUMSETT_ERR_UNKNOWN_HANDLE. `out` is written only on success.
int Find(LumsettHandle handle, std::shared_ptr<Player>* out) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  if (r.initCount == 0) return LUMSETT_ERR_NOT_STARTED;
  auto it = r.players.find(handle);
  if (it == r.players.end()) return LUMSETT_ERR_UNKNOWN_HANDLE;
  *out = it->second;
  return LUMSETT_OK;
}

// Runs fn on the player with the registry unlocked, so a slow call on one handle does not hold up
// the others. The local shared pointer keeps the object alive until fn returns, even if another
// thread closes the handle meanwhile; fn may therefore run on a player that is being closed or
// already is.
template <typename Fn>
int WithPlayer(LumsettHandle handle, Fn&& fn) {
  std::shared_ptr<Player> player;
  if (const int found = Find(handle, &player); found != LUMSETT_OK) return found;
  return fn(*player);
}

template <typename Fn>
int WithFile(LumsettHandle handle, Fn&& fn) {
  return WithPlayer(handle, [&](Player& p) -> int {
    // The kind test is what makes the static_cast below valid; without it a stream handle would be
    // used as a FilePlayer.
    if (p.GetKind() != Player::Kind::kFile) return static_cast<int>(LUMSETT_ERR_WRONG_KIND);
    return fn(static_cast<FilePlayer&>(p));
  });
}

template <typename Fn>
int WithStream(LumsettHandle handle, Fn&& fn) {
  return WithPlayer(handle, [&](Player& p) -> int {
    if (p.GetKind() != Player::Kind::kStream) return static_cast<int>(LUMSETT_ERR_WRONG_KIND);
    return fn(static_cast<StreamDecoder&>(p));
  });
}

// Tests the start count again, because LumsettUninit may have run since NewHandle gave out the
// number. On failure nothing is stored, and the caller, which still has its own reference, must
// close the player it already started.
int Register(std::shared_ptr<Player> player, LumsettHandle handle) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  if (r.initCount == 0) return LUMSETT_ERR_NOT_STARTED;
  r.players.emplace(handle, std::move(player));
  return LUMSETT_OK;
}

// Returns 0 when the library is not started, which is never a real handle since numbering begins
// at 1. Files and streams draw on the same counter: a file opened first gets 1, a stream after it
// 2. The counter is not reset by LumsettUninit, so handles from before a restart stay unknown.
LumsettHandle NewHandle() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return r.initCount == 0 ? 0 : r.nextHandle++;
}

// Takes the player out of the map under the lock, then closes it unlocked. Of two threads closing
// the same handle only one finds it; the other gets LUMSETT_ERR_UNKNOWN_HANDLE. A refusal for
// wrong kind or own thread leaves the player registered and running.
int Close(LumsettHandle handle, Player::Kind kind) {
  Registry& r = TheRegistry();
  std::shared_ptr<Player> player;
  {
    std::lock_guard lock(r.mutex);
    if (r.initCount == 0) return LUMSETT_ERR_NOT_STARTED;
    auto it = r.players.find(handle);
    if (it == r.players.end()) return LUMSETT_ERR_UNKNOWN_HANDLE;
    if (it->second->GetKind() != kind) return LUMSETT_ERR_WRONG_KIND;
    // Closing a file player joins its thread, so a close made from that thread would wait for
    // itself forever.
    if (it->second->IsOwnThread()) return LUMSETT_ERR_IN_CALLBACK;
    player = std::move(it->second);
    r.players.erase(it);
    if (kind == Player::Kind::kFile && r.filePlayers > 0) --r.filePlayers;
  }
  // Must stay outside the lock: a callback still running on the player's thread may call back into
  // the library and need the mutex before that thread can finish.
  player->Close();
  return LUMSETT_OK;
}

}  // namespace

LUMSETT_EXPORT int LumsettInit(void) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  // A player library says nothing on the program's standard error.
  if (r.initCount++ == 0) av_log_set_level(AV_LOG_QUIET);
  return LUMSETT_OK;
}

LUMSETT_EXPORT int LumsettUninit(void) {
  Registry& r = TheRegistry();
  std::vector<std::shared_ptr<Player>> closing;
  {
    std::lock_guard lock(r.mutex);
    if (r.initCount == 0) return LUMSETT_ERR_NOT_STARTED;
    // Checked before the count goes down, so a refused call changes nothing and can be repeated
    // from another thread. The refusal applies even when other LumsettInit calls are still
    // outstanding.
    for (const auto& [handle, player] : r.players) {
      if (player->IsOwnThread()) return LUMSETT_ERR_IN_CALLBACK;
    }
    if (--r.initCount > 0) return LUMSETT_OK;
    // The players are moved out so that they can be closed after the lock is released, for the
    // same reason as in Close. The map is already empty by then, so a callback that calls in
    // during the closing gets an error instead of a half-closed player.
    for (auto& [handle, player] : r.players) closing.push_back(std::move(player));
    r.players.clear();
    r.filePlayers = 0;
  }
  for (const auto& player : closing) player->Close();
  return LUMSETT_OK;
}

// ---- file player ----

LUMSETT_EXPORT int LumsettOpenFile(const char* path, LumsettHandle* handle) {
  if (path == nullptr || handle == nullptr) return LUMSETT_ERR_BAD_ARGUMENT;
  *handle = 0;
  {
    // Handle 0 is never registered, so this lookup only tells whether the library is started,
    // before the file is touched.
    std::shared_ptr<Player> none;
    if (Find(0, &none) == LUMSETT_ERR_NOT_STARTED) return LUMSETT_ERR_NOT_STARTED;
  }
  std::shared_ptr<const lumsett::ByteSource> source = lumsett::FileSource::Open(path);
  if (!source) return LUMSETT_ERR_CANNOT_OPEN;
  std::unique_ptr<lumsett::AviFile> file;
  if (const int opened = lumsett::AviFile::Open(source, &file); opened != LUMSETT_OK) return opened;
  // Taken only once the file has opened and parsed, so a file that fails to open uses up no
  // number.
  const LumsettHandle h = NewHandle();
  if (h == 0) return LUMSETT_ERR_NOT_STARTED;
  auto player = std::make_shared<FilePlayer>(h, std::move(file));
  player->Start();
  // The player's thread already runs here, so a failed registration has to close it before
  // returning.
  if (const int registered = Register(player, h); registered != LUMSETT_OK) {
    player->Close();
    return registered;
  }
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    ++r.filePlayers;
  }
  *handle = h;
  return LUMSETT_OK;
}

LUMSETT_EXPORT int LumsettCloseFile(LumsettHandle handle) { return Close(handle, Player::Kind::kFile); }

LUMSETT_EXPORT int LumsettGetLength(LumsettHandle handle, uint32_t* seconds) {
  if (seconds == nullptr) return LUMSETT_ERR_BAD_ARGUMENT;
  return WithFile(handle, [&](FilePlayer& p) {
    *seconds = p.Length();
    return LUMSETT_OK;
  });
}

LUMSETT_EXPORT int LumsettCall33(LumsettHandle handle, int) {
  // The handle is still checked, so a stale or stream handle gets its usual error.
  return WithFile(handle, [](FilePlayer&) { return LUMSETT_OK; });
}

LUMSETT_EXPORT int LumsettPlay(LumsettHandle handle, LumsettVideoSink* sink) {
  return WithPlayer(handle, [&](Player& p) { return p.Play(sink); });
}

LUMSETT_EXPORT int LumsettPause(LumsettHandle handle, int pause) {
  return WithFile(handle, [&](FilePlayer& p) { return p.Pause(pause != 0); });
}

LUMSETT_EXPORT int LumsettSeek(LumsettHandle handle, uint32_t seconds) {
  return WithFile(handle, [&](FilePlayer& p) { return p.Seek(seconds); });
}

LUMSETT_EXPORT int LumsettGetPosition(LumsettHandle handle, uint32_t* seconds) {
  if (seconds == nullptr) return LUMSETT_ERR_BAD_ARGUMENT;
  return WithFile(handle, [&](FilePlayer& p) {
    *seconds = p.Position();
    return LUMSETT_OK;
  });
}

LUMSETT_EXPORT int LumsettStepFrame(LumsettHandle handle) {
  return WithFile(handle, [](FilePlayer& p) { return p.Step(); });
}

LUMSETT_EXPORT int LumsettSetSpeed(LumsettHandle handle, int speed) {
  return WithFile(handle, [&](FilePlayer& p) { return p.SetSpeed(speed); });
}

LUMSETT_EXPORT int LumsettSoundOn(LumsettHandle handle) {
  return WithFile(handle, [](FilePlayer& p) { return p.Sound(true); });
}

LUMSETT_EXPORT int LumsettSoundOff(LumsettHandle handle) {
  return WithFile(handle, [](FilePlayer& p) { return p.Sound(false); });
}

LUMSETT_EXPORT int LumsettSnapshot(LumsettHandle handle, const char* path, int) {
  // An empty path is refused here, before the handle is looked up, so it gives
  // LUMSETT_ERR_BAD_ARGUMENT even with a stale handle.
  if (path == nullptr || *path == '\0') return LUMSETT_ERR_BAD_ARGUMENT;
  return WithPlayer(handle, [&](Player& p) { return p.Snapshot(path); });
}

LUMSETT_EXPORT int LumsettRefresh(LumsettHandle handle) {
  return WithPlayer(handle, [](Player& p) { return p.Refresh(); });
}

LUMSETT_EXPORT int LumsettSetMsgCallback(LumsettHandle handle, LumsettMsgCallback callback, intptr_t user) {
  return WithFile(handle, [&](FilePlayer& p) { return p.SetMsgCallback(callback, user); });
}

LUMSETT_EXPORT int LumsettStop(LumsettHandle handle) {
  return WithPlayer(handle, [](Player& p) { return p.Stop(); });
}

LUMSETT_EXPORT int LumsettGetPlayInfo(LumsettHandle handle, LumsettPlayInfo* info) {
  if (info == nullptr) return LUMSETT_ERR_BAD_ARGUMENT;
  // The struct is cleared before the player fills it, so fields that a kind of player does not set
  // read as 0. When the handle is refused the caller's struct is left untouched.
  return WithPlayer(handle, [&](Player& p) {
    *info = LumsettPlayInfo{};
    p.GetInfo(info);
    return LUMSETT_OK;
  });
}

// ---- stream decoder ----

LUMSETT_EXPORT int LumsettOpenStream(const LumsettStreamParams* params, LumsettHandle* handle) {
  if (handle == nullptr) return LUMSETT_ERR_BAD_ARGUMENT;
  *handle = 0;
  // Doubles as the started check; no earlier test is needed as there is no file to open first.
  const LumsettHandle h = NewHandle();
  if (h == 0) return LUMSETT_ERR_NOT_STARTED;
  auto decoder = std::make_shared<StreamDecoder>(h, params);
  decoder->Start();
  if (const int registered = Register(decoder, h); registered != LUMSETT_OK) {
    decoder->Close();
    return registered;
  }
  *handle = h;
  return LUMSETT_OK;
}

LUMSETT_EXPORT int LumsettInputFrame(LumsettHandle handle, const void* data, uint32_t length,
                                     const LumsettFrameParams*) {
  return WithStream(handle, [&](StreamDecoder& d) {
    return d.InputFrame(static_cast<const std::uint8_t*>(data), length);
  });
}

LUMSETT_EXPORT int LumsettSetDrawCallback(LumsettHandle handle, LumsettDrawCallback callback, intptr_t user) {
  return WithStream(handle, [&](StreamDecoder& d) { return d.SetDrawCallback(callback, user); });
}

LUMSETT_EXPORT int LumsettStartRecord(LumsettHandle handle, const char* path, int) {
  if (path == nullptr) return LUMSETT_ERR_BAD_ARGUMENT;
  return WithStream(handle, [&](StreamDecoder& d) { return d.StartRecord(path); });
}

LUMSETT_EXPORT int LumsettStopRecord(LumsettHandle handle) {
  return WithStream(handle, [](StreamDecoder& d) { return d.StopRecord(); });
}

LUMSETT_EXPORT int LumsettCloseStream(LumsettHandle handle) { return Close(handle, Player::Kind::kStream); }

// ---- test seams ----

LUMSETT_EXPORT int LumsettTestUseSteppedClock(int on) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  // A FilePlayer holds a reference to its clock for its whole life, so the clock may be exchanged
  // only while none is open.
  if (r.filePlayers > 0) return LUMSETT_ERR_BAD_ARGUMENT;
  if (on) {
    r.steppedClock = std::make_unique<lumsett::SteppedPaceClock>();
    lumsett::InstallPaceClock(r.steppedClock.get());
  } else {
    // Uninstalled before it is destroyed, so that the installed pointer never refers to a freed
    // clock.
    lumsett::InstallPaceClock(nullptr);
    r.steppedClock.reset();
  }
  return LUMSETT_OK;
}

LUMSETT_EXPORT int LumsettTestAdvanceClock(int64_t microseconds) {
  lumsett::SteppedPaceClock* clock = nullptr;
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    clock = r.steppedClock.get();
  }
  if (clock == nullptr) return LUMSETT_ERR_NOT_STARTED;
  // Waits with the registry unlocked, since players may have to run callbacks that call the
  // library before they settle. The clock is used here through a raw pointer, so it must not be
  // switched off during the wait.
  return clock->Advance(microseconds, 60000) ? LUMSETT_OK : LUMSETT_ERR_NOT_STARTED;
}
