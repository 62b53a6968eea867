/*
 * Carries messages between the two managers and the caller: one server record becomes a list of
 * connects on the way down, and manager upcalls become callback calls on the way up. An upcall
 * loads its callback pointer once and works with that copy, so a pointer cleared by teardown
 * meanwhile cannot turn null between the test and the call. Data upcalls are counted, filtered by
 * message class and checked for a head before the payload is handed on. The callback pointers and
 * the byte count live outside the router and outlast it; its destructor leaves them as they are.
 */
#include "linkapi/MainRouter.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "linkapi/CallerInput.h"
#include "linkapi/OstrevoState.h"
#include "outside/tamsel/Log.h"
#include "transport/socket/NetReactor.h"
#include "transport/QuorixSettings.h"
#include "quorix/RTSHead.h"
#include "transport/socket/ZySocket.h"

namespace {

// A count rather than a flag, so that the end of a nested mark does not unmark a thread that is
// still inside an outer callback.
thread_local int t_callbackDepth = 0;

// Marks the thread as inside a caller's callback for the call's length.
struct InCallback {
  InCallback() { ++t_callbackDepth; }
  ~InCallback() { --t_callbackDepth; }
  InCallback(const InCallback&) = delete;
  InCallback& operator=(const InCallback&) = delete;
};

// The mark lasts until `cb` returns, so an export that `cb` calls on this thread finds
// InsideCallback true.
void CallWAN(NetWANCallback cb, int id, int kind, int len, const char* data) {
  InCallback mark;
  cb(id, kind, len, reinterpret_cast<intptr_t>(data));
}

void CallLAN(NetLANCallback cb, int id, int sub, int kind, int len, const char* data) {
  InCallback mark;
  cb(id, sub, kind, len, reinterpret_cast<intptr_t>(data));
}

constexpr unsigned kFirstNodeId = 65535;
constexpr unsigned short kHeadSize = _RTSHead::kSize;

void LogStop(const char* where, const char* text) { LOG_Print(LOG_INFO, "MainRouter", where, __LINE__, "%s", text); }

// A data upcall shorter than its head carries no payload to hand on.
bool HasHead(const char* where, unsigned short len) {
  // A length equal to the head's passes and yields a payload of 0 bytes; the test keeps `len -
  // kHeadSize` from going negative in the callers.
  if (len >= kHeadSize) return true;
  LOG_Print(LOG_WARN, "MainRouter", where, __LINE__, "a message of %u bytes is shorter than its head; dropped", len);
  return false;
}

// A fallback text, "ADDR" or "ADDR:PORT" (ADDR a dotted address or a name
// that resolves now); false when it does not read.
bool ReadFallback(const std::string& text, std::string& address, uint16_t& port) {
  const std::size_t colon = text.rfind(':');
  port = 0;
  if (colon != std::string::npos) {
    const char* digits = text.c_str() + colon + 1;
    char* end = nullptr;
    const unsigned long value = std::strtoul(digits, &end, 10);
    // strtoul by itself would accept leading blanks or a sign, so the first character must be a
    // digit. The end test refuses "80x", and a number too large for strtoul comes back as its
    // maximum and fails the range test.
    if (!std::isdigit(static_cast<unsigned char>(*digits)) || *end != '\0' || value == 0 || value > 65535) {
      return false;
    }
    port = static_cast<uint16_t>(value);
  }
  address = ZyResolveIPv4(text.substr(0, colon));
  return ZyIsUsableAddress(address);
}

// The server record's second text names the server's fallback, taken when
// the record's host text does not resolve (an "ADDR" alone keeps each
// connect's own port). An empty text names none, and so does one that does
// not read, which is logged.
void SetFallbackOf(const _ZYHOSTInfo& server) {
  const std::string text(FieldText(server.secondText, sizeof server.secondText));
  std::string address;
  uint16_t port = 0;
  if (!text.empty() && !ReadFallback(text, address, port)) {
    LOG_Print(LOG_WARN, "MainRouter", "MainRouter::ConRemoteHostInfo", __LINE__,
              "fallback server \"%s\" is no address and port: the server has no fallback", text.c_str());
    // A failed read may have filled one of the two already: the port is set before the address is
    // judged. Both are emptied so that no half of a bad text is used.
    address.clear();
    port = 0;
  }
  // Called in every case; without a fallback the host and the address both go down empty.
  SetDefaultServer(address.empty() ? std::string() : std::string(FieldText(server.host, sizeof server.host)), address,
                   port);
}

}  // namespace

bool InsideCallback() { return t_callbackDepth > 0; }

MainRouter::MainRouter(const EPTransportFactory* factory) : m_factory(factory) { CreateQuorix(); }

// Both managers must be gone before DestoryQuorix runs. Left to the members' own destructors, they
// would be deleted after this body, when the event loop has already ended.
MainRouter::~MainRouter() {
  m_wan.Take(StopWAN).reset();
  m_lan.Take([](EPLAZembrot&) {}).reset();
  DestoryQuorix();
}

void MainRouter::StopWAN(EPZembrot& manager) { manager.Pipes().StopStores(); }

// The manager stays in its slot; only its stores are stopped. A writer waiting in a store is
// counted in the router's slot as well as in `m_wan`, so whoever takes the router has to release
// it here first.
void MainRouter::StopWriters() { m_wan.With(StopWAN); }

int MainRouter::InitWAN(NetWANCallback cb) {
  const bool made = m_wan.PutIfEmpty([this] { return std::make_unique<EPZembrot>(this, 0, true, m_factory); });
  if (!made) {
    OstrevoLogFault("MainRouter::InitWAN");
    return 0;
  }
  g_WANCallback.store(cb);
  return 0;
}

bool MainRouter::UnInitWAN() {
  std::unique_ptr<EPZembrot> manager = m_wan.Take(StopWAN);
  if (!manager) return false;
  // The manager is deleted before the pointer is cleared, so upcalls it still makes while it ends
  // reach the caller.
  manager.reset();
  g_WANCallback.store(nullptr);
  return true;
}

int MainRouter::InitLAN(NetLANCallback cb) {
  // Tested before the callback is stored, because a refused second call must not replace the
  // callback in use. PutIfEmpty tests again, as the slot's lock is free in between.
  if (m_lan.Has()) {
    OstrevoLogFault("MainRouter::InitLAN");
    return -1;
  }
  // Stored ahead of the manager, so that an upcall made as soon as the manager exists finds this
  // callback.
  g_LANCallback.store(cb);
  if (!m_lan.PutIfEmpty([this] { return std::make_unique<EPLAZembrot>(this, true); })) {
    OstrevoLogFault("MainRouter::InitLAN");
    return -1;
  }
  return 1;
}

bool MainRouter::UnInitLAN() {
  std::unique_ptr<EPLAZembrot> manager = m_lan.Take([](EPLAZembrot&) {});
  if (!manager) return false;
  manager.reset();
  g_LANCallback.store(nullptr);
  return true;
}

int MainRouter::ConRemoteHostInfo(_ZYHOSTInfo& server) {
  int result = -1;
  WithWAN([&](EPZembrot& manager) {
    SetFallbackOf(server);
    manager.DelSysConnect();
    // The caller's type has to be read here, since the steps below overwrite it in the same
    // record.
    manager.SetConPriority(server.type == ZYHOST_UDP_CENTER ? 1 : 2);
    // Leaving here keeps the result at -1 and the record's port and type as the caller set them.
    if (!manager.CreateLocalSrv()) return;
    const uint16_t port = server.port;
    uint16_t n = 0;
    const auto add = [&] { manager.AddRemoteHostInfo(server, 0, ++n, 0, 0); };
    if (port != 8000 && port != 2628 && port != 53) {
      server.type = ZYHOST_UDP_CENTER;
      add();
    }
    // The end of the ladder adds TCP on 81, 8080 and 80 in any case, so a record naming one of
    // these gets no extra TCP entry here.
    if (port != 80 && port != 81 && port != 8080) {
      server.type = ZYHOST_TCP_DIRECT;
      add();
    }
    server.port = 8000;
    add();
    server.type = ZYHOST_TCP_DIRECT;
    server.port = 81;
    add();
    server.port = 8080;
    add();
    server.port = 80;
    add();
    manager.CommitRemoteHostInfo(0, false);
    result = 1;
  });
  return result;
}

void MainRouter::OnUpdatePipeStatus(unsigned id, unsigned short status) {
  const NetWANCallback cb = g_WANCallback.load();
  if (cb == nullptr) {
    LogStop("MainRouter::OnUpdatePipeStatus", "Wan Stop !");
    return;
  }
  // Status 13 alone keeps its id, however large: (70000, 13) arrives as (70000, 13). Another
  // status loses its id or is dropped: (12, 14) arrives as (0, 14), while (70000, 14) does not
  // arrive.
  if (status == 13) {
    CallWAN(cb, static_cast<int>(id), status, 0, nullptr);
  } else if (id < kFirstNodeId) {
    CallWAN(cb, 0, status, 0, nullptr);
  }
}

void MainRouter::OnReceivePipeData(_RTSHead& head, char* data, unsigned short len) {
  const NetWANCallback cb = g_WANCallback.load();
  if (cb == nullptr) {
    LogStop("MainRouter::OnReceivePipeData", "Wan Stop !");
    return;
  }
  // Counted with the head and before the filters, so messages dropped below count too; those that
  // come while no callback is set do not.
  g_ReceivedBytes.fetch_add(len);
  const uint8_t msgClass = head.GetClass();
  if (msgClass != RTS_OCMD && msgClass != RTS_MEDIA && msgClass != RTS_DATA) return;
  if (data == nullptr || !HasHead("MainRouter::OnReceivePipeData", len)) return;
  const int id = msgClass == RTS_OCMD ? 0 : static_cast<int>(head.GetID());
  // With the 9-byte head, a message of 29 bytes reaches the caller as 20 bytes starting at its
  // tenth.
  CallWAN(cb, id, msgClass, len - kHeadSize, data + kHeadSize);
}

void MainRouter::OnUpdateLANPipeStatus(unsigned short id, unsigned short status) {
  const NetLANCallback cb = g_LANCallback.load();
  if (cb == nullptr) {
    LogStop("MainRouter::OnUpdateLANPipeStatus", "Lan Stop !");
    return;
  }
  CallLAN(cb, id, 0, status, 0, nullptr);
}

void MainRouter::OnReceiveLANPipeData(unsigned short id, _RTSHead& head, char* data, unsigned short len) {
  const NetLANCallback cb = g_LANCallback.load();
  if (cb == nullptr) {
    LogStop("MainRouter::OnReceiveLANPipeData", "Lan Stop !");
    return;
  }
  g_ReceivedBytes.fetch_add(len);
  const uint8_t msgClass = head.GetClass();
  // Keeps the low 16 bits of the head's id: 0x00012345 becomes 0x2345.
  const int sub = static_cast<int>(head.GetID() & 0xFFFF);
  // This class is handed on whole, with `len` and `data` as they came, so it leaves before the
  // head check and the head's removal.
  if (msgClass == RTS_SRVCMD) {
    CallLAN(cb, id, sub, msgClass, len, data);
    return;
  }
  if (msgClass != RTS_OCMD && msgClass != RTS_MEDIA && msgClass != RTS_DATA) return;
  if (data == nullptr || !HasHead("MainRouter::OnReceiveLANPipeData", len)) return;
  if (msgClass == RTS_MEDIA) {
    LOG_Print(LOG_TRACE, "MainRouter", "MainRouter::OnReceiveLANPipeData", __LINE__, "lan REC LEN = %d  iFrame = %d\n",
              len - kHeadSize, head.GetLevel());
  }
  CallLAN(cb, id, sub, msgClass, len - kHeadSize, data + kHeadSize);
}
