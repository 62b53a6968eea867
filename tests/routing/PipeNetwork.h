// A small in-memory network of pipe data paths for tests: every node is a
// PipeDataPath with a host of its own whose neighbour sends hand the frame to
// the neighbour's inbox; each node runs its received frames on a thread of
// its own, as a manager thread would. A link can lose frames at random (from
// a seeded generator, so a failure can be replayed), drop the next few, or
// hold its frames until it is released.
//
// Threads: one per node (its "manager thread"), started by AddNode and joined
// by the network's destructor before any node goes. Locks: each node's
// `m_inboxLock` guards its inbox, `m_seenLock` what it sent and delivered;
// the network's `m_linksLock` guards the links. All are leaves.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "routing/pipes/PipeDataPath.h"

namespace pipe_test {

// A frame as a host handed it to its neighbour: head and payload in one.
struct SentFrame {
  uint32_t to = 0;
  uint16_t sendLevel = 0;
  std::vector<unsigned char> bytes;
};

// A message delivered to a node's host.
struct Delivered {
  _RTSHead head;
  std::string payload;  // what follows the 9-byte head
};

class PipeNetwork;

class PipeNode final : public PipeDataPathHost {
 public:
  PipeNode(PipeNetwork& network, uint32_t id, uint32_t storeWaitMs);
  ~PipeNode() override;

  uint32_t Id() const { return m_id; }
  PipeDataPath& Path() { return m_path; }
  std::recursive_mutex& TableLock() { return m_tableLock; }

  // Called on this node's thread for every delivered message, after it was
  // recorded.
  void OnDeliver(std::function<void(const Delivered&)> callback) { m_onDeliver = std::move(callback); }

  std::vector<Delivered> DeliveredMessages() const;
  std::vector<SentFrame> SentFrames() const;
  // Waits (bounded) until `count` messages were delivered here.
  bool WaitDelivered(std::size_t count, int timeoutMs = 10000) const;
  // Waits (bounded) until the inbox is empty and no frame is being handled.
  bool WaitIdle(int timeoutMs = 10000) const;

  // A frame from a neighbour; handled on this node's thread.
  void Post(uint32_t from, uint16_t sendLevel, std::vector<char> frame);
  // Runs `task` on this node's thread after the frames already queued, as a
  // manager runs the router's commands; returns at once.
  void RunOnThread(std::function<void()> task);
  void Stop();

  // PipeDataPathHost
  bool SendDataToEP(uint32_t dstZYID, uint16_t sendLevel, _RTSHead& head, char* payload, uint16_t length) override;
  bool EPDoAddPipe(uint32_t pipe, uint32_t neighbour) override;
  bool EPDoRemPipe(uint32_t pipe, uint32_t neighbour) override;
  uint32_t SelfZYID() const override { return m_id; }
  void OnReceivePipeData(_RTSHead& head, char* data, uint16_t length) override;
  bool OnManagerThread() const override { return std::this_thread::get_id() == m_thread.get_id(); }

 private:
  struct Inbound {
    uint32_t from = 0;
    uint16_t sendLevel = 0;
    std::vector<char> frame;
    std::function<void()> task;  // instead of a frame
  };
  void Run();

  PipeNetwork& m_network;
  const uint32_t m_id;
  std::recursive_mutex m_tableLock;
  PipeDataPath m_path;
  std::function<void(const Delivered&)> m_onDeliver;

  mutable std::mutex m_inboxLock;
  mutable std::condition_variable m_inboxChanged;
  std::deque<Inbound> m_inbox;
  bool m_busy = false;
  bool m_stopping = false;

  mutable std::mutex m_seenLock;
  mutable std::condition_variable m_deliveredMore;
  std::vector<SentFrame> m_sent;
  std::vector<Delivered> m_delivered;

  std::thread m_thread;
};

class PipeNetwork {
 public:
  explicit PipeNetwork(uint64_t seed = 1) : m_seed(seed) {}
  ~PipeNetwork();

  PipeNode& AddNode(uint32_t id, uint32_t storeWaitMs = 20000);
  PipeNode& Node(uint32_t id) { return *m_nodes.at(id); }

  // Every frame from `from` to `to` is lost with this chance, in percent.
  void SetLoss(uint32_t from, uint32_t to, double percent);
  // The next `count` frames from `from` to `to` are lost.
  void DropNext(uint32_t from, uint32_t to, int count);
  // Frames from `from` to `to` wait until the link is released.
  void Hold(uint32_t from, uint32_t to);
  void Release(uint32_t from, uint32_t to);

  // Sets the pipe up along `path` (origin first, destination last) on
  // `route`, as the router's set-up steps leave it: hops, previous hops and
  // the next hop toward the destination at every node, the destination
  // bound, the origin's sending route (kept when it has one) and the
  // destination's place in the origin's acknowledged delivery.
  void OpenPipe(uint32_t pipe, uint32_t route, const std::vector<uint32_t>& path);

  // Hands a frame to its neighbour; false when there is no such node.
  bool Carry(uint32_t from, uint32_t to, uint16_t sendLevel, std::vector<char> frame);
  bool Knows(uint32_t id) const { return m_nodes.count(id) != 0; }

 private:
  struct Link {
    double lossPercent = 0;
    int dropNext = 0;
    bool held = false;
    std::deque<std::pair<uint16_t, std::vector<char>>> waiting;
    std::mt19937_64 random;
  };
  Link& LinkLocked(uint32_t from, uint32_t to);

  const uint64_t m_seed;
  std::map<uint32_t, std::unique_ptr<PipeNode>> m_nodes;
  std::mutex m_linksLock;
  std::map<std::pair<uint32_t, uint32_t>, Link> m_links;
};

// A frame's bytes as text of hex pairs, for readable comparisons.
std::string Hex(const std::vector<unsigned char>& bytes);

// Writes one message on a pipe from the calling thread.
int Write(PipeNode& node, uint32_t pipe, uint16_t level, uint16_t type, uint16_t sendLevel, const std::string& payload);

}  // namespace pipe_test
