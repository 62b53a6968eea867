// The exported calls: one process-wide core, with one cloud session and one
// LAN endpoint at a time.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "outside/corvale/ClientSession.h"
#include "outside/corvale/Corvale.h"
#include "outside/corvale/LanEndpoint.h"
#include "outside/corvale/Udp.h"
#include "outside/tamsel/ZyCmdPacket.h"

namespace {

using namespace corvale;

// NetSend compares its service argument with this text exactly, case included, and refuses
// anything else.
constexpr char kCloudService[] = "ZEVEVServer";

// The core's state. Lock: mutex guards every member below it; it is never
// held while a callback runs, a sign-in waits, or a session, endpoint or
// engine is stopped. The callbacks are read with atomic loads.
struct Core : LanHandler {
  std::atomic<CorvaleStatusCallback> status{nullptr};
  std::atomic<CorvaleReceiveCallback> cloudReceiver{nullptr};

  std::mutex mutex;
  CoreOptions options;
  std::shared_ptr<Engine> engine;
  std::shared_ptr<ClientSession> session;
  std::shared_ptr<LanEndpoint> lan;
  // Keeps its last value after LAN networking is turned off, so it has meaning only while lan is
  // set; read the two under one lock.
  std::uint32_t lanNode = 0;
  std::map<int, CorvaleLanReceiveCallback> lanReceivers;
  // SysLogin stores server and port before the outcome of the sign-in is known. DoSysUpdatePasswd
  // reuses them, so it needs an earlier SysLogin with a server name.
  std::string lastServer;
  std::uint16_t lastPort = 8080;
  struct DialRecord {
    std::uint32_t node = 0;
  };
  // Dials placed by ExecDial, keyed by sid text. RSCHangup removes one; LanNetworking(0) and
  // SysExit take the whole map.
  std::map<std::string, DialRecord> dials;
  std::uint32_t nextCall = 1;

  // Copies the matching callbacks under the lock and calls them after releasing it, so a receiver
  // may itself call SysRegistASLan or NetSendLan without deadlock. A receiver removed in between
  // can still get this one text. With receivers for 5 and 7, a text for 5 reaches the first alone,
  // while an announcement reaches both.
  void OnLanText(std::uint32_t, std::uint32_t from, std::uint16_t app, bool presence, wire::ByteView text) override {
    std::vector<CorvaleLanReceiveCallback> receivers;
    {
      std::lock_guard lock(mutex);
      for (const auto& [number, callback] : lanReceivers) {
        if (presence || number == app) receivers.push_back(callback);
      }
    }
    for (const auto callback : receivers) {
      callback(static_cast<int>(from), static_cast<int>(text.size()), text.data());
    }
  }

  // Passes the call to the media thread with a sender that answers the node that opened it. The
  // sender holds the endpoint weakly, so an open media call does not keep the endpoint alive after
  // LAN networking is turned off; late bytes are then dropped.
  void OnLanMediaOpen(std::uint32_t local, std::uint32_t from, std::uint64_t owner,
                      const wire::MediaOpen& open) override {
    std::shared_ptr<Engine> e;
    std::weak_ptr<LanEndpoint> weak;
    {
      std::lock_guard lock(mutex);
      e = engine;
      weak = lan;
    }
    if (!e) return;
    e->Media().Open(owner, open, [weak, local, from](std::uint32_t call, wire::ByteView bytes) {
      if (auto endpoint = weak.lock()) SendInBlocks(*endpoint, local, from, call, bytes);
    });
  }

  void OnLanMediaFrame(std::uint32_t, std::uint32_t, std::uint64_t owner, LinkFrame frame) override {
    if (auto e = CurrentEngine()) e->Media().Frame(owner, frame.call, std::move(frame.blocks));
  }

  void OnLanMediaClose(std::uint32_t, std::uint32_t, std::uint64_t owner, std::uint32_t call) override {
    if (auto e = CurrentEngine()) e->Media().Close(owner, call);
  }

  // The LAN endpoint (null when LAN networking is off) and this core's node.
  std::pair<std::shared_ptr<LanEndpoint>, std::uint32_t> CurrentLan() {
    std::lock_guard lock(mutex);
    return {lan, lanNode};
  }

  // The returned copy keeps the engine object alive for the caller even if SysExit takes it out of
  // the core meanwhile.
  std::shared_ptr<corvale::Engine> CurrentEngine() {
    std::lock_guard lock(mutex);
    return engine;
  }

  // Cuts the bytes into views of at most kMaxPiece and sends them as one frame: two and a half
  // pieces' worth gives two full blocks and a half one. The views point into the caller's buffer,
  // which must stay valid during the call.
  static void SendInBlocks(LanEndpoint& endpoint, std::uint32_t local, std::uint32_t to, std::uint32_t call,
                           wire::ByteView bytes) {
    std::vector<wire::ByteView> blocks;
    for (std::size_t at = 0; at < bytes.size(); at += wire::kMaxPiece) {
      blocks.push_back(bytes.subspan(at, std::min(wire::kMaxPiece, bytes.size() - at)));
    }
    endpoint.SendFrame(local, to, call, blocks);
  }
};

// Tells the nodes of every open dial that it ends (the first send of each goes
// out at once, before the endpoint closes).
void HangUpAll(LanEndpoint& lan, std::uint32_t local, const std::map<std::string, Core::DialRecord>& dials) {
  for (const auto& [sid, record] : dials) lan.SendBody(local, record.node, wire::EncodeBody(wire::Hangup{sid}));
}

// Never destroyed: its threads may still run while the process exits.
Core& TheCore() {
  static Core* core = new Core;
  return *core;
}

// The length must not be negative, since the cast would turn -1 into a huge size; the exported
// calls that use this check for length <= 0 first.
wire::ByteView View(const void* data, int length) {
  return wire::ByteView(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length));
}

void ReportStatus(int code) {
  // One load serves both the test and the call, so a callback being replaced at the same moment
  // cannot turn null between them.
  if (const auto callback = TheCore().status.load()) callback(code);
}

void ReceiveCloud(std::uint16_t app, wire::ByteView text) {
  if (app != 337) return;
  if (const auto callback = TheCore().cloudReceiver.load()) {
    callback(static_cast<int>(text.size()), text.data());
  }
}

}  // namespace

// May be called again: the new callback replaces the old one at once, while a running engine is
// kept together with its registered devices. An engine that no longer runs is replaced by a new
// one.
CORVALE_EXPORT int SysInit(CorvaleStatusCallback callback) {
  Core& core = TheCore();
  core.status = callback;
  std::lock_guard lock(core.mutex);
  if (core.engine && core.engine->Running()) return 0;
  core.engine = Engine::Create();
  return core.engine ? 0 : -1;
}

// Needs SysInit first, because devices belong to the engine. The record is kept by pointer, so it
// must outlive its use there.
CORVALE_EXPORT int SysRegisterDev(const VirtualDeviceRecord* record) {
  const auto engine = TheCore().CurrentEngine();
  return engine && engine->Media().Register(record) ? 0 : -1;
}

CORVALE_EXPORT int SysRegistAS(int app, CorvaleReceiveCallback callback) {
  if (app != 337) return -1;
  TheCore().cloudReceiver = callback;
  return 0;
}

// Receivers can be registered before LAN networking is on and survive turning it off, but SysExit
// clears them. There is one per application number: a second registration replaces the first, and
// null removes it.
CORVALE_EXPORT int SysRegistASLan(int app, int /*node*/, CorvaleLanReceiveCallback callback) {
  Core& core = TheCore();
  std::lock_guard lock(core.mutex);
  if (callback == nullptr) {
    core.lanReceivers.erase(app);
  } else {
    core.lanReceivers[app] = callback;
  }
  return 0;
}

CORVALE_EXPORT int LanNetworking(int on) {
  Core& core = TheCore();
  std::shared_ptr<LanEndpoint> closing;
  std::map<std::string, Core::DialRecord> dials;
  std::uint32_t local = 0;
  {
    std::lock_guard lock(core.mutex);
    if (on == 0) {
      // Taken out under the lock but closed after it. Close() has to see running handler calls
      // finish, and those calls lock the same mutex, so closing here could deadlock.
      closing = std::move(core.lan);
      dials.swap(core.dials);
      local = core.lanNode;
    } else {
      if (core.lan) return 0;
      if (!core.engine) return -1;
      LanOptions options;
      options.address = core.options.lanAddress;
      options.port = core.options.lanPort;
      options.link = core.options.link;
      // With lanPort 0, destinations fall back to kDefaultLanPort while the endpoint's own port
      // stays 0.
      if (!ParseDestinations(core.options.Destinations(), core.options.lanPort ? core.options.lanPort : kDefaultLanPort,
                             &options.destinations)) {
        return -1;
      }
      auto endpoint = LanEndpoint::Create(core.engine, std::move(options), &core);
      // A configured node of 0 means none was chosen, so a random one is drawn until it is not 0;
      // ExecDial treats node 0 as missing.
      core.lanNode = core.options.lanNode;
      while (core.lanNode == 0) core.lanNode = auth::RandomBelow(0x7FFFFFFF);
      endpoint->AddNode(core.lanNode);
      std::string error;
      if (!endpoint->Open(&error)) {
        std::fprintf(stderr, "corvale: LAN networking: %s\n", error.c_str());
        return -1;
      }
      core.lan = std::move(endpoint);
      return 0;
    }
  }
  if (closing) {
    HangUpAll(*closing, local, dials);
    closing->Close();
  }
  return 0;
}

CORVALE_EXPORT int SysLogin(const char* user, const char* password, const char* options, const char* server, int port,
                            const char* /*protocol*/) {
  Core& core = TheCore();
  SignInRequest request;
  request.user = user ? user : "";
  request.password = password ? password : "";
  request.options = options ? options : "";
  request.server = server ? server : "";
  // Ports outside 1 to 65535 become 8080, so both 0 and 70000 do.
  request.port = port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 8080;
  const ZyCmdPacket optionPacket(request.options);
  if (optionPacket.GetParam("vertype").GetInt() == 2) request.mode = wire::LoginMode::kRegister;

  std::shared_ptr<ClientSession> session;
  std::shared_ptr<ClientSession> previous;
  {
    std::lock_guard lock(core.mutex);
    if (!core.engine) {
      ReportStatus(kStatusCannotConnect);
      return kStatusCannotConnect;
    }
    session = ClientSession::Create(core.engine, core.options, SessionCallbacks{&ReportStatus, &ReceiveCloud});
    // The new session is in place before the old one signs out, so a NetSend in between already
    // goes to the new one. It stays there even when SignIn reports a failure.
    previous = std::exchange(core.session, session);
    core.lastServer = request.server;
    core.lastPort = request.port;
  }
  if (previous) previous->SignOut();
  return session->SignIn(std::move(request));
}

CORVALE_EXPORT int SysLogout(void) {
  Core& core = TheCore();
  std::shared_ptr<ClientSession> session;
  {
    std::lock_guard lock(core.mutex);
    session = std::move(core.session);
  }
  if (session) session->SignOut();
  return 0;
}

CORVALE_EXPORT int SysExit(void) {
  // Refused before any state is touched, so the core keeps working and the caller can try again
  // from outside the callback.
  if (CallbackQueue::InsideCallback()) return -1;
  Core& core = TheCore();
  std::shared_ptr<ClientSession> session;
  std::shared_ptr<LanEndpoint> lan;
  std::shared_ptr<Engine> engine;
  std::map<std::string, Core::DialRecord> dials;
  std::uint32_t local = 0;
  {
    // Empties the core in one step, so calls that come later find no session, endpoint or engine,
    // and then stops the pieces from the locals without the lock. The engine goes last because the
    // session and endpoint were created on it. The options, status callback and last server stay
    // for a later SysInit.
    std::lock_guard lock(core.mutex);
    session = std::move(core.session);
    lan = std::move(core.lan);
    engine = std::move(core.engine);
    dials.swap(core.dials);
    local = core.lanNode;
    core.lanReceivers.clear();
  }
  core.cloudReceiver = nullptr;
  if (session) session->SignOut();
  if (lan) {
    HangUpAll(*lan, local, dials);
    lan->Close();
  }
  if (engine) engine->Stop();
  return 0;
}

CORVALE_EXPORT int NetSend(const char* service, const void* data, int length) {
  if (service == nullptr || std::strcmp(service, kCloudService) != 0 || data == nullptr || length <= 0) return -1;
  Core& core = TheCore();
  std::shared_ptr<ClientSession> session;
  {
    std::lock_guard lock(core.mutex);
    session = core.session;
  }
  return session ? session->Send(337, View(data, length)) : -1;
}

CORVALE_EXPORT int NetSendLan(int node, int app, const void* data, int length) {
  // An app above 0xFFFF is refused because the cast below would wrap it: 65536 would become 0.
  if (data == nullptr || length <= 0 || app < 0 || app > 0xFFFF) return -1;
  const auto [lan, local] = TheCore().CurrentLan();
  if (!lan) return -1;
  // Returning length means that the link took the text, not that the node has acknowledged it.
  return lan->SendText(local, static_cast<std::uint32_t>(node), static_cast<std::uint16_t>(app), View(data, length))
             ? length
             : -1;
}

// Starts a dial to a node. Returns 0 on success, -1 for bad arguments, -2 when the node is unknown
// or the dial cannot be sent, and -3 when LAN networking or the engine is off.
CORVALE_EXPORT int ExecDial(int /*app*/, const char* sid, const char* dial) {
  if (sid == nullptr || *sid == '\0' || std::strlen(sid) > wire::kMaxSidBytes || dial == nullptr) return -1;
  Core& core = TheCore();
  const ZyCmdPacket packet(dial);
  std::uint32_t node = packet.GetParam("id").GetUInt();
  if (node == 0) node = packet.GetParam("To").GetUInt();
  const std::string source = packet.GetParam("ftN0").GetString();
  const std::string sink = packet.GetParam("ftN2").GetString();
  if (node == 0 || source.empty() || sink.empty() || std::strlen(dial) > wire::kMaxArgsBytes) return -1;

  std::shared_ptr<LanEndpoint> lan;
  std::shared_ptr<Engine> engine;
  std::uint32_t local = 0;
  std::uint32_t call = 0;
  {
    std::lock_guard lock(core.mutex);
    if (!core.lan || !core.engine) return -3;
    lan = core.lan;
    engine = core.engine;
    local = core.lanNode;
    call = core.nextCall++;
    // Call numbers skip 0 when they wrap: after 4294967295 the next one is 1.
    if (core.nextCall == 0) core.nextCall = 1;
  }
  if (!lan->Knows(node)) return -2;
  if (!lan->SendBody(local, node, wire::EncodeBody(wire::Dial{sid, dial}))) return -2;
  // A source on this side: its device is read here and the bytes go to the
  // node's sink under a call of our own.
  if (engine->Media().HasDevice(source)) {
    // Both ends of the media use this call number; here it is filed under the owner number of the
    // link to the node.
    const std::uint64_t owner = lan->OwnerOf(local, node);
    wire::MediaOpen remote;
    remote.call = call;
    remote.direction = wire::Direction::kToReceiver;
    remote.device = sink;
    remote.args = packet.GetParam("opN2").GetString();
    remote.dial = sid;
    lan->SendBody(local, node, wire::EncodeBody(remote));
    // The local half mirrors the remote one: same call number and sid, but opposite direction and
    // the source device. MediaHost therefore reads the source here and sends its bytes to the
    // node, which writes them into the sink.
    wire::MediaOpen here = remote;
    here.direction = wire::Direction::kFromReceiver;
    here.device = source;
    // An opN0 that is present is used even when empty; only a missing one is replaced by the sid.
    here.args = packet.HasParam("opN0") ? packet.GetParam("opN0").GetString() : std::string(sid);
    std::weak_ptr<LanEndpoint> weak = lan;
    engine->Media().Open(owner, here, [weak, local, node](std::uint32_t c, wire::ByteView bytes) {
      if (auto endpoint = weak.lock()) Core::SendInBlocks(*endpoint, local, node, c, bytes);
    });
  }
  // Recorded only after the Dial was sent, so a failed dial leaves nothing to hang up. Reusing a
  // sid overwrites the earlier record.
  std::lock_guard lock(core.mutex);
  core.dials[sid] = Core::DialRecord{node};
  return 0;
}

CORVALE_EXPORT int RSCHangup(int /*app*/, int sid) {
  Core& core = TheCore();
  // The number is matched as plain decimal text, so 42 finds a dial stored as "42" but not one
  // stored as "042".
  const std::string text = std::to_string(sid);
  std::shared_ptr<LanEndpoint> lan;
  std::shared_ptr<Engine> engine;
  std::uint32_t local = 0;
  Core::DialRecord record;
  {
    std::lock_guard lock(core.mutex);
    auto it = core.dials.find(text);
    if (it == core.dials.end()) return -1;
    record = it->second;
    core.dials.erase(it);
    lan = core.lan;
    engine = core.engine;
    local = core.lanNode;
  }
  if (lan) lan->SendBody(local, record.node, wire::EncodeBody(wire::Hangup{text}));
  // Waits until the dial's devices are closed, except on the media thread, which would be waiting
  // for itself.
  if (engine) engine->Media().CloseDial(text, !engine->Media().OnMediaThread());
  return 0;
}

CORVALE_EXPORT int SysSubscribe(int, const char*, const char*, int, int) { return 0; }

CORVALE_EXPORT int LanPresent(const void* data, int length) {
  if (data == nullptr || length <= 0) return -1;
  const auto [lan, local] = TheCore().CurrentLan();
  return lan && lan->Present(local, View(data, length)) ? length : -1;
}

// Draws until the number is not the sid of a recorded dial. Nothing is reserved: it counts as
// taken once ExecDial records it. The caller's buffer must hold the digits and the terminating
// zero.
CORVALE_EXPORT int GenerateSID(char* out) {
  if (out == nullptr) return -1;
  Core& core = TheCore();
  std::lock_guard lock(core.mutex);
  std::string text;
  do {
    text = std::to_string(1 + auth::RandomBelow(0x7FFFFFFE));
  } while (core.dials.count(text) != 0);
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

CORVALE_EXPORT int GetUUID(char* out, const char* /*seed*/) {
  if (out == nullptr) return -1;
  const std::string id = auth::RandomUuid();
  std::memcpy(out, id.c_str(), id.size() + 1);
  return 0;
}

// Runs the change through a separate session without callbacks, so the signed-in session in the
// core is left alone. Returns what SignIn returns.
CORVALE_EXPORT int DoSysUpdatePasswd(const char* user, const char* password, const char* newPassword) {
  if (user == nullptr || password == nullptr || newPassword == nullptr || *user == '\0' || *newPassword == '\0') {
    return -1;
  }
  Core& core = TheCore();
  SignInRequest request;
  request.mode = wire::LoginMode::kChangePassword;
  request.user = user;
  request.password = password;
  request.newPassword = newPassword;
  std::shared_ptr<ClientSession> exchange;
  {
    std::lock_guard lock(core.mutex);
    if (!core.engine || core.lastServer.empty()) return -1;
    request.server = core.lastServer;
    request.port = core.lastPort;
    exchange = ClientSession::Create(core.engine, core.options, SessionCallbacks{});
  }
  return exchange->SignIn(std::move(request));
}

// Sessions and the LAN endpoint receive the options when they are created, so set them before
// SysLogin or LanNetworking(1).
CORVALE_EXPORT int CorvaleSetOption(const char* key, const char* value) {
  if (key == nullptr || value == nullptr) return -1;
  Core& core = TheCore();
  std::lock_guard lock(core.mutex);
  return core.options.Set(key, value) ? 0 : -1;
}
