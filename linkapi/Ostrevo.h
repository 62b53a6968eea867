/*
 * Ostrevo: the flat interface of the networking stack for outside programs.
 *
 * A program opens the stack (NetOpen and InitWAN, or NetInit), connects to the
 * server (ConRemoteHostInfo), writes to pipes and to the router (NetWrite) and
 * to LAN peers (LANNetWrite), and hears statuses and data through two
 * callbacks. The header is plain C and C++ and needs nothing but the C
 * library's <stddef.h> and <stdint.h>.
 *
 * Threads. The functions run on the caller's thread; the library has no
 * thread of its own. Open, init and teardown calls must not overlap with one
 * another. NetWANCallback runs on the WAN manager's thread, and
 * NetLANCallback runs on two threads at once (statuses and classes 3 and 11
 * on the LAN manager's thread, classes 4 and 5 on its dispatch thread): a
 * callback guards its own state. A callback may write (NetWrite,
 * LANNetWrite) but must not tear down: NetClose, NetUnInit, UnInitWAN and
 * UnInitLAN called from inside a callback are refused and logged. NetClose
 * returns once the managers' threads are joined and writers still waiting in
 * NetWrite have left; no callback runs after it.
 *
 * Log. The stack writes its warnings and errors to standard error, one line
 * each. The environment variable ZY_LOG_LEVEL names another level, read when
 * the stack first logs (set it before NetOpen): 0 trace (a line per
 * message), 1 information, 2 warnings and errors, 3 errors only.
 *
 * What callers rely on and stays as it is:
 *  - NetWrite answers 0 in every case (refused writes are logged only: the
 *    first refusal of a pipe with its id and why, then at most one line an
 *    interval with the count, however often a loop repeats it).
 *  - ConRemoteHostInfo uses the caller's record as its working record: on
 *    return it holds port 80 and type 3. It makes every connection anew, so
 *    the pipes of the earlier server connection end first: (0, 14) for each
 *    pipe that ends at this node. That and (0, 6), when every connect of the
 *    ladder fails at once, come on the WAN manager's thread like every other
 *    callback, never inside the caller's own call: a caller may hold its own
 *    lock across ConRemoteHostInfo and take it in its callback.
 *  - However the server session ends, the caller hears (0, 7): the server
 *    connection lost, and also the server ending the session when it
 *    refuses the registration (after the 335 itself). ConRemoteHostInfo
 *    then connects anew, and the caller registers again on the next (0, 9).
 *  - A registration written over a server connection that is up and left
 *    unanswered (neither 334 nor 335) for the handshake time-out (10 s by
 *    default) ends the session too: (0, 7), with no 335 before it (and
 *    (0, 14) for each pipe the session ends): the address reached is no
 *    server (another node's port, say).
 *  - A node the server closes at the door at its first connect (the
 *    server's connections full, or too many waiting from its address) hears
 *    (0, 6) (the connect failed) or (0, 7) (the server connection lost) and
 *    is not registered. The stack does not try again by itself: the caller
 *    calls ConRemoteHostInfo again, a little later (a caller that
 *    reconnects after every 6 and 7 does).
 *  - Only the first connect priority of the process counts (UDP first when
 *    the first record's type is 14, else TCP first).
 *  - Status 14 (pipe stopped) reaches the caller as (0, 14) without its pipe
 *    id; statuses about ids of 65535 and above are dropped, 13 excepted. A
 *    pipe stops when the router closes it, and also when nothing is left to
 *    carry it: the server connection lost for good (7) for the pipes through
 *    the server, the server connection made anew for every pipe, a peer's
 *    connection lost while the server connection is down for the pipes
 *    through that peer. A writer waiting in NetWrite on a stopped pipe
 *    returns, and later writes to it send nothing.
 *  - The two callbacks stay stored after NetClose until InitWAN or InitLAN
 *    replaces them.
 *  - The payload address of a callback is valid only during the call.
 */
#ifndef OSTREVO_H
#define OSTREVO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define OSTREVO_STATIC_ASSERT(condition, text) static_assert(condition, text)
#else
#define OSTREVO_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif

#if defined(__GNUC__)
#define OSTREVO_API __attribute__((visibility("default")))
#else
#define OSTREVO_API
#endif

/* Status codes: the `kind` of a status call. */
enum {
  OSTREVO_STATUS_PACKET_ERROR = 1,  /* LAN: the peer's stream reported a packet error */
  OSTREVO_STATUS_CONNECT_FAIL = 6,  /* WAN: every entry of the port ladder failed */
  OSTREVO_STATUS_DISCONNECT = 7,    /* a peer this node connected to is gone */
  OSTREVO_STATUS_OUT = 8,           /* a peer that connected to this node is gone */
  OSTREVO_STATUS_ACCEPTED = 9,      /* WAN: the first server connection is up; LAN: our handshake accepted */
  OSTREVO_STATUS_SUCCESS = 10,      /* LAN: a peer's handshake completed on the accepting side */
  OSTREVO_STATUS_PIPE_RUNNING = 13, /* WAN: the router opened the pipe named by `id` */
  OSTREVO_STATUS_PIPE_STOPPED = 14  /* WAN: a pipe stopped (reported with id 0) */
};

/* Message classes: the `kind` of a data call, and the `type` of a write. */
enum {
  OSTREVO_CLASS_ROUTER_TEXT = 2,  /* a write to the router */
  OSTREVO_CLASS_COMMAND = 3,      /* a server or router message: a u16 code, then its text */
  OSTREVO_CLASS_MEDIA = 4,        /* pipe media */
  OSTREVO_CLASS_DATA = 5,         /* pipe data */
  OSTREVO_CLASS_ANNOUNCEMENT = 11 /* LAN: a peer's announcement as a command text */
};

/* Levels of a write: 0 acknowledged and in order, 1 droppable, 2 I-frame, 3 P-frame. */
enum { OSTREVO_LEVEL_ACKED = 0, OSTREVO_LEVEL_DROPPABLE = 1, OSTREVO_LEVEL_IFRAME = 2, OSTREVO_LEVEL_PFRAME = 3 };

/* Host record types of ConRemoteHostInfo. */
enum { OSTREVO_HOST_TCP = 3, OSTREVO_HOST_UDP = 14 };

/* The largest payload of one write: a frame's length is 16 bits and its head
 * takes 9 bytes; acknowledged pipe data (level 0) keeps 8 more. */
enum { OSTREVO_MAX_PAYLOAD = 65526, OSTREVO_MAX_ACKED_PAYLOAD = 65518 };

/* The codes of the registration exchange (class 3 payloads). */
enum { OSTREVO_CMD_REGISTER = 333, OSTREVO_CMD_REGISTERED = 334, OSTREVO_CMD_REFUSED = 335 };

#ifndef OSTREVO_INTERNAL_RECORDS
/* An address record, 772 bytes, no padding: the host text, port, type
 * (OSTREVO_HOST_UDP or OSTREVO_HOST_TCP), a word nothing reads, the decimal
 * node id and a second text. Each of the three texts ends with a NUL inside
 * its own field; a record with a text that does not is refused. In the
 * server record given to ConRemoteHostInfo the second text names the
 * server's fallback, "ADDR:PORT" or "ADDR", used when the host text does not
 * resolve; empty: none. */
typedef struct _ZYHOSTInfo {
  char host[256];
  uint16_t port;
  uint16_t type;
  uint16_t word;
  char idText[255];
  char secondText[255];
} _ZYHOSTInfo;

/* A write descriptor, 12 bytes, no padding. */
typedef struct _ZYPacketInfo {
  uint16_t reserved;  /* 0, not read */
  uint16_t level;     /* OSTREVO_LEVEL_* */
  uint32_t id;        /* pipe id; for a message to the router its node id, 0 the server */
  uint16_t type;      /* 2 or 3 to the router, 4 media or 5 data of a pipe */
  uint16_t sendLevel; /* 0; 1 bundles pipe media with test buffers */
} _ZYPacketInfo;
#endif

OSTREVO_STATIC_ASSERT(sizeof(_ZYHOSTInfo) == 772, "_ZYHOSTInfo is a 772-byte record");
OSTREVO_STATIC_ASSERT(offsetof(_ZYHOSTInfo, port) == 256 && offsetof(_ZYHOSTInfo, type) == 258 &&
                          offsetof(_ZYHOSTInfo, word) == 260 && offsetof(_ZYHOSTInfo, idText) == 262 &&
                          offsetof(_ZYHOSTInfo, secondText) == 517,
                      "_ZYHOSTInfo field offsets");
OSTREVO_STATIC_ASSERT(sizeof(_ZYPacketInfo) == 12, "_ZYPacketInfo is a 12-byte record");
OSTREVO_STATIC_ASSERT(offsetof(_ZYPacketInfo, level) == 2 && offsetof(_ZYPacketInfo, id) == 4 &&
                          offsetof(_ZYPacketInfo, type) == 8 && offsetof(_ZYPacketInfo, sendLevel) == 10,
                      "_ZYPacketInfo field offsets");

/* Server side and pipes. A status call has len 0 and data 0; a data call
 * carries the pipe id (0 for class 3), the class, the payload's length and
 * its address. */
typedef void (*NetWANCallback)(int id, int kind, int len, intptr_t data);
/* LAN peers: `id` the peer's LAN id; `sub` the sender's id (class 3), the
 * pipe id (4, 5) or 0. A status call has sub, len and data 0. */
typedef void (*NetLANCallback)(int id, int sub, int kind, int len, intptr_t data);

/* 0; -1 when the stack is open already. */
OSTREVO_API int NetOpen(void);
/* Deletes both managers, then the event loop. */
OSTREVO_API void NetClose(void);
/* NetOpen and InitWAN: 1; -1 when the stack is open already. */
OSTREVO_API int NetInit(NetWANCallback cb);
/* The same as NetClose. */
OSTREVO_API void NetUnInit(void);
/* Creates the WAN manager and keeps cb: 0, also when it existed (the first
 * callback stays); -1 when the stack is not open. */
OSTREVO_API int InitWAN(NetWANCallback cb);
OSTREVO_API void UnInitWAN(void);
/* Keeps cb and creates the LAN manager: 1; -1 when it exists or the stack is not open. */
OSTREVO_API int InitLAN(NetLANCallback cb);
OSTREVO_API void UnInitLAN(void);
/* Does nothing: 1; -1 when the stack is not open. */
OSTREVO_API int AddLocalHostInfo(void);
/* The node's listening ports, a command text with "UDPSize", "UDPPort0"..,
 * "TCPSize", "TCPPort0"..; read up to its NUL. Call before ConRemoteHostInfo. */
OSTREVO_API void SetMonPortInfoList(char* text, int len);
/* Connects to the server along the port ladder; the outcome comes as (0, 9)
 * or (0, 6). 1; -1 without WAN manager, when the local endpoints cannot be
 * made, or when the stack is not open. A record whose texts do not end
 * within their fields, or whose port is 0, is refused with -1 (logged) and
 * left as it was; nothing else changes. */
OSTREVO_API int ConRemoteHostInfo(_ZYHOSTInfo* server);
/* Writes `len` bytes to a pipe or to the router; a level-0 write to a full
 * pipe waits. Always 0. */
OSTREVO_API int NetWrite(_ZYPacketInfo* info, char* data, int len);
/* The peer's LAN id; 0 when the transport does not take the peer (port 0);
 * 0xFFFF when the stack or the LAN manager is missing, or when ip is not a
 * dotted IPv4 address (read no further than 16 bytes) or port is outside
 * 0..65535. */
OSTREVO_API unsigned short AddLANEP(const char* ip, int port);
OSTREVO_API void RemLANEP(int id);
/* Sends to a LAN peer (id 0: to every peer by broadcast): the transport's
 * result; -1 on a refused length or without LAN manager. */
OSTREVO_API int LANNetWrite(int id, _ZYPacketInfo* info, char* data, int len);
/* Writes nothing: 0; 0xFFFF for a null buffer, a size whose low 16 bits are
 * 0, or when the stack is not open. */
OSTREVO_API unsigned short GetLANEPNodeInfo(int id, char* buf, int size);
/* Starts the LAN handshake: 0 sent, 1 already connected, -1 unknown id or
 * no LAN manager. */
OSTREVO_API int LANConRemoteHostInfo(int id);
/* Broadcasts the node's announcement, a command text read up to its NUL. */
OSTREVO_API void LANReFlash(const char* text, int len);
/* Do nothing: 0. */
OSTREVO_API int NetBindPipe(void);
OSTREVO_API int NetUnBindPipe(void);
/* The bytes received since the last call; the count starts again at 0. */
OSTREVO_API unsigned int GetZYNETPacetketSize(void);

#ifdef __cplusplus
}
#endif

#endif /* OSTREVO_H */
