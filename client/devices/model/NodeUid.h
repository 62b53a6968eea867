#pragma once
// Process-unique node uids. Camera, channel and area nodes count 1, 2, 3 ...;
// cloud devices count with bit 31 set, so the two never meet.

int NextNodeUID();
int NextCloudNodeUID();

// For tests only: restart both counters at 0.
void ResetNodeUIDsForTest();
