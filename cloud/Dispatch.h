#pragma once
// The two receive callbacks the library registers with the core: cloud
// messages and LAN messages. They decode a message and turn it into the
// library's events and callbacks.
namespace drovane {

int OnWanMessage(int length, const void* data);
int OnLanMessage(int node, int length, const void* data);

// The status callback of the core.
void OnSysStatus(int code);

// StartModel: mode 0 cloud, 1 LAN.
int StartModel(int mode);
// zy_UnInitLAN's work: ends the core, then the caches; -1 (nothing done) from
// inside a callback of the core.
int EndModel();

}  // namespace drovane
