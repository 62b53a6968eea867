#pragma once
// A drive made slow for a test, under the program's own files: while the
// gate is shut, every pwrite of the process to a file under the folder the
// test names waits until the gate opens (at most 30 s, so that a fault never
// hangs the test). The program keeps its real files; only the test program
// that links tests/support/HeldWrites.cpp has the gate, which stands in front
// of the C library's pwrite for every library of the process.
#include <string>

namespace test_support {

class HeldWrites {
 public:
  // Writes to files under `folder` wait from now on.
  static void Shut(const std::string& folder);
  static void Open();
  // Whether a write waits at the gate now, and a wait (10 s at most) for one.
  static bool WriteWaiting();
  // Writes that waited at the gate and went on since it was shut (one that
  // waited its 30 s out, while the gate stayed shut, among them).
  static int Released();
  static bool WaitForWaitingWrite();
};

}  // namespace test_support
