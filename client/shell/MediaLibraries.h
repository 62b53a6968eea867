#pragma once
// The start and stop of the two outside libraries the program runs on: the
// device library (Kerrowin) and the player library (Lumsett). The
// application object calls them through this interface, so that tests can
// count the starts and stops and have the device library refuse.
class MediaLibraries {
 public:
  virtual ~MediaLibraries() = default;
  // KerrowinInit: false when the library refuses to start.
  virtual bool StartDeviceLibrary();
  // KerrowinConfigure: connect time-out, reserved, reconnect interval
  // (seconds; -1 keeps a setting).
  virtual void ConfigureDeviceLibrary(int connectTimeoutSeconds, int reserved, int reconnectSeconds);
  virtual void StopDeviceLibrary();
  // LumsettInit and LumsettUninit; their results are not looked at.
  virtual void StartPlayerLibrary();
  virtual void StopPlayerLibrary();
};

// The real libraries.
MediaLibraries& RealMediaLibraries();
