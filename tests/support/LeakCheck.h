#pragma once
// An in-test leak check: under LeakSanitizer (the ASan build that
// scripts/test runs) it looks for heap blocks that nothing points at any
// more, as the check at exit does, without ending the program.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace test_support {

// Whether this build can check for leaks now.
inline constexpr bool kCanCheckLeaks =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif

// True when leaked blocks were found (they are reported on stderr). Always
// false without LeakSanitizer, or when ASAN_OPTIONS turns leak detection off.
inline bool LeaksFound() {
#if defined(__SANITIZE_ADDRESS__)
  return __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
}

}  // namespace test_support
