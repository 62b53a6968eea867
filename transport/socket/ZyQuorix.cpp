#include "transport/socket/ZyQuorix.h"

#include <cerrno>

#include "transport/QuorixLog.h"

namespace {
std::atomic<Quorix*> g_processQuorix{nullptr};
std::mutex g_createLock;  // serialises CreateQuorix and DestoryQuorix
constexpr int kPassWaitMs = 1;
}  // namespace

Quorix* GetProcessQuorix() { return g_processQuorix.load(); }

bool CreateQuorix() {
  std::lock_guard<std::mutex> hold(g_createLock);
  if (g_processQuorix.load() != nullptr) return false;
  auto* loop = new ZyQuorix();
  g_processQuorix.store(loop);
  return loop->Start();
}

void DestoryQuorix() {
  std::lock_guard<std::mutex> hold(g_createLock);
  Quorix* loop = g_processQuorix.exchange(nullptr);
  if (loop == nullptr) return;
  loop->Stop();
  delete loop;
}

bool CreateQuorix_A() {
  std::lock_guard<std::mutex> hold(g_createLock);
  g_processQuorix.store(nullptr);
  return true;
}

void DestoryQuorix_A() {
  std::lock_guard<std::mutex> hold(g_createLock);
  Quorix* loop = g_processQuorix.exchange(nullptr);
  if (loop == nullptr) return;
  loop->Stop();
  delete loop;
}

void QuorixRunAfterPass(std::function<void()> work) {
  auto* loop = dynamic_cast<ZyQuorix*>(GetProcessQuorix());
  if (loop != nullptr) {
    loop->RunAfterPass(std::move(work));
  } else {
    work();
  }
}

// ---- WNetReactor -------------------------------------------------------------

bool WNetReactor::Create() {
  m_read.reserve(32);
  m_write.reserve(32);
  return true;
}

void WNetReactor::Close() {
  m_read.clear();
  m_write.clear();
}

namespace {
bool Contains(const std::vector<uint32_t>& list, uint32_t socket) {
  for (uint32_t s : list) {
    if (s == socket) return true;
  }
  return false;
}
void Put(std::vector<uint32_t>& list, uint32_t socket, bool wanted) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == socket) {
      if (!wanted) list.erase(it);
      return;
    }
  }
  if (wanted) list.push_back(socket);
}
}  // namespace

bool WNetReactor::AddReactor(uint32_t socket, bool read, bool write) {
  if (read) Put(m_read, socket, true);
  if (write) Put(m_write, socket, true);
  return (read && Contains(m_read, socket)) || (write && Contains(m_write, socket));
}

bool WNetReactor::ModifyReactor(uint32_t socket, bool read, bool write) {
  Put(m_read, socket, read);
  Put(m_write, socket, write);
  return true;
}

bool WNetReactor::RemoveReactor(uint32_t socket) {
  Put(m_read, socket, false);
  Put(m_write, socket, false);
  return true;
}

bool WNetReactor::PollingReactor() {
  ZyQuorix& loop = *m_owner;
  {
    ZyAutoLock hold(&loop.m_lock);
    loop.ApplyPending();
    m_watched.clear();
    m_pollSet.clear();
    for (uint32_t socket : m_read) {
      auto found = loop.m_handlers.find(socket);
      if (found == loop.m_handlers.end()) continue;
      m_watched.push_back({socket, found->second.generation, true, Contains(m_write, socket)});
    }
    for (uint32_t socket : m_write) {
      if (Contains(m_read, socket)) continue;
      auto found = loop.m_handlers.find(socket);
      if (found == loop.m_handlers.end()) continue;
      m_watched.push_back({socket, found->second.generation, false, true});
    }
  }
  for (const Watched& w : m_watched) {
    short events = 0;
    if (w.read) events |= POLLIN;
    if (w.write) events |= POLLOUT;
    m_pollSet.push_back({static_cast<int>(w.socket), events, 0});
  }
  m_pollSet.push_back({loop.m_wake.Fd(), POLLIN, 0});

  int ready = ::poll(m_pollSet.data(), m_pollSet.size(), kPassWaitMs);
  if (ready <= 0) return false;
  if (m_pollSet.back().revents != 0) {
    loop.m_wake.Drain();
    --ready;
  }

  ZyAutoLock hold(&loop.m_lock);
  loop.ApplyPending();
  for (std::size_t i = 0; i + 1 < m_pollSet.size(); ++i) {
    const short revents = m_pollSet[i].revents;
    if (revents == 0) continue;
    const Watched& w = m_watched[i];
    NetReactor* handler = loop.Current(w.socket, w.generation);
    if (handler == nullptr) continue;
    if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      handler->OnExcept();
      continue;
    }
    if (w.read && (revents & POLLIN) != 0) {
      handler->OnRead();
      handler = loop.Current(w.socket, w.generation);  // it may have left
    }
    if (handler != nullptr && w.write && (revents & POLLOUT) != 0 && Contains(m_write, w.socket)) {
      handler->OnWrite();
    }
  }
  loop.RunDeferred();
  return ready > 0;
}

// ---- ZyQuorix ----------------------------------------------------------------

ZyQuorix::~ZyQuorix() {
  Stop();
  ZyAutoLock hold(&m_lock);
  // Handlers belong to their owners; they only forget this loop.
  for (auto& [socket, entry] : m_handlers) entry.handler->ForgetQuorix();
  m_handlers.clear();
  {
    std::lock_guard<std::mutex> pending(m_pendingLock);
    for (auto& [change, handler] : m_pending) handler->ForgetQuorix();
    m_pending.clear();
  }
  RunDeferred();
}

bool ZyQuorix::Start() {
  if (m_poller != nullptr || !m_wake.IsValid()) return false;
  m_poller = new WNetReactor(this);
  if (!m_poller->Create()) {
    delete m_poller;
    m_poller = nullptr;
    return false;
  }
  m_stop.store(false);
  return StartZyThread();
}

void ZyQuorix::Stop() {
  m_stop.store(true);
  m_wake.Wake();
  WaitForZyThread();
  ZyAutoLock hold(&m_lock);
  if (m_poller != nullptr) {
    m_poller->Close();
    delete m_poller;
    m_poller = nullptr;
  }
}

void ZyQuorix::ThreadMain() {
  m_loopThread.store(std::this_thread::get_id());
  while (!m_stop.load()) {
    if (m_poller != nullptr) m_poller->PollingReactor();
  }
  m_loopThread.store(std::thread::id());
}

void ZyQuorix::Queue(Change change, NetReactor* handler) {
  {
    std::lock_guard<std::mutex> hold(m_pendingLock);
    m_pending.emplace_back(change, handler);
  }
  m_wake.Wake();
}

void ZyQuorix::AddReactor(NetReactor* handler) {
  if (handler == nullptr || m_poller == nullptr) return;
  if (IsLoopThread()) {
    ZyAutoLock hold(&m_lock);
    ApplyAdd(handler);
  } else {
    Queue(Change::Add, handler);
  }
}

void ZyQuorix::ModifyReactor(NetReactor* handler) {
  if (handler == nullptr || m_poller == nullptr) return;
  if (IsLoopThread()) {
    ZyAutoLock hold(&m_lock);
    ApplyModify(handler);
  } else {
    Queue(Change::Modify, handler);
  }
}

void ZyQuorix::RemoveReactor(NetReactor* handler) {
  if (handler == nullptr) return;
  // Waits for a running pass: once this returns the loop never calls the
  // handler again.
  ZyAutoLock hold(&m_lock);
  {
    std::lock_guard<std::mutex> pending(m_pendingLock);
    std::erase_if(m_pending, [handler](const auto& item) { return item.second == handler; });
  }
  const uint32_t socket = handler->GetSocketHandle();
  auto found = m_handlers.find(socket);
  if (found == m_handlers.end() || found->second.handler != handler) return;
  m_handlers.erase(found);
  if (m_poller != nullptr) m_poller->RemoveReactor(socket);
}

void ZyQuorix::ApplyAdd(NetReactor* handler) {
  const uint32_t socket = handler->GetSocketHandle();
  if (socket == kZyInvalidSocket || m_poller == nullptr) return;
  m_handlers[socket] = Entry{handler, ++m_nextGeneration};
  const uint32_t wishes = handler->GetReactor();
  m_poller->ModifyReactor(socket, (wishes & REACTOR_READ) != 0, (wishes & REACTOR_WRITE) != 0);
}

void ZyQuorix::ApplyModify(NetReactor* handler) {
  const uint32_t socket = handler->GetSocketHandle();
  auto found = m_handlers.find(socket);
  if (found == m_handlers.end() || found->second.handler != handler || m_poller == nullptr) return;
  const uint32_t wishes = handler->GetReactor();
  m_poller->ModifyReactor(socket, (wishes & REACTOR_READ) != 0, (wishes & REACTOR_WRITE) != 0);
}

void ZyQuorix::ApplyPending() {
  std::vector<std::pair<Change, NetReactor*>> changes;
  {
    std::lock_guard<std::mutex> hold(m_pendingLock);
    changes.swap(m_pending);
  }
  for (auto& [change, handler] : changes) {
    if (change == Change::Add) {
      ApplyAdd(handler);
    } else {
      ApplyModify(handler);
    }
  }
}

NetReactor* ZyQuorix::Current(uint32_t socket, uint64_t generation) {
  auto found = m_handlers.find(socket);
  if (found == m_handlers.end() || found->second.generation != generation) return nullptr;
  return found->second.handler;
}

void ZyQuorix::RunAfterPass(std::function<void()> work) {
  if (!IsLoopThread()) {
    work();
    return;
  }
  ZyAutoLock hold(&m_lock);
  m_deferred.push_back(std::move(work));
}

void ZyQuorix::RunDeferred() {
  while (!m_deferred.empty()) {
    std::vector<std::function<void()>> work;
    work.swap(m_deferred);
    for (auto& item : work) item();
  }
}
