#pragma once
// The address-in-use test of the add-device dialog: one ICMP echo.

// 1 when `host` (a name or a dotted address) answered one ICMP echo within
// `timeoutMs`, else 0: also when the name does not resolve, or when no ICMP
// socket can be opened (an unprivileged ping socket where
// net.ipv4.ping_group_range allows it, else a raw socket, which needs root).
// Blocks the calling thread meanwhile.
int PingHost(const char* host, int timeoutMs);
