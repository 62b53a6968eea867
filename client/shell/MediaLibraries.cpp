/*
 * Passes each start, configure and stop straight to the outside library and keeps no state, so the
 * pairing and order of calls rest with the caller.
 */
#include "client/shell/MediaLibraries.h"

#include "outside/kerrowin/Kerrowin.h"
#include "outside/lumsett/Lumsett.h"

bool MediaLibraries::StartDeviceLibrary() { return KerrowinInit() != 0; }

void MediaLibraries::ConfigureDeviceLibrary(int connectTimeoutSeconds, int reserved, int reconnectSeconds) {
  KerrowinConfigure(connectTimeoutSeconds, reserved, reconnectSeconds);
}

void MediaLibraries::StopDeviceLibrary() { KerrowinUninit(); }

void MediaLibraries::StartPlayerLibrary() { LumsettInit(); }

void MediaLibraries::StopPlayerLibrary() { LumsettUninit(); }

// Made on the first call; every caller shares this one object.
MediaLibraries& RealMediaLibraries() {
  static MediaLibraries libraries;
  return libraries;
}
