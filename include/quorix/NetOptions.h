// Option codes of ZyNetBase::SetNetBaseOption / GetNetBaseOption. Their
// arguments and answers travel as keys of a ZyCmdPacket ("ZYID", "Prot",
// "Ip", "PIPEID", ...).
#pragma once

#include <cstdint>

enum : uint16_t {
  NETOPT_UPDATE_ZYID = 10,
  NETOPT_STUN_SERVER = 11,
  NETOPT_SYS_FAIL = 18,
  NETOPT_TRY_NAT = 19,
  NETOPT_BIND_PORT = 20,
  NETOPT_ADD_LAN_EP = 21,
  NETOPT_REM_LAN_EP = 22,
  NETOPT_ADD_PIPE = 23,
  NETOPT_REM_PIPE = 24,
  NETOPT_SELF_MACIP = 25,
  NETOPT_SELF_ZYID = 26,
  NETOPT_BROADCAST_NET = 27,
};

// Codes of class-2 and class-3 commands (the u16 after the head).
enum : uint16_t {
  ZYCMD_ROUTER_TEXT = 101,
  ZYCMD_SYS_REG = 333,       // registration request
  ZYCMD_SYS_REG_OK = 334,    // registration accepted; the new u32 node id follows the code
  ZYCMD_SYS_REG_FAIL = 335,  // registration refused
};

// What the virtual GetClass of each socket and transport answers.
enum : int {
  ZYCLASS_SOCKET = 0,
  ZYCLASS_UDP_SOCKET = 1,  // also ZyBroadcast
  ZYCLASS_TCP_SOCKET = 2,
  ZYCLASS_TCP_CLIENT = 4,
  ZYCLASS_TCP_SERVER = 6,
  ZYCLASS_UDP_CENTER = 7,
  ZYCLASS_MULTICAST = 8,
  ZYCLASS_UDP_LAN = 9,
};
