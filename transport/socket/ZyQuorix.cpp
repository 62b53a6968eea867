/*
 * Runs the process's epoll loop on its own thread and calls the registered handlers. Each pass
 * applies queued changes, waits without m_lock, applies changes again, then dispatches and runs
 * deferred work under m_lock. Adds and modifications made on the loop thread take effect at once;
 * those from other threads go through m_pending and the wake descriptor. ZyQuorix maps each socket
 * to its handler and a generation number, while WNetReactor owns the epoll set and the interest
 * bits.
 */
#include "transport/socket/ZyQuorix.h"

#include <cerrno>

#include "transport/QuorixLog.h"

namespace {
// Atomic because GetProcessQuorix reads it without g_createLock.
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
  // The pointer is cleared first, so handlers constructed from here on get no loop. Existing
  // handlers keep their own pointer until the loop's destructor makes them forget it.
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
  // The cast gives null both when there is no loop and when the loop is of another kind; the work
  // then runs at once on the caller's thread.
  auto* loop = dynamic_cast<ZyQuorix*>(GetProcessQuorix());
  if (loop != nullptr) {
    loop->RunAfterPass(std::move(work));
  } else {
    work();
  }
}

// ---- WNetReactor -------------------------------------------------------------

namespace {
// The wake-up's mark in the epoll set: no socket handle has it.
constexpr uint64_t kWakeMark = UINT64_MAX;
}  // namespace

bool WNetReactor::Create() {
  if (m_epoll >= 0) return true;
  m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (m_epoll < 0) return false;
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.u64 = kWakeMark;
  // The wake descriptor joins the set so that Queue and Stop can end a wait early.
  if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_owner->m_wake.Fd(), &wake) != 0) {
    Close();
    return false;
  }
  m_events.resize(256);
  return true;
}

void WNetReactor::Close() {
  if (m_epoll >= 0) ::close(m_epoll);
  m_epoll = -1;
  m_interest.clear();
}

bool WNetReactor::Wants(uint32_t socket, uint32_t bit) const {
  const auto found = m_interest.find(socket);
  return found != m_interest.end() && (found->second & bit) != 0;
}

// Brings the epoll set in line with the wanted bits and skips the system call when nothing
// changes. A socket with no bits leaves the set altogether, so its errors aren't reported either.
void WNetReactor::SetInterest(uint32_t socket, uint32_t wanted) {
  const auto found = m_interest.find(socket);
  const uint32_t had = found == m_interest.end() ? 0 : found->second;
  if (had == wanted) return;
  if (wanted == 0) {
    m_interest.erase(found);
    if (m_epoll >= 0) ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, static_cast<int>(socket), nullptr);
    return;
  }
  if (found == m_interest.end()) {
    m_interest.emplace(socket, wanted);
  } else {
    found->second = wanted;
  }
  if (m_epoll < 0) return;
  epoll_event e{};
  // Errors and hang-ups need no bit here, because epoll reports them for every registered
  // descriptor.
  e.events = ((wanted & REACTOR_READ) != 0 ? EPOLLIN : 0u) | ((wanted & REACTOR_WRITE) != 0 ? EPOLLOUT : 0u);
  e.data.u64 = socket;
  // A handle closed without leaving the set left it on its own, and a new
  // one under the same number may already be in it: either way it ends up
  // registered once.
  const int op = had == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  if (::epoll_ctl(m_epoll, op, static_cast<int>(socket), &e) != 0) {
    if (errno == EEXIST) {
      ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, static_cast<int>(socket), &e);
    } else if (errno == ENOENT) {
      ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, static_cast<int>(socket), &e);
    }
  }
}

bool WNetReactor::AddReactor(uint32_t socket, bool read, bool write) {
  const auto found = m_interest.find(socket);
  const uint32_t had = found == m_interest.end() ? 0 : found->second;
  // Adds to the bits already held, whereas ModifyReactor replaces them: a socket with read that is
  // added for write ends up with both.
  SetInterest(socket, had | (read ? REACTOR_READ : 0u) | (write ? REACTOR_WRITE : 0u));
  return (read && Wants(socket, REACTOR_READ)) || (write && Wants(socket, REACTOR_WRITE));
}

bool WNetReactor::ModifyReactor(uint32_t socket, bool read, bool write) {
  SetInterest(socket, (read ? REACTOR_READ : 0u) | (write ? REACTOR_WRITE : 0u));
  return true;
}

bool WNetReactor::RemoveReactor(uint32_t socket) {
  SetInterest(socket, 0);
  return true;
}

bool WNetReactor::PollingReactor() {
  ZyQuorix& loop = *m_owner;
  uint64_t passGeneration = 0;
  {
    ZyAutoLock hold(&loop.m_lock);
    loop.ApplyPending();
    // Handlers registered after this point were not in the set this pass
    // waits on: what it reports for their handle belongs to an earlier one.
    passGeneration = loop.m_nextGeneration;
  }
  if (m_epoll < 0) return false;
  // The wait is made without m_lock, so a removal from another thread is held up by dispatching
  // but not by an idle wait.
  int ready = ::epoll_wait(m_epoll, m_events.data(), static_cast<int>(m_events.size()), kPassWaitMs);
  if (ready <= 0) return false;

  ZyAutoLock hold(&loop.m_lock);
  // Changes queued during the wait count before any handler is called, so interest withdrawn
  // meanwhile is honoured by the Wants checks below.
  loop.ApplyPending();
  bool reported = false;
  for (int i = 0; i < ready; ++i) {
    const epoll_event& e = m_events[static_cast<std::size_t>(i)];
    if (e.data.u64 == kWakeMark) {
      loop.m_wake.Drain();
      continue;
    }
    reported = true;
    const uint32_t socket = static_cast<uint32_t>(e.data.u64);
    auto found = loop.m_handlers.find(socket);
    // With passGeneration 7, a handler registered during the wait gets 8 and is skipped, since the
    // event may belong to an earlier socket of the same number. Nothing is lost: the set is
    // level-triggered, so a condition that still holds is reported again next pass.
    if (found == loop.m_handlers.end() || found->second.generation > passGeneration) continue;
    const uint64_t generation = found->second.generation;
    NetReactor* handler = found->second.handler;
    if ((e.events & (EPOLLERR | EPOLLHUP)) != 0) {
      handler->OnExcept();
      continue;
    }
    if ((e.events & EPOLLIN) != 0 && Wants(socket, REACTOR_READ)) {
      handler->OnRead();
      // OnRead may have removed the handler, and its owner may have destroyed it. The lookup by
      // generation also rejects a new handler registered under the same socket number, so the old
      // pointer isn't used again.
      handler = loop.Current(socket, generation);  // it may have left
    }
    if (handler != nullptr && (e.events & EPOLLOUT) != 0 && Wants(socket, REACTOR_WRITE)) handler->OnWrite();
  }
  loop.RunDeferred();
  // A full batch: the next pass takes more at once.
  if (static_cast<std::size_t>(ready) == m_events.size() && m_events.size() < 65536)
    m_events.resize(m_events.size() * 2);
  return reported;
}

// ---- ZyQuorix ----------------------------------------------------------------

ZyQuorix::~ZyQuorix() {
  // The thread must have ended before the tables are emptied. After DestoryQuorix this is a second
  // Stop, which finds the poller already gone.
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
  // Work still deferred is run here rather than lost.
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
  // The flag is set before the wake, so the loop sees it when its wait ends. The poller is deleted
  // only after the thread has been waited for, as ThreadMain uses it without a lock.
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
  // A default id belongs to no thread, so no later caller is taken for the loop thread.
  m_loopThread.store(std::thread::id());
}

void ZyQuorix::Queue(Change change, NetReactor* handler) {
  {
    // Only m_pendingLock is taken, which is why registering from another thread doesn't wait for a
    // running pass.
    std::lock_guard<std::mutex> hold(m_pendingLock);
    m_pending.emplace_back(change, handler);
  }
  m_wake.Wake();
}

void ZyQuorix::AddReactor(NetReactor* handler) {
  if (handler == nullptr || m_poller == nullptr) return;
  // On the loop thread the change is applied directly, so what a callback does affects the rest of
  // the same pass. A callback already runs under m_lock, so the lock must let its own thread enter
  // again.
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
    // Queued changes go first; one left behind would make the next pass use a handler that may be
    // destroyed by then.
    std::erase_if(m_pending, [handler](const auto& item) { return item.second == handler; });
  }
  const uint32_t socket = handler->GetSocketHandle();
  auto found = m_handlers.find(socket);
  // The number may by now belong to another handler's socket, whose entry must stay. The handler
  // has to keep its handle until this call, because the entry is found by it.
  if (found == m_handlers.end() || found->second.handler != handler) return;
  m_handlers.erase(found);
  if (m_poller != nullptr) m_poller->RemoveReactor(socket);
}

void ZyQuorix::ApplyAdd(NetReactor* handler) {
  const uint32_t socket = handler->GetSocketHandle();
  if (socket == kZyInvalidSocket || m_poller == nullptr) return;
  // Each registration gets a fresh generation, even for the same handler and socket, which lets a
  // pass tell it from the one before.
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
    // Swapped out so that m_pendingLock is free while the changes are applied, in the order they
    // were queued.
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
  // Deferring from the loop thread lets a callback put off work, such as deleting its own handler,
  // until no handler of this pass is still on the stack.
  m_deferred.push_back(std::move(work));
}

void ZyQuorix::RunDeferred() {
  // An item may defer more work. That goes into the emptied m_deferred, not the list being walked,
  // and the outer loop picks it up before returning.
  while (!m_deferred.empty()) {
    std::vector<std::function<void()>> work;
    work.swap(m_deferred);
    for (auto& item : work) item();
  }
}
