#pragma once
// The account cameras ship with, their factory login. The simulated camera
// takes it as its own account; the client's default device credential
// starts from it (client/devices/model/DefaultDeviceLogin.h).

inline constexpr char kShippedDeviceLoginName[] = "qelwo";
inline constexpr char kShippedDevicePassword[] = "qelwo";
