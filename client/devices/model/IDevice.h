#pragma once
// CIDevice: a device-tree node that can own one connection of the device
// library. Only channels connect (they take address, ports and credentials
// from their camera); every operation that needs the library answers 0, or
// does nothing, while no connection is open. Closing ends video, recording,
// alarm recording, sound and talk together, since they live in the one
// connection.
//
// Threads: every member runs on the user-interface thread. The library calls
// the status callback and the draw hook on its own threads; neither touches a
// node (they get the node uid). Close returns only when no callback of the
// connection can run any more.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/devices/model/DeviceBase.h"
#include "client/devices/model/DeviceRecord.h"
#include "outside/kerrowin/Kerrowin.h"
#include "platform/sys/Geometry.h"

namespace platform::media {
class VideoSink;
}

// Keeps the program's status callback for every later login (start-up sets it
// once). Null logs in without one.
void SetDeviceStatusCallback(DeviceStatusCallback callback);
DeviceStatusCallback GetDeviceStatusCallback();

class CIDevice : public TDeviceBase {
 public:
  CIDevice() = default;
  explicit CIDevice(const TDeviceRecord& record) : record_(record) {}
  CIDevice(const CIDevice&) = delete;
  CIDevice& operator=(const CIDevice&) = delete;

  // ---- the record ----
  int GetType() const override { return record_.Type; }
  void SetType(int type) override { record_.Type = type; }
  int GetID() const override { return record_.ID; }
  void SetID(int id) override { record_.ID = id; }
  int GetNodeUID() const override { return static_cast<int>(record_.Ext[EXT_NODE_UID]); }
  int GetParentID() const override { return record_.ParentID; }
  std::string GetName() const override { return record_.Name; }
  void SetName(std::string_view name) override;
  int GetSpareA() const override { return record_.SpareA; }
  void SetSpareA(int value) override { record_.SpareA = value; }
  int GetAreaID() const override { return record_.AreaID; }
  void SetAreaID(int areaId) override { record_.AreaID = areaId; }
  std::string GetIP() const override { return record_.IP; }
  void SetIP(std::string_view ip) override;
  int GetPort() const override { return record_.Port; }
  void SetPort(int port) override { record_.Port = port; }
  int GetHttpPort() const override { return record_.HttpPort; }
  void SetHttpPort(int port) override { record_.HttpPort = port; }
  int GetStreamType() const override { return record_.StreamType; }
  void SetStreamType(int streamType) override { record_.StreamType = streamType; }
  int GetProtocolType() const override { return record_.ProtocolType; }
  void SetProtocolType(int protocolType) override { record_.ProtocolType = protocolType; }
  std::string GetLoginName() const override { return record_.LoginName; }
  void SetLoginName(std::string_view loginName) override;
  std::string GetLoginPsw() const override { return record_.LoginPsw; }
  void SetLoginPsw(std::string_view password) override;
  int GetChannelNum() const override { return record_.ChannelNum; }
  void SetChannelNum(int count) override { record_.ChannelNum = count; }
  int GetSpareB() const override { return record_.SpareB; }
  void SetSpareB(int value) override { record_.SpareB = value; }
  int GetChannelNo() const override { return record_.ChannelNo; }
  void SetChannelNo(int channelNo) override { record_.ChannelNo = channelNo; }
  intptr_t GetExt(int index) const override;
  int ReservedOp(int, int) override { return 1; }
  int GetRecScheduleID() const override { return record_.RecScheduleID; }
  void SetRecScheduleID(int scheduleId) override { record_.RecScheduleID = scheduleId; }
  TDeviceRecord* GetRecord() override { return &record_; }
  void CopyRecordTo(TDeviceRecord& record) const override { record = record_; }
  void SetTreeItem(intptr_t item) override { record_.Ext[EXT_TREE_ITEM] = item; }
  intptr_t GetTreeItem() const override { return record_.Ext[EXT_TREE_ITEM]; }
  void SetPlayWndIndex(int index) override { record_.Ext[EXT_PLAY_WND_INDEX] = index; }
  int GetPlayWndIndex() const override { return static_cast<int>(record_.Ext[EXT_PLAY_WND_INDEX]); }
  void SetPopupShown(int shown) override { record_.Ext[EXT_POPUP_SHOWN] = shown; }
  int GetPopupShown() const override { return static_cast<int>(record_.Ext[EXT_POPUP_SHOWN]); }
  int SetPopupIndex(int index) override { return static_cast<int>(record_.Ext[EXT_POPUP_INDEX] = index); }
  int GetPopupIndex() const override { return static_cast<int>(record_.Ext[EXT_POPUP_INDEX]); }
  void SetMapIconID(int iconId) override { record_.Ext[EXT_MAP_ICON_ID] = iconId; }
  int GetMapIconID() const override { return static_cast<int>(record_.Ext[EXT_MAP_ICON_ID]); }
  std::int64_t GetPollTick() const override { return record_.Ext[EXT_POLL_TICK]; }
  void SetPollTick(std::int64_t tick) override { record_.Ext[EXT_POLL_TICK] = static_cast<intptr_t>(tick); }
  int GetOnline() const override { return static_cast<int>(record_.Ext[EXT_ONLINE]); }
  void SetOnline(int online) override { record_.Ext[EXT_ONLINE] = online; }

  // ---- the connection ----
  // Closes an open connection.
  virtual ~CIDevice();
  // No effect; 0.
  virtual int ReservedOpA(intptr_t) { return 0; }
  // No effect; -1.
  virtual int ReservedOpB(intptr_t, intptr_t) { return -1; }
  // The camera of a channel; none for other nodes.
  virtual CIDevice* GetParent() const { return nullptr; }
  // Only a channel has a parent: 0 here.
  virtual int SetParent(CIDevice*) { return 0; }

  // Shows live video in the sink, logging in first when no connection is
  // open (an open one is reused and only switched to the sink). Whether a
  // connection is open afterwards. A failed login leaves the node
  // unconnected; the next call tries again. Connection progress arrives
  // through the status callback.
  virtual int OpenVideo(platform::media::VideoSink* sink);
  // Closes the connection; 0, also when it closed one.
  virtual int CloseVideo();
  // Switches video to the sink (null: no video, the connection stays); 1,
  // also without a connection (then without effect).
  virtual int AttachWindow(platform::media::VideoSink* sink);

  // Keeps the path as the record file, whether or not a connection is open.
  // With a connected connection asks the library to record into the file,
  // closing it after `secondsPerFile`; 1 when recording started, and only
  // then the record state becomes 5. 0 otherwise, with the state as it was.
  virtual int StartRecord(const std::string& path, int secondsPerFile);
  // Stops recording: record file emptied, record state 0; 1 (0 unconnected).
  virtual int StopRecord();
  // Alarm recording into a file the library closes after `seconds`; the
  // library's result (1 started), which is also the alarm-recording flag.
  virtual int StartAlarmRecord(const std::string& path, int seconds);
  // 1 when connected (stopping an alarm recording if one runs), else 0.
  virtual int StopAlarmRecord();
  // Saves the next picture as a JPEG file; nonzero when the library took the
  // request. The second value is not used.
  virtual int CapturePicture(const std::string& jpegPath, int unused = 0);
  // On: the library's result, kept as the sound flag; off: 1.
  virtual int SetSound(bool on);
  // As SetSound, for talk.
  virtual int SetTalk(bool on);
  virtual int SdkCall9(int value, void* data);
  // 1 when connected.
  virtual int SetRestoreFrame(int value);
  // The library's video information only in a mode no operation sets; 0.
  virtual int GetVideoInfo(KerrowinVideoInfo* block);
  // 1 when the library accepted the PTZ command (KERROWIN_PTZ_*), else 0.
  virtual int PTZControl(int command, int value1, int value2);
  virtual int SdkCall10(void* data, int a, int b, int c, int d);
  virtual int SdkCall11(int value, void* data, int a, int b);
  // Applies the zoom region set last; the library's result.
  virtual int ResetDigitalZoom();
  virtual void ReservedOpC(intptr_t) {}
  // Ends the connection; every connection state goes back to 0, the record
  // file path stays.
  virtual void Close();
  // Only a channel's connection enhances video.
  virtual void VideoEnhanceMode(int) {}
  virtual void UseOverlay(int a, int b);
  // Shows only this region of the picture (picture pixels); null shows all.
  virtual void SetDigitalZoom(const platform::sys::Rect* region);
  // Picture size and counters of the stream; 1 when the size is known.
  virtual int GetVideoSize(KerrowinVideoInfo* block);
  // 0 without a connection, else the library's state 0..4 as 1..5 (1
  // connected); a state outside 0..4 gives 0.
  virtual int GetConnectState() const;
  // The record state, connected or not: 0 not recording, 5 asked to record,
  // further values set by the device-event handling.
  virtual int GetRecordState() const { return recordState_; }
  // The record file while the record state is nonzero, else empty.
  virtual std::string GetRecordFile() const;
  virtual bool IsVideoAttached() const { return IsOpen() && videoAttached_; }
  virtual bool IsOpen() const { return handle_ != 0; }
  virtual bool IsRecording() const { return IsOpen() && recordState_ != 0; }
  virtual bool IsAlarmRecording() const { return IsOpen() && alarmRecording_ != 0; }
  virtual bool IsSoundOn() const { return IsOpen() && soundOn_ != 0; }
  virtual bool IsTalking() const { return IsOpen() && talkOn_ != 0; }
  virtual void SetRecordState(int state) { recordState_ = state; }
  // Logs the node in with the parent camera's address, ports and credentials,
  // this node's protocol type and channel number, the given stream type and
  // context, and the kept status callback. The handle (not kept), or 0: for a
  // node without a parent, an unusable block, or a refusal of the library.
  virtual KerrowinHandle Login(int streamType, int context);

  // Registers the library's per-frame draw hook (null removes it); the
  // library's result, 0 without a connection.
  int SetDrawCallback(KerrowinDrawCallback callback, intptr_t user);

 protected:
  KerrowinHandle Handle() const { return handle_; }

 private:
  void CloseConnection();

  TDeviceRecord record_;
  KerrowinHandle handle_ = 0;  // 0: no connection
  int mode_ = 0;               // no operation sets it; only SdkCall9 and GetVideoInfo test it
  int videoAttached_ = 0;
  int recordState_ = 0;
  int alarmRecording_ = 0;
  int soundOn_ = 0;
  int talkOn_ = 0;
  // The whole path, as the device library reports it back: a cut one would
  // never match the file the library closes, and the recording would stop
  // rolling.
  std::string recordFile_;
};
