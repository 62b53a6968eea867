// The connect candidates of the WAN manager: per destination node id (0 = the
// server) the addresses to try, in insertion order, with their state.
//
// The map is a plain value with no lock of its own; the manager holds its
// table lock around every call.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "quorix/ZYHostInfo.h"

enum : uint16_t {
  DSTHOST_STATE_NEW = 0,         // not tried yet
  DSTHOST_STATE_CONNECTING = 1,  // being connected
  DSTHOST_STATE_ANSWERED = 2,    // its test connect was answered (UDP only)
};

enum : uint16_t { DSTHOST_KIND_TCP = 0, DSTHOST_KIND_UDP = 1 };

struct DstHostInfo {
  _ZYHOSTInfo host;  // type 3 marks a TCP candidate, any other type a UDP one
  uint16_t state = DSTHOST_STATE_NEW;
  uint16_t dataID = 0;  // the caller's number, echoed by the test connect
  uint32_t EPID = 0;    // UDP: the local endpoint it is tested through; TCP: 0
  uint16_t kind = DSTHOST_KIND_UDP;

  bool IsUDP() const { return kind == DSTHOST_KIND_UDP; }
};

// What a removal left behind.
enum class DstHostRemoval {
  NoList,     // the destination had no list
  NotFound,   // nothing matched; the list is unchanged
  Emptied,    // the removal emptied the list, which is gone with its destination
  Remaining,  // candidates remain
};

class DstHostListMap {
 public:
  using List = std::vector<DstHostInfo>;

  // A TCP host (type 3) adds one TCP candidate; any other host one UDP
  // candidate per endpoint of `udpEPIDs`, and one more for `epid` when it is
  // not 0. The list of dst is created even when nothing is added.
  void Add(uint32_t dst, const _ZYHOSTInfo& host, uint16_t state, uint16_t dataID,
           const std::vector<uint32_t>& udpEPIDs, uint32_t epid);

  List* Find(uint32_t dst);
  bool Has(uint32_t dst) const { return m_lists.count(dst) != 0; }
  // The first candidate of dst with this dataID and EPID, or null.
  DstHostInfo* FindCandidate(uint32_t dst, uint16_t dataID, uint32_t epid);

  bool HasUDP(uint32_t dst) const;
  // 0 no list, 1 a candidate is being connected, else 2.
  int RunState(uint32_t dst) const;
  bool UsesEPID(uint32_t dst, uint32_t epid) const;
  // Whether a candidate of any destination uses the endpoint.
  bool UsesEPIDAnywhere(uint32_t epid) const;

  // Removes the first candidate being connected; `kind` gets its kind (TCP
  // when none was being connected, in which case nothing is removed).
  DstHostRemoval RemoveConnecting(uint32_t dst, uint16_t& kind);
  // Removes the first candidate with this dataID and EPID.
  DstHostRemoval RemoveCandidate(uint32_t dst, uint16_t dataID, uint32_t epid);
  void Erase(uint32_t dst) { m_lists.erase(dst); }
  void Clear() { m_lists.clear(); }
  std::size_t Size() const { return m_lists.size(); }
  const std::map<uint32_t, List>& All() const { return m_lists; }

 private:
  DstHostRemoval EraseAt(uint32_t dst, List& list, List::iterator at);

  std::map<uint32_t, List> m_lists;
};
