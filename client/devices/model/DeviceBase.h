#pragma once
// The getter and setter interface over a node's TDeviceRecord. Each setter
// writes its field, each getter reads it; the node uid has no setter, since it
// is part of the record a node is built from. A channel answers some getters
// from its camera (DeviceNodes.h).
#include <cstdint>
#include <string>
#include <string_view>

#include "client/devices/model/DeviceRecord.h"

class TDeviceBase {
 public:
  virtual int GetType() const = 0;
  virtual void SetType(int type) = 0;
  virtual int GetID() const = 0;
  virtual void SetID(int id) = 0;
  virtual int GetNodeUID() const = 0;
  virtual int GetParentID() const = 0;
  virtual std::string GetName() const = 0;
  virtual void SetName(std::string_view name) = 0;
  virtual int GetSpareA() const = 0;
  virtual void SetSpareA(int value) = 0;
  virtual int GetAreaID() const = 0;
  virtual void SetAreaID(int areaId) = 0;
  virtual std::string GetIP() const = 0;
  virtual void SetIP(std::string_view ip) = 0;
  virtual int GetPort() const = 0;
  virtual void SetPort(int port) = 0;
  virtual int GetHttpPort() const = 0;
  virtual void SetHttpPort(int port) = 0;
  virtual int GetStreamType() const = 0;
  virtual void SetStreamType(int streamType) = 0;
  virtual int GetProtocolType() const = 0;
  virtual void SetProtocolType(int protocolType) = 0;
  virtual std::string GetLoginName() const = 0;
  virtual void SetLoginName(std::string_view loginName) = 0;
  virtual std::string GetLoginPsw() const = 0;
  virtual void SetLoginPsw(std::string_view password) = 0;
  virtual int GetChannelNum() const = 0;
  virtual void SetChannelNum(int count) = 0;
  virtual int GetSpareB() const = 0;
  virtual void SetSpareB(int value) = 0;
  virtual int GetChannelNo() const = 0;
  virtual void SetChannelNo(int channelNo) = 0;
  // Ext[index]; 0 for an index outside 0..9. Callers use EXT_MOTION_SCHEME and
  // EXT_INPUT_SCHEME.
  virtual intptr_t GetExt(int index) const = 0;
  // No effect; 1.
  virtual int ReservedOp(int a, int b) = 0;
  virtual int GetRecScheduleID() const = 0;
  virtual void SetRecScheduleID(int scheduleId) = 0;
  // The embedded record itself.
  virtual TDeviceRecord* GetRecord() = 0;
  virtual void CopyRecordTo(TDeviceRecord& record) const = 0;
  virtual void SetTreeItem(intptr_t item) = 0;
  virtual intptr_t GetTreeItem() const = 0;
  virtual void SetPlayWndIndex(int index) = 0;
  virtual int GetPlayWndIndex() const = 0;
  virtual void SetPopupShown(int shown) = 0;
  virtual int GetPopupShown() const = 0;
  // Returns the index it set.
  virtual int SetPopupIndex(int index) = 0;
  virtual int GetPopupIndex() const = 0;
  virtual void SetMapIconID(int iconId) = 0;
  virtual int GetMapIconID() const = 0;
  virtual std::int64_t GetPollTick() const = 0;
  virtual void SetPollTick(std::int64_t tick) = 0;
  virtual int GetOnline() const = 0;
  virtual void SetOnline(int online) = 0;

  bool IsChannel() const { return GetType() == NODE_TYPE_CHANNEL; }
  bool IsCamera() const { return GetType() == NODE_TYPE_CAMERA; }
  bool IsArea() const { return GetType() == NODE_TYPE_AREA; }

 protected:
  TDeviceBase() = default;
  // Nodes are deleted as CIDevice, never through this interface.
  ~TDeviceBase() = default;
  TDeviceBase(const TDeviceBase&) = default;
  TDeviceBase& operator=(const TDeviceBase&) = default;
};
