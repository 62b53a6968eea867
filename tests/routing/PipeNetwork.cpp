/*
 * Runs the nodes of an in-memory network and moves frames between them. A node's path sends
 * through SendDataToEP, which records the frame and gives it to Carry; the link then loses it,
 * holds it or posts it to the neighbour's inbox, and the neighbour's thread feeds it to its own
 * path. Messages that reach a host are recorded under the node's seen lock, where tests read or
 * wait for them. Nodes are added before frames move, since Carry looks them up without a lock.
 */
#include "tests/routing/PipeNetwork.h"

#include <chrono>
#include <cstdio>

#include "quorix/RTSHead.h"

namespace pipe_test {

// The thread is the last member declared, so the path, locks and inbox exist before Run can touch
// them.
PipeNode::PipeNode(PipeNetwork& network, uint32_t id, uint32_t storeWaitMs)
    : m_network(network), m_id(id), m_path(*this, m_tableLock, storeWaitMs), m_thread([this] { Run(); }) {}

PipeNode::~PipeNode() { Stop(); }

void PipeNode::Stop() {
  {
    std::lock_guard<std::mutex> hold(m_inboxLock);
    // Set under the inbox lock, so Run cannot check its wait condition, miss the change and then
    // sleep through the notify.
    m_stopping = true;
  }
  m_inboxChanged.notify_all();
  // A second call finds the thread already joined and does nothing; the network's destructor
  // relies on this, as the node's destructor stops it again.
  if (m_thread.joinable()) m_thread.join();
}

void PipeNode::Post(uint32_t from, uint16_t sendLevel, std::vector<char> frame) {
  {
    std::lock_guard<std::mutex> hold(m_inboxLock);
    if (m_stopping) return;
    m_inbox.push_back({from, sendLevel, std::move(frame), nullptr});
  }
  m_inboxChanged.notify_all();
}

void PipeNode::RunOnThread(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> hold(m_inboxLock);
    if (m_stopping) return;
    m_inbox.push_back({0, 0, {}, std::move(task)});
  }
  m_inboxChanged.notify_all();
}

void PipeNode::Run() {
  std::unique_lock<std::mutex> lock(m_inboxLock);
  for (;;) {
    m_inboxChanged.wait(lock, [this] { return m_stopping || !m_inbox.empty(); });
    // Stopping wins over queued work: frames and tasks still in the inbox are never run.
    if (m_stopping) return;
    Inbound in = std::move(m_inbox.front());
    m_inbox.pop_front();
    // Marked busy under the same lock as the pop, so WaitIdle cannot see an empty inbox while this
    // item is still to be handled.
    m_busy = true;
    // Handling may send, and Carry takes the links lock and then an inbox lock. Keeping this lock
    // here would reverse that order, and block a post to this same node forever.
    lock.unlock();
    if (in.task) {
      in.task();
    } else {
      // The frame's head is read from its first bytes only when it has them;
      // the path checks everything else.
      _RTSHead head;
      if (in.frame.size() >= _RTSHead::kSize) head = _RTSHead::FromBytes(in.frame.data());
      m_path.OnPipeMessage(in.from, in.sendLevel, head, in.frame.data(), static_cast<uint16_t>(in.frame.size()));
    }
    lock.lock();
    m_busy = false;
    m_inboxChanged.notify_all();
  }
}

bool PipeNode::WaitIdle(int timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_inboxLock);
  // Also true once the node is stopped. It covers this inbox alone: frames held on a link or
  // queued at other nodes don't count.
  return m_inboxChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [this] { return m_stopping || (m_inbox.empty() && !m_busy); });
}

bool PipeNode::SendDataToEP(uint32_t dstZYID, uint16_t sendLevel, _RTSHead& head, char* payload, uint16_t length) {
  std::vector<char> frame(_RTSHead::kSize + length);
  head.ToBytes(frame.data());
  if (length != 0) std::copy(payload, payload + length, frame.begin() + _RTSHead::kSize);
  {
    std::lock_guard<std::mutex> hold(m_seenLock);
    // Recorded before the link decides, so SentFrames also lists frames that were lost, held or
    // refused for want of a neighbour.
    m_sent.push_back({dstZYID, sendLevel, std::vector<unsigned char>(frame.begin(), frame.end())});
  }
  return m_network.Carry(m_id, dstZYID, sendLevel, std::move(frame));
}

bool PipeNode::EPDoAddPipe(uint32_t, uint32_t neighbour) { return m_network.Knows(neighbour); }
bool PipeNode::EPDoRemPipe(uint32_t, uint32_t neighbour) { return m_network.Knows(neighbour); }

void PipeNode::OnReceivePipeData(_RTSHead& head, char* data, uint16_t length) {
  // The length counts the head: 14 bytes with a 9-byte head leave a payload of 5.
  Delivered message{head, std::string(data + _RTSHead::kSize, length - _RTSHead::kSize)};
  {
    std::lock_guard<std::mutex> hold(m_seenLock);
    m_delivered.push_back(message);
  }
  m_deliveredMore.notify_all();
  // Called with the seen lock released, so the callback may read DeliveredMessages. A
  // WaitDelivered caller can wake before it has run.
  if (m_onDeliver) m_onDeliver(message);
}

std::vector<Delivered> PipeNode::DeliveredMessages() const {
  std::lock_guard<std::mutex> hold(m_seenLock);
  return m_delivered;
}

std::vector<SentFrame> PipeNode::SentFrames() const {
  std::lock_guard<std::mutex> hold(m_seenLock);
  return m_sent;
}

bool PipeNode::WaitDelivered(std::size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_seenLock);
  return m_deliveredMore.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_delivered.size() >= count; });
}

PipeNetwork::~PipeNetwork() {
  // No frame moves once the threads are gone; then writers still inside a
  // path are woken and waited for, and only then do the nodes go.
  for (auto& [id, node] : m_nodes) node->Stop();
  for (auto& [id, node] : m_nodes) node->Path().StopStores();
  m_nodes.clear();
}

PipeNode& PipeNetwork::AddNode(uint32_t id, uint32_t storeWaitMs) {
  auto& slot = m_nodes[id];
  slot = std::make_unique<PipeNode>(*this, id, storeWaitMs);
  return *slot;
}

PipeNetwork::Link& PipeNetwork::LinkLocked(uint32_t from, uint32_t to) {
  const auto key = std::make_pair(from, to);
  auto found = m_links.find(key);
  if (found == m_links.end()) {
    found = m_links.emplace(key, Link{}).first;
    // Each direction has its own generator, so traffic on one link doesn't shift the losses on
    // another. With seed 1, the link from 2 to 3 gets 1000003 + 62 + 3 = 1000068.
    found->second.random.seed(m_seed * 1000003u + from * 31u + to);
  }
  return found->second;
}

void PipeNetwork::SetLoss(uint32_t from, uint32_t to, double percent) {
  std::lock_guard<std::mutex> hold(m_linksLock);
  LinkLocked(from, to).lossPercent = percent;
}

void PipeNetwork::DropNext(uint32_t from, uint32_t to, int count) {
  std::lock_guard<std::mutex> hold(m_linksLock);
  // Replaces what is left of an earlier count instead of adding to it.
  LinkLocked(from, to).dropNext = count;
}

void PipeNetwork::Hold(uint32_t from, uint32_t to) {
  std::lock_guard<std::mutex> hold(m_linksLock);
  LinkLocked(from, to).held = true;
}

void PipeNetwork::Release(uint32_t from, uint32_t to) {
  // Posted under the links lock, so no newer frame overtakes the held ones.
  std::lock_guard<std::mutex> hold(m_linksLock);
  Link& link = LinkLocked(from, to);
  link.held = false;
  // Held frames passed the drop and loss checks when they were sent, so they are not tried again
  // here.
  for (auto& [level, frame] : link.waiting) Node(to).Post(from, level, std::move(frame));
  link.waiting.clear();
}

bool PipeNetwork::Carry(uint32_t from, uint32_t to, uint16_t sendLevel, std::vector<char> frame) {
  const auto node = m_nodes.find(to);
  if (node == m_nodes.end()) return false;
  {
    std::lock_guard<std::mutex> hold(m_linksLock);
    Link& link = LinkLocked(from, to);
    // Counted drops come first and draw no random number, so they leave the link's random sequence
    // where it was.
    if (link.dropNext > 0) {
      --link.dropNext;
      return true;  // accepted by the transport, lost on the way
    }
    if (link.lossPercent > 0 &&
        std::uniform_real_distribution<double>(0, 100)(link.random) < link.lossPercent) {
      return true;
    }
    if (link.held) {
      link.waiting.emplace_back(sendLevel, std::move(frame));
      return true;
    }
    node->second->Post(from, sendLevel, std::move(frame));
  }
  return true;
}

void PipeNetwork::OpenPipe(uint32_t pipe, uint32_t route, const std::vector<uint32_t>& path) {
  const uint32_t origin = path.front();
  const uint32_t dst = path.back();
  for (std::size_t at = 0; at < path.size(); ++at) {
    PipeNode& node = Node(path[at]);
    // Zero means no neighbour on that side. For the path 1, 2, 3 the pairs of previous and next
    // are 0 and 2, 1 and 3, 2 and 0. The path must not be empty.
    const uint32_t pre = at == 0 ? 0 : path[at - 1];
    const uint32_t next = at + 1 < path.size() ? path[at + 1] : 0;
    std::lock_guard<std::recursive_mutex> tables(node.TableLock());
    PipeTables& t = node.Path().Tables();
    t.AddEPToPIPE(next, pre, pipe, route);
    if (next != 0) t.AddRountNextIDTOPipeDstIDMap(pipe, dst, route, next);
    if (at + 1 == path.size()) t.BindPipe(pipe, origin);
    if (at == 0) {
      t.SetPipeStartRunRountID(pipe, route);
      node.Path().Stores().AddDstZYIDToPipeNoLostDatabuf(pipe, dst);
    }
  }
}

std::string Hex(const std::vector<unsigned char>& bytes) {
  std::string text;
  // Room for two digits, the space and the terminator.
  char pair[4];
  for (unsigned char b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X ", b);
    text += pair;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

int Write(PipeNode& node, uint32_t pipe, uint16_t level, uint16_t type, uint16_t sendLevel, const std::string& payload) {
  _ZYPacketInfo info;
  info.level = level;
  info.id = pipe;
  info.type = type;
  info.sendLevel = sendLevel;
  // WritePipeData takes a mutable buffer, so it gets a copy. The size is passed in 16 bits, which
  // limits a payload to 65535 bytes.
  std::string copy = payload;
  return node.Path().WritePipeData(info, copy.data(), static_cast<uint16_t>(copy.size()));
}

}  // namespace pipe_test
