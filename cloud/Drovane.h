#pragma once
// Drovane: the flat interface through which a client signs in to a cloud
// account and works with its devices (list, add, rename, delete; video,
// listen, talk; PTZ and settings; LAN cameras; SD cards), over the cloud core
// Corvale. Results and media come back on the core's threads through the
// callbacks registered here; every text and buffer handed to a callback is
// valid only during the call. User values are pointer-sized and come back as
// the callbacks' first argument.
//
// Order: register the callbacks, then wkzLogin; wait for status 0 through the
// event callback, then zy_GetItem; device work follows; wkzLogOut ends it.
#include <stdint.h>

#if defined(__cplusplus)
#define DROVANE_EXPORT extern "C" __attribute__((visibility("default")))
extern "C" {
#else
#define DROVANE_EXPORT __attribute__((visibility("default")))
#endif

// Events of the event callback (besides the core's status codes: 0 signed in,
// 1 refused, 3 cannot connect, 9 account exists, 14 session lost).
enum {
  DROVANE_EVENT_REGION_REPLY = 101,
  DROVANE_EVENT_TREE_ITEM = 102,
  DROVANE_EVENT_ADD_DEV_RESULT = 103,
  DROVANE_EVENT_DEV_ONLINE = 104,
  DROVANE_EVENT_INVITE_STATUS = 105,
  DROVANE_EVENT_INVITE_PROGRESS = 106,
  DROVANE_EVENT_DEV_OFFLINE = 108,
  DROVANE_EVENT_RENAME_RESULT = 112,
  DROVANE_EVENT_DELETE_RESULT = 113,
  DROVANE_EVENT_ADD_MY_DEV_RESULT = 114,
  DROVANE_EVENT_NOTICE_161 = 115,
  DROVANE_EVENT_DEV_PASSWD_RESULT = 116,
  DROVANE_EVENT_ALARM = 302,
  DROVANE_EVENT_SD_FILE_ITEM = 304,
};

// One media block of a video call: the call's open arguments (its call id),
// the device handle, the block after its 2-byte head word, and the head
// word's fields.
typedef struct VideoFrameInfo {
  const char* openArgs;
  int32_t handle;
  const uint8_t* data;
  int32_t length;
  uint16_t codec;     // bits 4-7: 1 JPEG, 2 H.264
  uint16_t channel;   // bits 8-12
  uint16_t keyFrame;  // bits 2-3
  uint16_t stream;    // bits 14-15: 0 main, 1 sub
  uint16_t fragment;  // bits 0-1: 0 a whole frame, 3 first piece, 2 middle, 1 last
} VideoFrameInfo;

typedef void (*ModelEventCallback)(intptr_t user, int event, const char* text, int length);
typedef int (*VideoFrameCallback)(intptr_t user, VideoFrameInfo* info);
typedef void (*AudioFrameCallback)(intptr_t user, int handle, const void* data, int length);
typedef void (*AlarmCallback)(intptr_t user, int code, const char* deviceId, int a, int b);
typedef void (*SdFileListCallback)(intptr_t user, int code, const char* item, int remaining);
// (user, frame word 2, payload after its head word, its length, codec,
// channel, key frame, stream); length -2 marks the end of a download (data
// null, fields 0).
typedef void (*SdDataCallback)(intptr_t user, int value, const void* data, int length, int codec, int channel,
                               int keyFrame, int stream);
typedef void (*LanDeviceCallback)(intptr_t user, const char* deviceKey, const char* videoCodec, int node, int count,
                                  int status, const char* audioCodec);
typedef void (*WifiListCallback)(intptr_t user, const char* list, int count);

// ---- callbacks (a null callback: -1, the old one stays) ----
DROVANE_EXPORT int wkzInitModel(intptr_t user, ModelEventCallback callback);  // 1
DROVANE_EXPORT void wkzUnInitModel(void);
DROVANE_EXPORT int zy_InitVideo(intptr_t user, VideoFrameCallback callback);   // 0
DROVANE_EXPORT int zy_InitAudio(intptr_t user, AudioFrameCallback callback);   // 0
DROVANE_EXPORT int InitAlarmInfo(intptr_t user, AlarmCallback callback);       // 0
DROVANE_EXPORT int InitSdFile(intptr_t user, SdFileListCallback callback);     // 1
DROVANE_EXPORT int zy_InitSdData(intptr_t user, SdDataCallback callback);      // 0
DROVANE_EXPORT int InitGetWifiSid(intptr_t user, WifiListCallback callback);   // 1

// ---- account ----
// Starts a sign-in on a thread of its own and returns 1 at once; the result
// comes as a status code. A server "host:port" names its own port.
DROVANE_EXPORT int wkzLogin(const char* user, const char* password, const char* server);
DROVANE_EXPORT int wkzLogOut(void);
DROVANE_EXPORT int DoRegistrationUser(const char* user, const char* password, const char* email, const char* server);
DROVANE_EXPORT int SysUpdatePasswd(const char* newPassword);

// ---- device list ----
DROVANE_EXPORT int zy_RegionMonServer(void);
DROVANE_EXPORT int zy_GetItem(void);
DROVANE_EXPORT int DoWanAddDev(const char* deviceId, const char* alias, const char* password, int lParam);
DROVANE_EXPORT int DoWanAddMyDev(const char* text, int lParam);
DROVANE_EXPORT int DoWanDeleteDev(const char* deviceId, int lParam);
DROVANE_EXPORT int DoWanUpdateDevName(const char* deviceId, const char* name, int lParam);
DROVANE_EXPORT int DoMonUpdatePasswd(const char* deviceId, const char* newPassword);
DROVANE_EXPORT int DoSetAccessPswd(const char* deviceId, const char* accessPassword, int popedom, int lParam);

// ---- media calls (callId: at least 37 bytes; sid: 40 bytes) ----
DROVANE_EXPORT int wkzWANCalling(int type, int stream, char* callId, const char* deviceId, const char* codec,
                                 int channel);
DROVANE_EXPORT int wkzWANDevidCalling(int stream, char* callId, const char* deviceId, const char* password,
                                      const char* codec, int channel);
DROVANE_EXPORT int wkzWANCloseCall(const char* deviceId, const char* callId);
DROVANE_EXPORT int wkzLANCalling(int type, char* sid, int node, const char* codec, int channel);
DROVANE_EXPORT int wkzLANCloseCall(int session);
DROVANE_EXPORT int zy_AudioData(const void* data, int length);

// ---- settings (the dispatchers always answer -1) ----
DROVANE_EXPORT int wkzSetWANInfo(const char* deviceId, int type, int value, int channel);
DROVANE_EXPORT int wkzSetLANInfo(const char* deviceKey, int node, int type, int value, int channel);
DROVANE_EXPORT int DoLocalMonSetAlarmRng(int node, const char* deviceKey, int count, const char* points,
                                         int sensitivity, int resolution);

// ---- LAN mode ----
DROVANE_EXPORT int zy_InitLAN(intptr_t user, LanDeviceCallback callback);
DROVANE_EXPORT int zy_LanRefresh(void);
DROVANE_EXPORT int zy_UnInitLAN(void);
DROVANE_EXPORT int GetLanSysInfo(char* output, int kind, const char* deviceKey);  // output: 1024 bytes
DROVANE_EXPORT int SetLanDevIP(int mode, int unused, const char* settings);
DROVANE_EXPORT int DoLanGetWifiSid(int unused, const char* mac, int lParam);
DROVANE_EXPORT int SetLanWifi(int mode, int wifiOn, int unused, const char* settings);

// ---- SD card ----
DROVANE_EXPORT int DoMonSDReadData(const char* deviceId, int page, int pageSize);
DROVANE_EXPORT int DoLanReadSdData(int node, int page, int pageSize, int lParam);
DROVANE_EXPORT int DoMonDowSdData(char* callId, const char* deviceId, const char* file, int lParam);
DROVANE_EXPORT int DoLanDowSdData(char* sid, int node, const char* file, int lParam);
DROVANE_EXPORT void DoLocalMonFormatSD(int node);
DROVANE_EXPORT int DoLocalMonSetSdParam(int node, const char* deviceKey, const char* options);

#if defined(__cplusplus)
}
#endif
