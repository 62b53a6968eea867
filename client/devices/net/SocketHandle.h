#pragma once
// The client's owned socket descriptor: LAN discovery, the HTTP command client
// and the address-in-use test.
#include "platform/sys/UniqueFd.h"

using SocketHandle = platform::sys::UniqueFd;
