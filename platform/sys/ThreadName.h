#pragma once
// Names the calling thread (at most 15 bytes are kept), so that a thread of
// the program can be told apart in a debugger, in `top -H` and in
// /proc/<pid>/task/<tid>/comm.
#include <pthread.h>

namespace platform::sys {

inline void SetCurrentThreadName(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

}  // namespace platform::sys
