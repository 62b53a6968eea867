// How every manager of the process connects a destination: 0 unset, 1 UDP
// first, 2 TCP first. Shared by all managers; an atomic, as managers on
// different threads read and write it.
#pragma once

#include <atomic>

enum : int { CONPRIORITY_UNSET = 0, CONPRIORITY_UDP = 1, CONPRIORITY_TCP = 2 };

extern std::atomic<int> g_nConPriority;

// Stores the value only while none is set; later calls change nothing.
void SetConPriorityOnce(int priority);
