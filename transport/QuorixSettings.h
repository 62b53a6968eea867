// Process-wide settings of the transport library: its sockets, the TCP
// server, the UDP control planes' intervals and counts, and the discovery
// ports. Read once per use; a change applies to what starts afterwards.
// Thread-safe.
#pragma once

#include <cstdint>
#include <string>

// Every interval and count of the WAN and LAN control planes. The defaults
// are what peers expect of each other; tests that cover minutes of protocol
// time run Tamsel's tick faster and shorten the waits (the *WaitMs fields)
// by the same factor.
struct ZyUDPTimings {
  // WAN control worker's timer.
  uint32_t wanResendMs = 1000;         // pending requests resent once a pass
  uint32_t wanKeepAliveMs = 5000;      // keep-alive pass (when more than this less 1 ms passed)
  uint32_t wanTimerWaitMs = 1000;      // longest wait of the timer between its checks
  uint16_t wanDefaultSends = 8;        // resends of a request of another class
  uint16_t wanConnectSends = 30;       // resends of classes 6, 8, 9 and of a test with a text
  uint16_t wanTestSends = 10;          // resends of a class-11 request without a text
  int16_t wanAcceptedProbeAt = 8;      // silent passes before an accepted peer is probed
  int16_t wanAcceptedGiveUpAt = 24;    // ... and before its pending probe starts
  int16_t wanOwnGiveUpAt = 20;         // silent passes before an own peer's pending probe starts
  uint32_t wanReconnectAfterMs = 120000;  // a connected peer may connect again with its index after this
  // A server (a system node) gives a peer that connected to it up once
  // nothing at all has come from it for `wanServerSilenceMs`, checked every
  // resend pass, and probes it once a pass from `wanServerProbeAfterMs` of
  // silence on (a node probes its server every other keep-alive pass, so an
  // idle one is heard every 10 s); 0 turns the rule off.
  uint32_t wanServerSilenceMs = 20000;
  uint32_t wanServerProbeAfterMs = 12000;
  // LAN control worker (one thread for queue and timers).
  uint32_t lanResendMs = 2000;         // pending-request check (when more than this passed)
  uint32_t lanKeepAliveMs = 5000;      // keep-alive check (when more than this passed)
  uint32_t lanWaitMs = 2000;           // longest wait on the queue
  uint16_t lanHandshakeSends = 5;      // resends of classes 6, 8 and 9
  uint16_t lanTestSends = 4;           // resends of class 11
  uint16_t lanDefaultSends = 8;        // resends of another class
  uint16_t lanTextProbeSends = 30;     // resends of a class-6 request with a text
  int16_t lanOwnProbeFirst = 1;        // an own peer is probed directly at these silent checks
  int16_t lanOwnProbeLast = 2;
  int16_t lanOwnGiveUpAt = 3;          // ... and gets its pending probe at this one
  int16_t lanAcceptedGiveUpAt = 6;     // an accepted peer gets its pending probe at this one
  uint16_t lanFirstId = 11;            // LAN ids run from here
  uint16_t lanLastId = 39999;          // ... to here, then start again
  // Stream-session managers (both transports).
  uint32_t streamWaitMs = 100;         // longest sleep of a retransmit pump while a stream waits on its peer
  // Stream sessions (UDP and TCP): how long a blocking send waits for room in
  // a full ring before a normal frame is refused, and before a video or
  // droppable frame is dropped.
  uint32_t streamBlockWaitMs = 1000;
  uint32_t streamBlockDropWaitMs = 400;
};

// Where the discovery transports listen and send.
struct ZyDiscoverySettings {
  uint16_t broadcastPort = 2726;       // every broadcast transport binds it and sends to it
  uint16_t announcePort = 2627;        // every broadcast datagram also goes here
  std::string limitedBroadcast = "255.255.255.255";  // the first target
  std::string localAnnounce = "127.0.0.1";            // commands also go to its announce port
};

struct ZyQuorixSettings {
  // A connect whose host does not resolve falls back to the default
  // server's address (and port, unless 0: the port the connect names) when
  // the host text contains this name; empty: never. Set by the program that
  // owns the transports (SetDefaultServer).
  std::string defaultServerName;
  std::string defaultServerAddress;
  uint16_t defaultServerPort = 0;
  // Limit of one TCP connect (non-blocking connect and wait).
  uint32_t connectTimeoutMs = 5000;
  // How long the TCP server waits for an accepted peer to present its id
  // (or the tunnel request and id) before it closes the connection, and
  // then as long again for the peer to start its stream session (after its
  // registration, when it presented id 0).
  uint32_t handshakeTimeoutMs = 10000;
  // How long a TCP connection waits for the rest of a frame it has begun to
  // receive before it ends (its owner hears the disconnect).
  uint32_t frameTimeoutMs = 10000;
  // The TCP connections one server holds, handshakes included, in all and
  // from one source address; one more is closed as it is accepted, with a
  // log line. 0: no cap.
  uint32_t maxTcpConnections = 4096;
  uint32_t maxTcpConnectionsPerAddress = 256;
  // Of those, the connections that have not started their stream session
  // yet (in their handshake, or registering): at most so many from one
  // source address, and at most this share (percent) of maxTcpConnections
  // in all (binding only addresses with one waiting already: the first of an
  // address gets in while the door has room), so that a crowd that connects
  // again as fast as it is closed cannot hold the door. 0 (or 100 for the
  // share): no cap of their own.
  uint32_t maxTcpWaitingPerAddress = 16;
  uint32_t maxTcpWaitingPercent = 25;
  // The receive buffer a WAN UDP transport asks for its socket (bytes; the
  // system caps the ask at net.core.rmem_max unless the process is
  // privileged); 0: the 64 KiB every UDP socket asks. What comes while the
  // buffer is full is dropped by the system: a server that many nodes leave
  // at once (a quit each, sent once) needs room for them all.
  uint32_t wanReceiveBufferBytes = 0;
  // Keep-alive probes of an idle TCP connection (5 s idle, then 1 s apart):
  // enough to span the kernel's time-out below, so that a lossy path that
  // answers some of them is heard within the silence.
  int keepAliveCount = 115;
  // A TCP peer from which nothing at all has come (no byte, no
  // acknowledgement, no answer to a keep-alive or window probe) for this
  // long is given up by the connection's periodic step, whether data waits
  // for it or not, as a UDP stream gives up a receiver that answers nothing
  // for 20 s. A peer whose kernel answers is kept, a shut window included (a
  // stopped receiver).
  uint32_t tcpSilenceMs = 20000;
  // Every TCP socket's TCP_USER_TIMEOUT: the kernel's own give-up, a
  // backstop well above the silence. Below it a lossy path that still gets
  // some segments through is the periodic step's to judge; the kernel's
  // time-out also bounds an idle connection's keep-alive. While a peer's
  // window is shut it is lifted, since the kernel would otherwise end a
  // connection whose receiver merely stopped reading.
  uint32_t tcpKernelTimeoutMs = 120000;
  ZyUDPTimings udp;
  ZyDiscoverySettings discovery;
};

ZyQuorixSettings GetQuorixSettings();
void SetQuorixSettings(const ZyQuorixSettings& settings);
// Names the default server and its fallback (empty name: none). A change
// forgets that an earlier name's fallback was taken, so the new name is
// looked up again.
void SetDefaultServer(const std::string& name, const std::string& address, uint16_t port);
// Whether the default server's fallback address was taken (its name did not
// resolve): the WAN transports then use it without asking again. The WAN
// address look-up takes it; a change of the default server forgets it.
bool WanFallbackTaken();
void TakeWanFallback();
// Forgets it (tests, and a change of the default server).
void ResetWanFallback();
// The control planes' part alone (no texts to copy), for per-item reads.
ZyUDPTimings GetUDPTimings();
