/*
 * Keeps the process-wide connect priority; the exchange compares and stores in one step.
 */
#include "routing/wan/ConPriority.h"

std::atomic<int> g_nConPriority{CONPRIORITY_UNSET};

void SetConPriorityOnce(int priority) {
  int unset = CONPRIORITY_UNSET;
  g_nConPriority.compare_exchange_strong(unset, priority);
}
