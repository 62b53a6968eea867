// The frames both stacks carry: seeded sizes, and a payload that starts with
// its send time and index so that the receiving side measures latency.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

struct Workload {
  std::vector<uint32_t> sizes;  // payload bytes per frame
  uint64_t totalBytes = 0;
};

Workload MakeWorkload(uint64_t seed, uint64_t totalBytes);

// Fills `payload` (of its size) with the send time and the index.
void StampPayload(std::vector<char>& payload, uint32_t index);
// The latency of a received payload in microseconds.
double PayloadLatencyUs(const char* payload, std::size_t length);

struct RunResult {
  bool complete = false;
  double seconds = 0;
  uint64_t deliveredBytes = 0;
  uint64_t wireBytes = 0;
  double cpuSeconds = 0;
  std::vector<double> latenciesUs;
};

double ThreadCpuSeconds();
