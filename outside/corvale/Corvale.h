#pragma once
// Corvale, the cloud core: signs in to the cloud service, carries application
// messages to it and to nodes on the LAN, dials media sessions and drives the
// virtual devices its caller registers. The protocol is in PROTOCOL.md.
//
// Status codes (the status callback, and the result of SysLogin):
//   0  signed in (registration: the account was made)
//   1  refused: wrong password or unknown user, or refused by the service
//   3  cannot connect: no such server name, or no answer after the tries
//   6  still trying: a sign-in step is sent again (chatty; callers may drop it)
//   9  the account exists (registration)
//   14 the session is lost: the service ended it or went silent
//
// Threads: a receive thread (cloud), a LAN receive thread, a timer thread and
// a media thread, all started by SysInit and joined by SysExit. Status codes
// and cloud messages arrive on the receive or timer thread, LAN messages on
// the LAN receive thread, in the order they arrived and one at a time; the
// buffers are valid only during the call. Device operations run on the media
// thread, never two at a time, Close last. Every call may be made from any
// thread, also from inside a callback, except SysExit (refused there).
#include <stdint.h>

#if defined(__cplusplus)
#define CORVALE_EXPORT extern "C" __attribute__((visibility("default")))
extern "C" {
#else
#define CORVALE_EXPORT __attribute__((visibility("default")))
#endif

typedef void (*CorvaleStatusCallback)(int code);
// A cloud message for the application: (length, text). Returns 0.
typedef int (*CorvaleReceiveCallback)(int length, const void* data);
// A LAN message for the application: (sending node, length, text). Returns 0.
typedef int (*CorvaleLanReceiveCallback)(int node, int length, const void* data);

// A virtual device: media of a call goes into it (Write) or comes out of it
// (Read). The record stays valid while registered. Open returns a handle
// (negative: refused) and sets *out; Write returns what it took, -1 for an
// unknown handle; Read fills the buffer and returns the bytes, 0 for none.
typedef struct VirtualDeviceRecord {
  int32_t reserved;
  int (*SetId)(int id);
  const char* (*Name)(void);
  const char* (*TypeText)(void);
  int (*Open)(const char* name, const char* args, int* out);
  int (*Close)(int handle);
  int (*Control)(int handle, int code, void* data, int length);
  int (*Write)(int handle, const void* data, int length);
  int (*Read)(int handle, void* buffer, int length, int* out);
  int32_t trailing;
} VirtualDeviceRecord;

// Starts the core (its threads); again after SysExit it starts afresh. A call
// while it runs only replaces the status callback. 0, or -1.
CORVALE_EXPORT int SysInit(CorvaleStatusCallback callback);
// Registers a device under its Name(); a second record of that name replaces
// the first. 0, or -1 (core not started, no name).
CORVALE_EXPORT int SysRegisterDev(const VirtualDeviceRecord* record);
// The receivers of cloud and LAN messages for an application (337). With
// node 0 every LAN node's messages are received. 0, or -1.
CORVALE_EXPORT int SysRegistAS(int app, CorvaleReceiveCallback callback);
CORVALE_EXPORT int SysRegistASLan(int app, int node, CorvaleLanReceiveCallback callback);
// 1 switches LAN networking on (binds the LAN port), 0 off. 0, or -1.
CORVALE_EXPORT int LanNetworking(int on);

// Signs in (or, with "vertype=2" in the option text, registers the account;
// the option text goes to the service). Blocks until the outcome, at most
// login.tries x login.retry_ms and a little, and returns the status, which
// also goes to the status callback, except for a sign-in ended by SysLogout,
// SysExit or a newer SysLogin (3, not reported). A server "host:port" takes
// its port over `port`. The password never crosses the wire.
CORVALE_EXPORT int SysLogin(const char* user, const char* password, const char* options, const char* server,
                            int port, const char* protocol);
// Ends the session; safe at any time. No status or message callback runs
// after it returns (except the one it is called from). 0.
CORVALE_EXPORT int SysLogout(void);
// Ends everything and joins the threads; no callback runs after it returns.
// -1 (and nothing done) when called from inside a callback or device
// operation; 0 otherwise.
CORVALE_EXPORT int SysExit(void);

// A message to the cloud service (the only service is "ZEVEVServer"); the
// length sent, or -1 (not signed in, no service of that name, empty or longer
// than 64 KiB). Delivery is acknowledged and retried inside the core.
CORVALE_EXPORT int NetSend(const char* service, const void* data, int length);
// A message to a LAN node's application (100 or 337); node 0: every node (one
// datagram, at most 1260 bytes). The length sent, or -1 (LAN off, unknown
// node, too long).
CORVALE_EXPORT int NetSendLan(int node, int app, const void* data, int length);
// A media session with a LAN node: the dial text names the node ("id" or "To")
// and three stages ("ftN0".."ftN2", "opN0".."opN2"); a stage naming a registered
// device is this side. 0, or negative (-1 bad dial, -2 unknown node, -3 LAN
// off).
CORVALE_EXPORT int ExecDial(int app, const char* sid, const char* dial);
// Ends the dial of that session id (the decimal GenerateSID wrote). 0, or -1.
CORVALE_EXPORT int RSCHangup(int app, int sid);
// Events of a media source; they arrive as LAN messages anyway. 0.
CORVALE_EXPORT int SysSubscribe(int app, const char* source, const char* events, int a, int b);
// An announcement of this node to every LAN destination; the length, or -1.
CORVALE_EXPORT int LanPresent(const void* data, int length);
// A session id for a dial: a decimal below 2^31, NUL-terminated, in at least
// 40 bytes. 0, or -1.
CORVALE_EXPORT int GenerateSID(char* out);
// A random id of 36 characters and a NUL, unique per call (the seed is not
// needed). 0, or -1.
CORVALE_EXPORT int GetUUID(char* out, const char* seed);
// Changes the account's password at the server of the last SysLogin: 0 when
// the service took it, 1 refused, 3 no answer, -1 bad arguments or no server.
CORVALE_EXPORT int DoSysUpdatePasswd(const char* user, const char* password, const char* newPassword);

// A setting of the core, as text: login.tries (3), login.retry_ms (1000),
// keepalive_ms (2000), session.timeout_ms (10000), message.resend_ms (300:
// the first wait for an acknowledgement; each further wait is twice the last,
// at most eight times the first), message.sends (6), join.timeout_ms (12000),
// lan.address (0.0.0.0), lan.port
// (20337; 0 any free port), lan.destinations ("host:port, ..."; default the
// broadcast address on lan.port), lan.node (0: random). Taken at the next
// SysLogin or LanNetworking(1). 0, or -1 for an unknown key or bad value.
CORVALE_EXPORT int CorvaleSetOption(const char* key, const char* value);

#if defined(__cplusplus)
}
#endif
