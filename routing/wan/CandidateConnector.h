// Connecting the server and peers from their candidate lists: the connect
// priority, UDP test connects and their results, the connect of one
// candidate, how failures, time-outs and successes move a list on, and the
// router's orders that make a peer's list (connect, NAT try).
//
// The WAN manager owns one CandidateConnector and gives it a
// CandidateConnectorHost: making and deleting endpoints, which of them are
// the node's own listening ones, its peer table and what happens when a
// connect fails at once or a list runs out. The connector runs on the
// manager's thread and on the caller threads that commit candidates; every
// call takes (or is made under) the manager's re-entrant table lock, which
// guards the candidate lists and the server's address. Lock order: the table
// lock, then the endpoint table's lock (inside WithEPNode).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "outside/tamsel/ZyCmdPacket.h"
#include "quorix/ZYHostInfo.h"
#include "routing/endpoint/EndpointTable.h"
#include "routing/wan/DstHostList.h"

// What the connector needs of its manager; called under the table lock.
class CandidateConnectorHost {
 public:
  virtual ~CandidateConnectorHost() = default;
  // Makes and starts an endpoint for the record; its EPID, or 0.
  virtual uint32_t NewEPNode(_ZYHOSTInfo& host) = 0;
  virtual void DelEPNodeMap(uint32_t epid) = 0;
  // Whether the endpoint is one of the node's listening ones, which outlive
  // every candidate.
  virtual bool IsLocalEP(uint32_t epid) const = 0;
  // The node's listening UDP endpoints: each UDP candidate is tried through
  // each of them.
  virtual std::vector<uint32_t> LocalUDPEPIDs() const = 0;
  // The peer is no longer mapped to a connection (a new connect replaces it).
  virtual void DelConnectDstID(uint32_t dst) = 0;
  // A connect no transport will report: the manager fails it as a transport
  // would, on its own thread, so that the list moves on.
  virtual void OnConnectFailedAtOnce(uint32_t dst, uint32_t epid) = 0;
  // Every candidate of `dst` failed: for a peer the router hears of it, for
  // the server (0) the host.
  virtual void OnCandidatesExhausted(uint32_t dst) = 0;
};

class CandidateConnector {
 public:
  CandidateConnector(CandidateConnectorHost& host, std::recursive_mutex& tableLock, EndpointTable& endpoints)
      : m_host(host), m_tableLock(tableLock), m_endpoints(endpoints) {}
  CandidateConnector(const CandidateConnector&) = delete;
  CandidateConnector& operator=(const CandidateConnector&) = delete;

  // The lists, for the manager's own upkeep and its snapshot; callers hold
  // the table lock.
  DstHostListMap& Candidates() { return m_DstIDHostListMap; }
  // The server's address as the last connect to destination 0 named it.
  const std::string& SrvIP() const { return m_strSrvIP; }
  uint16_t SrvPort() const { return m_nSrvPort; }

  // Starts connecting `dst` from its list by the process's connect
  // priority; false when nothing could be started.
  bool CommitRemoteHostInfoLocked(uint32_t dst, bool lanFirst);
  // Connects one candidate (TCP through a new client endpoint, UDP through
  // `epid`); a connect that cannot start fails as a transport would.
  bool ConRemoteHostInfo(_ZYHOSTInfo host, uint32_t dst, uint32_t epid);
  // A test connect's result (the text a transport passes up).
  void DoTestConnect(const char* text, uint16_t len);
  // The candidate being connected failed: the next one starts, or the
  // destination is reported exhausted (once).
  bool DelHostInfoFromDstIDHostListMap(uint32_t dst);
  // Drops the list of `dst` and the first temporary endpoint of it other
  // than the one that connected.
  bool DelDstIDFromDstIDHostListMap(uint32_t dst, uint32_t connectedEPID);

  // The router's connect order (MainCmd 9): the peer's addresses become its
  // list, tested through a temporary endpoint; false when nothing started.
  bool RouterConnect(ZyCmdPacket& text);
  // The router's NAT try (MainCmd 28) through every local UDP endpoint.
  void RouterNatIPTryConnect(ZyCmdPacket& text);
  uint32_t CreateTempUDPEP();

 private:
  using TableGuard = std::lock_guard<std::recursive_mutex>;

  bool PriorityUDPCon(uint32_t dst, bool lanFirst);
  bool PriorityTCPCon(uint32_t dst, bool lanFirst);
  void TryConUDP(uint32_t dst, bool lanFirst);
  int ConEPNode(uint32_t epid, _ZYHOSTInfo& host, uint32_t dst);
  bool ConTCPFromDstIDHost(uint32_t dst);
  bool ConTestSuccessFromDstIDHost(uint32_t dst);
  bool DelTimeOutHostInfoFromDstIDHostListMap(uint32_t dst, uint16_t dataID, uint32_t epid);
  void CandidatesExhausted(uint32_t dst, const char* sysLog);
  void CandidateCannotConnect(uint32_t dst, uint32_t epid);

  CandidateConnectorHost& m_host;
  std::recursive_mutex& m_tableLock;
  EndpointTable& m_endpoints;
  // Under the table lock.
  DstHostListMap m_DstIDHostListMap;
  std::string m_strSrvIP;
  uint16_t m_nSrvPort = 0;
};
